// A push the server refused (its hook, a protected branch, its fsck): the
// refused ref, git's reason and the server's own "remote:" lines, read
// from push --porcelain's output, for a message a host can show.
#pragma once

#include <stddef.h>

// At most this many of the server's lines, each cut to this many bytes: a
// server decides how much it prints, the message stays small.
// At most REFUSAL_REFS refused refs are kept (a push moves few).
enum { REFUSAL_LINES = 16, REFUSAL_LINE_MAX = 160, REFUSAL_REF_MAX = 256, REFUSAL_REFS = 8 };

struct refused_ref {
  char ref[REFUSAL_REF_MAX];     // the destination ref, e.g. "refs/heads/main"
  char reason[REFUSAL_REF_MAX];  // git's words in parentheses, e.g. "pre-receive hook declined"
};

struct push_refusal {
  refused_ref refs[REFUSAL_REFS];  // in git's order; the first one names the message
  size_t n_refs;
  // The server's lines without "remote: ", trailing blanks and control
  // bytes (a tab becomes a blank), each followed by '\n'.
  char lines[REFUSAL_LINES * (REFUSAL_LINE_MAX + 1) + 1];
  size_t n_lines;
};

// Reads git's standard output and error (either may be null, or the two
// joined in one): 0 when a line "!\tSRC:DST\t[remote rejected] (REASON)"
// is there (each such line a refused ref), -1 otherwise.
int parse_push_refusal(const char *out, size_t out_len, const char *err, size_t err_len,
                       push_refusal *r);

// Sets the error (WIKIDB_ERR_REMOTE_REFUSED): "The remote refused the push
// of REF (REASON)" followed by the server's lines, each as "\nremote: LINE".
void set_refusal_error(const push_refusal *r);

// The refusal as the sync report's members: the items of "refused"
// ({"ref":R,"reason":W},...) into refused, those of "remote_lines" into
// lines, comma-separated.
struct strbuf;
void refusal_json(const push_refusal *r, strbuf *refused, strbuf *lines);
