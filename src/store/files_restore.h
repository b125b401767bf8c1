// A deleted page brought back with its attached files.
#pragma once

// When HEAD holds neither the page (repository path page_repo) nor any of
// its files, stages the page's regular files as commit held them (index
// only, marked skip-worktree like every file the root does not hold), for
// the commit that restores the page. 0 (also when nothing was to be done),
// or -1 with the message.
int restore_page_files(const char *root, const char *title, const char *page_repo,
                       const char *commit);
