#pragma once

enum { WIKIDB_AUTHOR_CAP = 256 };

// Builds the "Name <mail>" identity put on a commit, at most 255 bytes: the
// default identity for a null or empty author; "NAME <MAIL>" for an author
// of that form (one '<', one '>' ending the text); for a bare name without
// '<' or '>', the name with a placeholder address. A long name is cut, never
// the address or its brackets, and never inside a UTF-8 sequence, so git
// always receives a whole identity and never a pattern over earlier authors.
// False, out undefined, for an author git could not record as given: a
// control byte (0x00-0x1F, 0x7F), '<' and '>' not in that form, an empty
// name or an address too long to fit; the error slot then says "Invalid
// author".
bool format_author(const char *author, char out[WIKIDB_AUTHOR_CAP]);

enum { WIKIDB_DATE_CAP = 40 };
// The latest date a commit may carry: 9999-12-31 23:59:59 UTC, as far as
// every reader of git's histories goes.
#define WIKIDB_DATE_MAX 253402300799LL

// Reads a date given for a commit the way git reads it, and writes git's
// raw form "@SECONDS ZONE" of the result into out, so that the commit
// records exactly what was checked. False with "Invalid date" (or the git
// runner's message when git could not be run) unless the text holds no
// control byte, every numeric zone written in it is +HHMM, +HH:MM or +HH
// (or '-') with HH below 24 and MM below 60, and git reads it as a time
// from 1970 to WIKIDB_DATE_MAX in such a zone: what git fsck --strict
// accepts, and nothing that git would silently read as another zone.
bool check_date(const char *root, const char *date, char out[WIKIDB_DATE_CAP]);
