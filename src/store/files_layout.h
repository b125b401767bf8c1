// Where a page's attached files live in the repository: "files/TITLE.wiki/
// NAME", the page's own path with "files/" for "pages/". The existing title
// rule that no directory of a title ends in ".wiki" keeps every page's
// folder of files apart from every other page's, and the "files/" tree
// apart from the pages.
#pragma once

#include <stddef.h>

// Whether name can name an attached file on every platform: 1 to 255
// bytes of well-formed UTF-8, no '/' or '\', a component git accepts (not
// ".", "..", ".git" in its NTFS and HFS spellings), one Windows can hold
// (no control byte, none of "*:<>?|, no final dot or blank, no device
// name), and not starting with ".git" in any case (a ".gitattributes" or
// ".gitignore" among the files would change how a checkout treats the
// others).
bool file_name_ok(const char *name);

// "files/TITLE.wiki" for a safe title into out (cap bytes). False when the
// title is unsafe or the path does not fit.
bool files_dir_path(const char *title, char *out, size_t cap);

// The same folder from a page's repository path ("pages/TITLE.wiki").
// False when it does not fit or git refuses it.
bool files_dir_of_page(const char *page_repo, char *out, size_t cap);

// "files/TITLE.wiki/NAME" for a safe title and name. False when either is
// refused or the path does not fit.
bool file_repo_path(const char *title, const char *name, char *out, size_t cap);
