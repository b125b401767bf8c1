"""The flags of the C API: the one place the package keeps their values.

They are include/wikidb.h's (a test compares the two). Each family has its
own bits from 1.2 on; a library before 1.2 numbered every family from 1,
and native() gives it the numbers it knows.
"""

from __future__ import annotations

from typing import Dict, Tuple

CONFLICT = 1  # what a write returns when the page changed meanwhile

MERGE = 0x1
OPEN_BATCH_READS = 0x10
REWRITE_LINKS = 0x2  # 1.2.0: a rename makes the wiki's links follow
FOLLOW = 0x100
HISTORY_FILES = 0x200  # 1.2.0: a page's history with its attached files
SEARCH_WORDS = 0x10000
SEARCH_TITLES = 0x20000
SEARCH_REGEX = 0x40000
SEARCH_CASE = 0x80000
SYNC_PULL_ONLY = 0x1000000
SYNC_PUSH_ONLY = 0x2000000
SYNC_ALLOW_UNRELATED = 0x4000000
SYNC_ALLOW_COMMANDS = 0x8000000
# Conflict policies (1.2.0 only: no bit of an older library means them).
SYNC_KEEP_OURS = 0x10000000
SYNC_TAKE_THEIRS = 0x20000000
SYNC_KEEP_BOTH = 0x30000000
SYNC_RESET = 0x40000000

_BEFORE_1_2: Dict[int, int] = {
    MERGE: 1, FOLLOW: 1,
    SEARCH_WORDS: 1, SEARCH_TITLES: 2, SEARCH_REGEX: 4, SEARCH_CASE: 8,
    SYNC_PULL_ONLY: 1, SYNC_PUSH_ONLY: 2, SYNC_ALLOW_UNRELATED: 4, SYNC_ALLOW_COMMANDS: 8,
}


def native(flags: int, version: Tuple[int, ...]) -> int:
    """flags (of one family) as the library of `version` reads them."""
    if version[:2] >= (1, 2):
        return flags
    out = 0
    for bit, old in _BEFORE_1_2.items():
        if flags & bit:
            out |= old
    return out
