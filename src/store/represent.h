// Which paths of a commit a wiki root holds as files. Sync, the journal's
// repair and the page listing share this one rule; every other path of a
// tree stays in the index and the objects only (skip-worktree), so no
// status shows it deleted and no commit drops it.
#pragma once

// Whether repo is the repository path of a page: "pages/TITLE.wiki" for a
// title the library accepts (its own rules give back exactly this path).
bool wiki_page_path(const char *repo);

// Whether the wiki root holds repo as a file: a page path, as a regular
// file (mode 100644 or 100755; links and submodules never reach the disk).
// A sync also leaves out titles that are not UTF-8 (wiki_takes_from_remote);
// a host's own writes may use any bytes on Linux.
bool wiki_materialises(const char *repo, const char *mode);

// What a sync brings to the disk: wiki_materialises, and a title that is
// valid UTF-8 (JSON and other systems cannot name it otherwise).
bool wiki_takes_from_remote(const char *repo, const char *mode);
