#include "store/author.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "frame/error.h"
#include "git/invocations.h"

// Bare names get an address under a reserved domain that can never deliver.
#define WIKIDB_PLACEHOLDER_DOMAIN "users.quenlow-wikidb.invalid"

// The bytes git trims from both ends of a name; a name made only of them is
// empty for git, which then refuses the commit.
static bool is_crud(unsigned char c) {
  return c <= 32 || c == '.' || c == ',' || c == ':' || c == ';' || c == '<' || c == '>' ||
         c == '"' || c == '\\' || c == '\'';
}

// The length of name[0..len) cut to at most room bytes, ending before a
// UTF-8 sequence rather than inside it, without trailing blanks.
static size_t cut_name(const char *name, size_t len, size_t room) {
  size_t n = len <= room ? len : room;
  if (n < len) {
    // Step back over continuation bytes to the start of the cut sequence
    // (at most three: no sequence is longer than four bytes).
    size_t k = n;
    while (k > 0 && n - k < 3 && ((unsigned char)name[k] & 0xC0) == 0x80) k--;
    if (((unsigned char)name[k] & 0xC0) != 0x80) n = k;
  }
  while (n > 0 && name[n - 1] == ' ') n--;
  return n;
}

static bool has_real_name(const char *name, size_t n) {
  for (size_t i = 0; i < n; i++)
    if (!is_crud((unsigned char)name[i])) return true;
  return false;
}

static bool build_author(const char *author, char out[WIKIDB_AUTHOR_CAP]) {
  if (!author || !*author) {
    snprintf(out, WIKIDB_AUTHOR_CAP, "%s <%s>", WIKIDB_DEFAULT_NAME, WIKIDB_DEFAULT_EMAIL);
    return true;
  }
  const char *lt = nullptr, *gt = nullptr;
  size_t len = 0;
  for (const char *p = author; *p; p++, len++) {
    const unsigned char c = (unsigned char)*p;
    if (c < 0x20 || c == 0x7F) return false;
    if (c == '<') {
      if (lt) return false;
      lt = p;
    } else if (c == '>') {
      if (gt) return false;
      gt = p;
    }
  }
  const size_t cap = WIKIDB_AUTHOR_CAP - 1;
  if (!lt && !gt) {
    // "NAME <NAME@DOMAIN>": the name is there twice.
    const size_t fixed = strlen(" <@" WIKIDB_PLACEHOLDER_DOMAIN ">");
    const size_t n = cut_name(author, len, (cap - fixed) / 2);
    if (!has_real_name(author, n)) return false;
    snprintf(out, WIKIDB_AUTHOR_CAP, "%.*s <%.*s@%s>", (int)n, author, (int)n, author,
             WIKIDB_PLACEHOLDER_DOMAIN);
    return true;
  }
  // Exactly "NAME <MAIL>": the '>' closes the text.
  if (!lt || !gt || gt < lt || gt[1] != '\0') return false;
  const size_t mail_len = (size_t)(gt - lt - 1);
  const size_t fixed = mail_len + 3;  // " <" MAIL ">"
  if (fixed >= cap) return false;
  const size_t n = cut_name(author, (size_t)(lt - author), cap - fixed);
  if (!has_real_name(author, n)) return false;
  snprintf(out, WIKIDB_AUTHOR_CAP, "%.*s <%.*s>", (int)n, author, (int)mail_len, lt + 1);
  return true;
}

bool format_author(const char *author, char out[WIKIDB_AUTHOR_CAP]) {
  if (build_author(author, out)) return true;
  set_error("Invalid author");
  return false;
}

static bool digits(const char *p, size_t n) {
  for (size_t i = 0; i < n; i++)
    if (p[i] < '0' || p[i] > '9') return false;
  return true;
}

// HH and MM of a zone written HHMM, HH:MM or HH after its sign; false for
// any other shape or a zone no clock has.
static bool zone_ok(const char *p) {
  size_t n = 0;
  while (p[n] >= '0' && p[n] <= '9') n++;
  int hh, mm = 0;
  if (n == 4) {
    hh = (p[0] - '0') * 10 + (p[1] - '0');
    mm = (p[2] - '0') * 10 + (p[3] - '0');
  } else if (n == 2) {
    hh = (p[0] - '0') * 10 + (p[1] - '0');
    if (p[2] == ':') {
      if (!digits(p + 3, 2) || (p[5] >= '0' && p[5] <= '9')) return false;
      mm = (p[3] - '0') * 10 + (p[4] - '0');
    }
  } else {
    return false;
  }
  return hh < 24 && mm < 60;
}

// Every numeric zone the text writes: a sign after a blank, or after a
// time of day ("22:13:13+0200"). Dates' own hyphens ("2005-04-07") are
// neither.
static bool zones_ok(const char *date) {
  const char *colon = strchr(date, ':');
  for (const char *p = date + 1; *p; p++) {
    if ((*p != '+' && *p != '-') || p[1] < '0' || p[1] > '9') continue;
    const bool after_blank = p[-1] == ' ';
    const char *blank = colon ? strchr(colon, ' ') : nullptr;
    const bool after_time =
        colon && colon < p && p[-1] >= '0' && p[-1] <= '9' && (!blank || blank > p);
    if ((after_blank || after_time) && !zone_ok(p + 1)) return false;
  }
  return true;
}

// "NAME <MAIL> SECONDS ZONE" as git var prints it: the last two fields.
static bool ident_time(const char *ident, char out[WIKIDB_DATE_CAP]) {
  const char *gt = strrchr(ident, '>');
  if (!gt || gt[1] != ' ') return false;
  const char *secs = gt + 2, *sp = strchr(secs, ' ');
  if (!sp) return false;
  const size_t ns = (size_t)(sp - secs);
  const char *zone = sp + 1;
  const size_t nz = strcspn(zone, "\n");
  if (ns == 0 || ns > 12 || !digits(secs, ns) || (ns > 1 && secs[0] == '0')) return false;
  if (nz != 5 || (zone[0] != '+' && zone[0] != '-') || !zone_ok(zone + 1)) return false;
  if (strtoll(secs, nullptr, 10) > WIKIDB_DATE_MAX) return false;
  snprintf(out, WIKIDB_DATE_CAP, "@%.*s %.5s", (int)ns, secs, zone);
  return true;
}

bool check_date(const char *root, const char *date, char out[WIKIDB_DATE_CAP]) {
  bool ok = strlen(date) < 100 && zones_ok(date);
  for (const char *p = date; ok && *p; p++) ok = (unsigned char)*p >= 0x20 && *p != 0x7F;
  if (!ok) {
    set_error("Invalid date");
    return false;
  }
  char *ident = nullptr;
  const int rc = git_parse_date(root, date, &ident);
  // git exits 128 on a date it cannot read; that is the caller's date.
  ok = rc == 0 && ident && ident_time(ident, out);
  free(ident);
  if (rc == -1 || (rc != 0 && rc != 128)) return false;
  if (!ok) set_error("Invalid date");
  return ok;
}
