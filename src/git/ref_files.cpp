/*
 * Resolves HEAD by reading git's files directly. head_from_files reads HEAD and follows one "ref:
 * " line to the branch's loose file or, failing that, its line in packed-refs. Every hash it
 * returns passes ref_take_hash, and any unexpected layout gives 0 rather than a value.
 * reflog_ends_with_commit reads only the last 4095 bytes of logs/HEAD and checks its final entry.
 */
#include "git/ref_files.h"

#include <stdio.h>
#include <string.h>

#include "frame/files.h"

bool ref_take_hash(const char *text, unsigned long len, char hash[65]) {
  while (len && (text[len - 1] == '\n' || text[len - 1] == '\r')) len--;
  // Trailing CR and LF bytes are dropped first, so 40 hex digits followed by "\r\n" pass. 40
  // digits is a SHA-1 name and 64 a SHA-256 one; upper-case digits are refused.
  if (len != 40 && len != 64) return false;
  for (unsigned long i = 0; i < len; i++) {
    const char c = text[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  memcpy(hash, text, len);
  hash[len] = '\0';
  return true;
}

// Reads up to cap - 1 bytes of the file; its length, or -1.
static long read_small(const char *path, char *buf, size_t cap) {
  FILE *f = file_open_read(path);
  if (!f) return -1;
  const size_t n = fread(buf, 1, cap - 1, f);
  // Reading one more byte proves the file fit in cap - 1 bytes. A longer file, an empty one or a
  // read error all give -1, so a cut-off hash never reaches ref_take_hash.
  const bool whole = !ferror(f) && fgetc(f) == EOF;
  fclose(f);
  if (!whole || n == 0) return -1;
  buf[n] = '\0';
  return (long)n;
}

// A branch name git itself would accept as a file below .git: no "..",
// no backslash, under refs/.
static bool plain_ref_name(const char *name) {
  return strncmp(name, "refs/", 5) == 0 && !strstr(name, "..") && !strchr(name, '\\') &&
         !strstr(name, "//") && strlen(name) < 900;
}

// The line "HASH NAME" of packed-refs, when the file holds one.
static int packed_ref(const char *root, const char *name, char hash[65]) {
  char path[1200];
  const int n = snprintf(path, sizeof path, "%s/.git/packed-refs", root);
  if (n < 0 || (size_t)n >= sizeof path) return 0;
  FILE *f = file_open_read(path);
  if (!f) return 0;
  char line[1100];
  const size_t name_len = strlen(name);
  int found = 0;
  while (!found && fgets(line, sizeof line, f)) {
    const size_t len = strcspn(line, "\n");
    // A final line without a line feed also lands here and is treated as not matching.
    if (line[len] != '\n') {
      // A line longer than any name we ask for: skip to its end.
      int c;
      while ((c = fgetc(f)) != EOF && c != '\n') {
      }
      continue;
    }
    const char *sp = static_cast<const char *>(memchr(line, ' ', len));
    // Only lines whose text after the first space equals name exactly match. The "# pack-refs"
    // header and "^HASH" peeled lines never do.
    if (!sp || (size_t)(line + len - sp - 1) != name_len || memcmp(sp + 1, name, name_len) != 0)
      continue;
    // The first line naming the ref decides; if its hash is malformed, the result is 0 without
    // reading further.
    found = ref_take_hash(line, (unsigned long)(sp - line), hash) ? 1 : 0;
    break;
  }
  fclose(f);
  return found;
}

int head_from_files(const char *root, char hash[65]) {
  hash[0] = '\0';
  char path[1200], text[1024];
  // The reftable format keeps a HEAD that names no real branch.
  int n = snprintf(path, sizeof path, "%s/.git/reftable", root);
  if (n < 0 || (size_t)n >= sizeof path || file_exists(path)) return 0;
  n = snprintf(path, sizeof path, "%s/.git/HEAD", root);
  if (n < 0 || (size_t)n >= sizeof path) return 0;
  long len = read_small(path, text, sizeof text);
  if (len < 0) return 0;
  // A detached HEAD holds the hash itself, which is returned after validation.
  if (strncmp(text, "ref: ", 5) != 0) return ref_take_hash(text, (unsigned long)len, hash) ? 1 : 0;
  char name[1024];
  snprintf(name, sizeof name, "%.*s", (int)strcspn(text + 5, "\r\n"), text + 5);
  if (!plain_ref_name(name)) return 0;
  n = snprintf(path, sizeof path, "%s/.git/%s", root, name);
  if (n < 0 || (size_t)n >= sizeof path) return 0;
  // The loose file outranks packed-refs, as in git.
  if (file_exists(path)) {
    len = read_small(path, text, sizeof text);
    return len > 0 && ref_take_hash(text, (unsigned long)len, hash) ? 1 : 0;
  }
  return packed_ref(root, name, hash);
}

bool reflog_ends_with_commit(const char *root, const char *old_hash, const char *new_hash) {
  char path[1200];
  const int n = snprintf(path, sizeof path, "%s/.git/logs/HEAD", root);
  if (n < 0 || (size_t)n >= sizeof path) return false;
  FILE *f = file_open_read(path);
  if (!f) return false;
  char tail[4096];
  size_t len = 0;
  // Only the file's tail is read. For a 10,000-byte log, start is 10,000 - 4095 = 5905, which
  // leaves one byte of tail for the terminating NUL.
  if (fseek(f, 0, SEEK_END) == 0) {
    const long size = ftell(f);
    const long start = size > (long)sizeof tail - 1 ? size - (long)sizeof tail + 1 : 0;
    if (size > 0 && fseek(f, start, SEEK_SET) == 0) len = fread(tail, 1, (size_t)(size - start), f);
  }
  fclose(f);
  tail[len] = '\0';
  if (len == 0 || tail[len - 1] != '\n') return false;
  // Dropping the final line feed lets strrchr find the start of the last entry rather than the end
  // of the file.
  tail[--len] = '\0';
  const char *line = strrchr(tail, '\n');
  line = line ? line + 1 : tail;
  // "OLD NEW NAME <EMAIL> TIME ZONE\tMESSAGE"
  const size_t ho = strlen(old_hash), hn = strlen(new_hash);
  // A space must follow each hash, so a hash that only begins like old_hash or new_hash does not
  // match.
  if (strncmp(line, old_hash, ho) != 0 || line[ho] != ' ' || strncmp(line + ho + 1, new_hash, hn) != 0 ||
      line[ho + 1 + hn] != ' ')
    return false;
  const char *tab = strchr(line, '\t');
  // Entries such as "commit (merge): " or "commit (amend): " give false.
  return tab && (strncmp(tab + 1, "commit: ", 8) == 0 || strncmp(tab + 1, "commit (initial): ", 18) == 0);
}
