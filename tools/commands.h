// The handlers behind the command table; each returns the exit status.
#pragma once

#include "cli.h"

// Each handler takes the parsed command line and returns the process exit status.
int cmd_init(const Parsed &p);
int cmd_save(const Parsed &p);
int cmd_cat(const Parsed &p);
int cmd_rm(const Parsed &p);
int cmd_ls(const Parsed &p);
int cmd_log(const Parsed &p);
int cmd_show(const Parsed &p);
int cmd_diff(const Parsed &p);
int cmd_restore(const Parsed &p);
int cmd_mv(const Parsed &p);
// cmd_edit saves only against the revision it started from and reopens the editor on a conflict.
int cmd_edit(const Parsed &p);
int cmd_rev(const Parsed &p);
int cmd_attach(const Parsed &p);
int cmd_files(const Parsed &p);
int cmd_get(const Parsed &p);
int cmd_recent(const Parsed &p);
int cmd_grep(const Parsed &p);
int cmd_deleted(const Parsed &p);
int cmd_blame(const Parsed &p);
int cmd_remote(const Parsed &p);
int cmd_sync(const Parsed &p);
int cmd_resolve(const Parsed &p);
int cmd_version(const Parsed &p);
int cmd_help(const Parsed &p);
// The index (index_cmds.cpp).
int cmd_links(const Parsed &p);
int cmd_backlinks(const Parsed &p);
int cmd_wanted(const Parsed &p);
int cmd_orphans(const Parsed &p);
int cmd_search(const Parsed &p);
// cmd_ls hands over to this one when --tree, --tag, --limit or --after is given.
int cmd_ls_indexed(const Parsed &p);
