"""Every JSON report of the library, taken from a real wiki with a real
history: renames, a delete, edits merged through a bare remote, a sync
conflict, and a write conflict with its merge. Raw library output, read
through ctypes, so that nothing of the Python package stands between.

reports(library_path, tmpdir) -> {schema name: [json text, ...]}
"""
import ctypes
import os
import subprocess

WIKIDB_CONFLICT = 1


def _lib(path):
    lib = ctypes.CDLL(path)
    s, i, h = ctypes.c_char_p, ctypes.c_int, ctypes.c_void_p
    sigs = {
        "wikidb_open": (h, [s]), "wikidb_close": (None, [h]), "wikidb_last_error": (s, []),
        "wikidb_save_page": (i, [h, s, s, s, s]), "wikidb_delete_page": (i, [h, s, s, s]),
        "wikidb_rename_page": (i, [h, s, s, s, s]), "wikidb_page_revision": (s, [h, s]),
        "wikidb_save_page_if": (i, [h, s, s, s, s, s, i]), "wikidb_conflict_json": (s, [h]),
        "wikidb_list_pages_json": (s, [h, s]), "wikidb_get_history_json": (s, [h, s]),
        "wikidb_get_recent_changes_json": (s, [h, i]),
        "wikidb_history_page_json": (s, [h, s, s, i, s, s, s, i]),
        "wikidb_recent_page_json": (s, [h, s, i, s, s]),
        "wikidb_search_json": (s, [h, s, i, i]), "wikidb_deleted_pages_json": (s, [h]),
        "wikidb_blame_json": (s, [h, s, s]), "wikidb_remote_set": (i, [h, s, s, s]),
        "wikidb_sync": (i, [h, s, i]), "wikidb_sync_report": (s, [h]),
        "wikidb_sync_state_json": (s, [h]),
        "wikidb_attach_if": (i, [h, s, s, s, ctypes.c_size_t, s, s, s, i]),
        "wikidb_files_json": (s, [h, s]),
        "wikidb_links_json": (s, [h, s]), "wikidb_backlinks_json": (s, [h, s]),
        "wikidb_wanted_json": (s, [h, i, s]), "wikidb_orphans_json": (s, [h, i, s]),
        "wikidb_resolve_title": (s, [h, s]), "wikidb_pages_json": (s, [h, s, s, s, i, s]),
        "wikidb_ranked_search_json": (s, [h, s, i, s]),
    }
    for name, (res, args) in sigs.items():
        fn = getattr(lib, name)
        fn.restype, fn.argtypes = res, args
    return lib


def _flag(header, name):
    for line in open(header, encoding="utf-8"):
        parts = line.split()
        if len(parts) >= 3 and parts[0] == "#define" and parts[1] == name:
            return int(parts[2], 0)
    raise KeyError(name)


class _Wiki:
    def __init__(self, lib, root):
        self.lib = lib
        self.h = lib.wikidb_open(root.encode())
        assert self.h, lib.wikidb_last_error()

    def ok(self, fn, *args):
        rc = getattr(self.lib, fn)(self.h, *[a.encode() if isinstance(a, str) else a for a in args])
        assert rc == 0, (fn, args, self.lib.wikidb_last_error())

    def text(self, fn, *args):
        out = getattr(self.lib, fn)(self.h, *[a.encode() if isinstance(a, str) else a for a in args])
        assert out is not None, (fn, args, self.lib.wikidb_last_error())
        return out.decode("utf-8")


