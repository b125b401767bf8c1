// Whether the git on PATH can serve the library at all: found, and new
// enough for what the library asks of it (merge-tree --write-tree, 2.38).
#pragma once

enum { GIT_MIN_MAJOR = 2, GIT_MIN_MINOR = 38 };

// Reads "git version 2.39.5 ..." (the first line of git --version). Returns
// true and sets *major and *minor when text starts that way.
bool parse_git_version(const char *text, int *major, int *minor);

// 0 when git can be used. -1 with the error slot set when no git is on PATH
// ("git was not found on PATH"), when it cannot be started (the runner's
// message), or when it says it is older than 2.38. A git that answers
// nothing readable is given the benefit of the doubt: the commands it fails
// report that themselves. A success is remembered for the PATH it was
// found on, so repeated opens start no further git.
int git_check_usable(void);
