// The commit HEAD names, read from git's own files (HEAD, the branch's
// loose file, packed-refs) without starting a process: a read or a write
// that only needs the tip then costs no git of its own.
#pragma once

// 1 with the commit's hash in hash (40 or 64 hex digits), or 0 when the
// files alone cannot tell (no such files, a symbolic ref of a ref, the
// reftable format, a root whose .git is a link file, anything unexpected):
// the caller then asks git. Never a guess: a value given is the one git
// would resolve from the same files.
int head_from_files(const char *root, char hash[65]);

// Whether text (len bytes, a trailing line feed allowed) is a whole
// object name: 40 or 64 lower-case hex digits. The name goes to hash.
bool ref_take_hash(const char *text, unsigned long len, char hash[65]);

// Whether HEAD's reflog ends with the move from old_hash to new_hash made
// by a commit with one parent ("commit:" or "commit (initial):" as git
// commit writes it): what a library commit made, confirmed by git's own
// record. False when the reflog is missing or says anything else.
bool reflog_ends_with_commit(const char *root, const char *old_hash, const char *new_hash);