def reports(library, header, tmp):
    lib = _lib(library)
    follow = _flag(header, "WIKIDB_FOLLOW")
    titles = _flag(header, "WIKIDB_SEARCH_TITLES")
    merge = _flag(header, "WIKIDB_MERGE")
    central = os.path.join(tmp, "central.git")
    subprocess.run(["git", "init", "-q", "--bare", central], check=True)
    a = _Wiki(lib, os.path.join(tmp, "a"))
    a.ok("wikidb_save_page", "Home", "line one\nline two\nline three\n", "Ann <ann@x.org>", None)
    a.ok("wikidb_save_page", "Dir/Sub", "sub text\n", "Bob", "Add sub")
    a.ok("wikidb_save_page", "Home", "line one\nline 2\nline three\n", None, None)
    # A file that moves with its page: the histories name it apart.
    a.ok("wikidb_attach_if", "Home", "pic.png", b"\x89PNG\0", 5, None, None, None, 0)
    a.ok("wikidb_rename_page", "Home", "Start", "Ann <ann@x.org>", None)
    a.ok("wikidb_delete_page", "Dir/Sub", None, None)
    a.ok("wikidb_remote_set", "origin", central, None)
    a.ok("wikidb_sync", None, 0)
    out = {"sync-report": [a.text("wikidb_sync_report")]}
    subprocess.run(["git", "clone", "-q", central, os.path.join(tmp, "b")], check=True)
    b = _Wiki(lib, os.path.join(tmp, "b"))
    b.ok("wikidb_remote_set", "origin", central, None)
    # Edits on both sides that merge cleanly, then ones that conflict.
    b.ok("wikidb_save_page", "Start", "line one\nline 2\nline three\nfrom b\n", "Bea", None)
    a.ok("wikidb_save_page", "Other", "other page\n", "Ann", None)
    a.ok("wikidb_sync", None, 0)
    b.ok("wikidb_sync", None, 0)
    out["sync-report"].append(b.text("wikidb_sync_report"))
    a.ok("wikidb_sync", None, 0)
    out["sync-report"].append(a.text("wikidb_sync_report"))
    a.ok("wikidb_save_page", "Start", "LINE ONE a\nline 2\nline three\nfrom b\n", None, None)
    b.ok("wikidb_save_page", "Start", "LINE ONE b\nline 2\nline three\nfrom b\n", None, None)
    a.ok("wikidb_sync", None, 0)
    rc = lib.wikidb_sync(b.h, None, 0)
    assert rc == WIKIDB_CONFLICT, (rc, lib.wikidb_last_error())
    conflict = b.text("wikidb_sync_report")
    assert '"state":"conflict"' in conflict, conflict
    out["sync-report"].append(conflict)
    out["sync-state"] = [b.text("wikidb_sync_state_json"), a.text("wikidb_sync_state_json")]
    # An attached file travels; a push the server refuses has its report too.
    d = _Wiki(lib, os.path.join(tmp, "d"))
    d.ok("wikidb_remote_set", "origin", central, None)
    a.ok("wikidb_attach_if", "Other", "pic.bin", b"\x00\x01", 2, None, None, None, 0)
    a.ok("wikidb_sync", None, 0)
    d.ok("wikidb_sync", None, 0)
    out["sync-report"].append(d.text("wikidb_sync_report"))
    hook = os.path.join(central, "hooks", "pre-receive")
    with open(hook, "w") as f:
        f.write("#!/bin/sh\necho no >&2\nexit 1\n")
    os.chmod(hook, 0o755)
    d.ok("wikidb_save_page", "Dpage", "d\n", None, None)
    assert lib.wikidb_sync(d.h, None, 0) == -1, lib.wikidb_last_error()
    out["sync-report"].append(d.text("wikidb_sync_report"))
    os.remove(hook)
    # A stale conditional save, then one WIKIDB_MERGE merges.
    rev = a.text("wikidb_page_revision", "Start")
    a.ok("wikidb_save_page", "Start", "LINE ONE a\nline 2\nline three\nfrom b\nmore\n", None, None)
    rc = lib.wikidb_save_page_if(a.h, b"Start", b"LINE ONE c\nline 2\nline three\nfrom b\n",
                                 None, None, rev.encode(), 0)
    assert rc == WIKIDB_CONFLICT, (rc, lib.wikidb_last_error())
    out["conflict"] = [a.text("wikidb_conflict_json")]
    a.ok("wikidb_save_page_if", "Start", "LINE ONE c\nline 2\nline three\nfrom b\n", None, None,
         rev, merge)
    out["conflict"].append(a.text("wikidb_conflict_json"))
    rc = lib.wikidb_save_page_if(a.h, b"Gone", None, None, None, b"", 0)
    out["conflict"].append(a.text("wikidb_conflict_json"))
    # Texts over the report's bound are named by their blob in both reports.
    big = "x" * (1 << 20) + "\n"
    a.ok("wikidb_save_page", "Big", big + "base\n", None, None)
    a.ok("wikidb_sync", None, 0)
    subprocess.run(["git", "clone", "-q", central, os.path.join(tmp, "c")], check=True)
    c = _Wiki(lib, os.path.join(tmp, "c"))
    c.ok("wikidb_remote_set", "origin", central, None)
    rev = a.text("wikidb_page_revision", "Big")
    a.ok("wikidb_save_page", "Big", big + "a\n", None, None)
    rc = lib.wikidb_save_page_if(a.h, b"Big", (big + "c\n").encode(), None, None, rev.encode(), 0)
    assert rc == WIKIDB_CONFLICT, (rc, lib.wikidb_last_error())
    out["conflict"].append(a.text("wikidb_conflict_json"))
    c.ok("wikidb_save_page", "Big", big + "b\n", None, None)
    a.ok("wikidb_sync", None, 0)
    rc = lib.wikidb_sync(c.h, None, 0)
    assert rc == WIKIDB_CONFLICT, (rc, lib.wikidb_last_error())
    out["sync-report"].append(c.text("wikidb_sync_report"))
    out["list"] = [a.text("wikidb_list_pages_json", None)]
    out["history"] = [a.text("wikidb_get_history_json", "Start"),
                      a.text("wikidb_get_history_json", None)]
    out["recent"] = [a.text("wikidb_get_recent_changes_json", 0)]
    out["history-page"] = [
        a.text("wikidb_history_page_json", "Start", None, 0, None, None, None, follow),
        a.text("wikidb_history_page_json", "Start", None, 2, None, None, None, 0),
        a.text("wikidb_history_page_json", None, None, 0, None, None, None, 0),
        a.text("wikidb_history_page_json", "Start", None, 0, None, None, None,
               follow | _flag(header, "WIKIDB_HISTORY_FILES"))]
    out["recent-page"] = [a.text("wikidb_recent_page_json", None, 0, None, None),
                          a.text("wikidb_recent_page_json", None, 1, "ann", None)]
    out["search"] = [a.text("wikidb_search_json", "line", 0, titles),
                     a.text("wikidb_search_json", "line", 1, 0)]
    out["deleted"] = [a.text("wikidb_deleted_pages_json")]
    a.ok("wikidb_attach_if", "Start", "logo.png", b"\x89PNG\0", 5, None, None, None, 0)
    out["files"] = [a.text("wikidb_files_json", "Start")]
    out["blame"] = [a.text("wikidb_blame_json", "Start", None),
                    a.text("wikidb_blame_json", "Start", "HEAD~1")]
    # The index: links, metadata and ranked search.
    a.ok("wikidb_save_page", "Dir/Linked", "---\ntitle: Shown\ntags: [x]\naliases: [Al]\n---\n"
         "[[Start]] [[Missing]] [[Al]]\n", None, None)
    out["links"] = [a.text("wikidb_links_json", "Dir/Linked")]
    out["backlinks"] = [a.text("wikidb_backlinks_json", "Start")]
    out["wanted"] = [a.text("wikidb_wanted_json", 1, None)]
    out["orphans"] = [a.text("wikidb_orphans_json", 1, None)]
    out["resolve"] = [a.text("wikidb_resolve_title", "Al"), a.text("wikidb_resolve_title", "No")]
    out["pages"] = [a.text("wikidb_pages_json", "", None, None, 0, None),
                    a.text("wikidb_pages_json", None, None, "x", 1, None)]
    out["ranked-search"] = [a.text("wikidb_ranked_search_json", "line", 1, None)]
    for w in (a, b, c):
        lib.wikidb_close(w.h)
    return out


if __name__ == "__main__":
    import sys
    import tempfile
    with tempfile.TemporaryDirectory() as tmp:
        for name, texts in reports(sys.argv[1], sys.argv[2], tmp).items():
            for t in texts:
                print(name, t[:1500])
