"""The web wiki's accounts: a JSON file of users whose passwords are kept
only as salted scrypt hashes, written whole with mode 0600 (a new file
renamed over the old, so a crash leaves one or the other)."""

from __future__ import annotations

import hashlib
import hmac
import json
import os
import re
import secrets
import threading
from typing import Dict, Optional

# scrypt's cost: 16 MiB and some 50 ms a sign-in, as OWASP suggests.
SCRYPT = {"n": 1 << 14, "r": 8, "p": 1}
USER = re.compile(r"[A-Za-z0-9._-]{1,40}")
MIN_PASSWORD = 8
MAX_PASSWORD = 1024  # scrypt takes any length; this keeps a sign-in cheap


def _hash(password: str, salt: bytes, n: int, r: int, p: int) -> bytes:
    return hashlib.scrypt(password.encode("utf-8", "surrogateescape"), salt=salt,
                          n=n, r=r, p=p, maxmem=64 << 20, dklen=32)


class Accounts:
    def __init__(self, path: Optional[str]) -> None:
        """path: the file (created at the first account); None keeps the
        accounts in memory only (tests)."""
        self.path = path
        self._lock = threading.Lock()
        self._users: Dict[str, dict] = {}
        if path and os.path.exists(path):
            with open(path, encoding="utf-8") as f:
                self._users = json.load(f)

    def empty(self) -> bool:
        with self._lock:
            return not self._users

    def problem(self, user: str, name: str, mail: str, password: str) -> str:
        """Why these details cannot make an account ("" when they can)."""
        if not USER.fullmatch(user):
            return "A user name is 1 to 40 letters, digits, dots, dashes or underscores."
        if not name or len(name) > 100 or any(c in name for c in "<>\n\r\0"):
            return "A name is 1 to 100 characters without <, > or line breaks."
        if not re.fullmatch(r"[^\s<>@]{1,100}@[^\s<>@]{1,150}", mail):
            return "A mail address looks like name@example.org."
        if not MIN_PASSWORD <= len(password) <= MAX_PASSWORD:
            return "A password is %d to %d characters long." % (MIN_PASSWORD, MAX_PASSWORD)
        return ""

    def add(self, user: str, name: str, mail: str, password: str, first: bool = False) -> str:
        """Adds the account; returns why not ("" on success). With first,
        only while there is no account yet (the first-run step)."""
        problem = self.problem(user, name, mail, password)
        if problem:
            return problem
        salt = secrets.token_bytes(16)
        record = dict(SCRYPT, name=name, mail=mail, salt=salt.hex(),
                      hash=_hash(password, salt, **SCRYPT).hex())
        with self._lock:
            if first and self._users:
                return "The first account exists already; sign in."
            if user in self._users:
                return "That user name is taken."
            users = dict(self._users, **{user: record})
            self._write(users)
            self._users = users
        return ""

    def check(self, user: str, password: str) -> Optional[dict]:
        """The account when the password is right, else None."""
        with self._lock:
            record = self._users.get(user)
        if record is None or len(password) > MAX_PASSWORD:
            # Hash anyway so that timing does not tell which names exist.
            _hash(password[:MAX_PASSWORD], b"0" * 16, **SCRYPT)
            return None
        got = _hash(password, bytes.fromhex(record["salt"]), record["n"], record["r"], record["p"])
        return record if hmac.compare_digest(got.hex(), record["hash"]) else None

    def _write(self, users: Dict[str, dict]) -> None:
        if not self.path:
            return
        tmp = "%s.%s.tmp" % (self.path, secrets.token_hex(4))
        fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        try:
            with os.fdopen(fd, "w", encoding="utf-8") as f:
                json.dump(users, f, indent=1)
                f.flush()
                os.fsync(f.fileno())
            os.replace(tmp, self.path)
        except BaseException:
            if os.path.exists(tmp):
                os.unlink(tmp)
            raise
