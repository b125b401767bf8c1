// Reading files by UTF-8 path with the C runtime's streams, on every
// platform: on Windows the path goes to the runtime as UTF-16 (files_win.cpp),
// since its narrow functions read paths in the ANSI code page.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

// Opens path for reading in binary mode, or null.
FILE *file_open_read(const char *path);

// Whether path exists (links followed).
bool file_exists(const char *path);

// Last modification time in seconds since 1970 (UTC); false when path
// cannot be queried.
bool file_mtime(const char *path, int64_t *seconds);

// The size of path when it is a regular file (links followed); false for
// anything else (a directory, a pipe, a device: none has a size to bound).
bool file_regular_size(const char *path, int64_t *bytes);

// path made absolute against the process's current directory into out (cap
// bytes): a git run in the wiki's root would read a relative path from
// there. False when it does not fit or the directory cannot be read.
bool file_absolute(const char *path, char *out, size_t cap);

// Replaces the file at path with len bytes of data, through a temporary
// file beside it renamed into place: readers see the old file or the new
// one whole. Nothing is synced: for caches that may be lost, never for
// data. False on failure (the old file then stays).
bool file_replace(const char *path, const char *data, size_t len);
