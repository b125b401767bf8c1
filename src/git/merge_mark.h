// Whether a merge lies behind a commit, kept per repository in
// .git/wikidb-tip-merges: git answers it by walking the whole history when
// there is none, so the answer is kept, keyed on the commit it was asked
// for, and carried to each single-parent commit the library makes on it (a
// commit with one parent adds no merge). A host that opens a handle per
// request, or reads after every save, then asks git once. The answer for a
// commit never changes (its ancestry is part of its name), so a kept one is
// never stale; a lost or damaged file only costs git's walk again.
#pragma once

// 1 when a merge lies behind commit (commit itself included), 0 when none
// does, -1 when the file does not hold commit's answer.
int merge_mark_get(const char *root, const char *commit);

// Keeps commit's answer, replacing the one kept before. Best effort.
void merge_mark_put(const char *root, const char *commit, bool merges);

// commit was made with the one parent parent: when parent's answer is
// kept, it becomes commit's.
void merge_mark_carry(const char *root, const char *parent, const char *commit);
