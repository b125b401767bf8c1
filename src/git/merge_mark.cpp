/*
 * Keeps one cached yes/no answer per repository in a small file under .git. merge_mark_put writes
 * the header line and then "HASH 0|1" through file_replace, which replaces the whole file.
 * merge_mark_get accepts the file only when it has exactly that layout for the commit asked about.
 * merge_mark_carry chains the two, so the file only ever holds the answer for a single commit.
 */
#include "git/merge_mark.h"

#include <stdio.h>
#include <string.h>

#include "frame/files.h"
#include "git/ref_files.h"

static const char k_head[] = "wikidb-tip-merges 1\n";

static bool mark_path(const char *root, char path[1200]) {
  const int n = snprintf(path, 1200, "%s/.git/wikidb-tip-merges", root);
  return n > 0 && n < 1200;
}

int merge_mark_get(const char *root, const char *commit) {
  char path[1200], text[160];
  if (!commit || !*commit || !mark_path(root, path)) return -1;
  FILE *f = file_open_read(path);
  if (!f) return -1;
  const size_t len = fread(text, 1, sizeof text - 1, f);
  fclose(f);
  text[len] = '\0';
  // "wikidb-tip-merges 1\nHASH 0|1\n", whole, or nothing is known.
  const size_t head = sizeof k_head - 1, hl = strlen(commit);
  // The file must be exactly this long: for a 40-digit commit that is 20 header bytes + 40 + 3 =
  // 63, and any extra or missing byte gives -1.
  if (len != head + hl + 3 || memcmp(text, k_head, head) != 0) return -1;
  const char *p = text + head;
  char hash[65];
  // The caller's commit must match the kept name byte for byte, so an abbreviated or upper-case
  // name never finds an answer.
  if (!ref_take_hash(p, (unsigned long)hl, hash) || strcmp(hash, commit) != 0) return -1;
  if (p[hl] != ' ' || (p[hl + 1] != '0' && p[hl + 1] != '1') || p[hl + 2] != '\n') return -1;
  return p[hl + 1] == '1';
}

void merge_mark_put(const char *root, const char *commit, bool merges) {
  char path[1200], text[160], hash[65];
  if (!commit || !ref_take_hash(commit, (unsigned long)strlen(commit), hash) || !mark_path(root, path))
    return;
  // text holds the largest record: 20 + 64 + 3 = 87 bytes. hash comes from ref_take_hash, so a
  // trailing line feed on commit is dropped before writing.
  const int n = snprintf(text, sizeof text, "%s%s %c\n", k_head, hash, merges ? '1' : '0');
  if (n > 0 && (size_t)n < sizeof text) file_replace(path, text, (size_t)n);
}

void merge_mark_carry(const char *root, const char *parent, const char *commit) {
  const int known = merge_mark_get(root, parent);
  // When the parent's answer is unknown (-1), the file is left alone, and whatever answer it holds
  // for another commit stays.
  if (known >= 0) merge_mark_put(root, commit, known == 1);
}
