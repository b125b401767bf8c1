#include "reports/pattern_cost.h"

namespace {

enum { MAX_DEPTH = 64 };

// The elements of one group so far, and of its last item (the one a
// repetition that follows copies).
struct level {
  size_t total, last;
};

size_t add_sat(size_t a, size_t b, size_t cap) { return a > cap || b > cap - a ? cap + 1 : a + b; }

size_t mul_sat(size_t a, size_t b, size_t cap) {
  if (a == 0 || b == 0) return 0;
  return a > cap / b ? cap + 1 : a * b;
}

// Reads "{m}", "{m,}", "{m,n}" at p; false for anything else (glibc then
// takes the brace as a literal). *copies gets how many copies it makes.
bool read_bound(const char *p, const char *end, const char **after, size_t *copies) {
  const char *q = p + 1;
  size_t m = 0, n = 0;
  bool has_m = false, has_n = false, comma = false;
  for (; q < end && *q >= '0' && *q <= '9'; q++, has_m = true) m = m > 100000 ? m : m * 10 + (size_t)(*q - '0');
  if (q < end && *q == ',') {
    comma = true;
    for (q++; q < end && *q >= '0' && *q <= '9'; q++, has_n = true) n = n > 100000 ? n : n * 10 + (size_t)(*q - '0');
  }
  if (q >= end || *q != '}' || (!has_m && !has_n)) return false;
  *after = q + 1;
  *copies = has_n ? n : comma ? m + 1 : m;
  if (*copies == 0) *copies = 1;
  return true;
}

// Skips a bracket expression starting at p ('['): past its closing ']'.
const char *skip_bracket(const char *p, const char *end) {
  const char *q = p + 1;
  if (q < end && *q == '^') q++;
  if (q < end && *q == ']') q++;  // a leading ']' is a member
  while (q < end && *q != ']') {
    if (*q == '[' && q + 1 < end && (q[1] == ':' || q[1] == '.' || q[1] == '=')) {
      const char kind = q[1];
      q += 2;
      while (q + 1 < end && !(q[0] == kind && q[1] == ']')) q++;
      q = q + 1 < end ? q + 2 : end;
      continue;
    }
    q++;
  }
  return q < end ? q + 1 : end;
}

}  // namespace

size_t pattern_cost(const char *pattern, size_t len, size_t cap) {
  level stack[MAX_DEPTH + 1];
  size_t depth = 0;
  stack[0] = {0, 0};
  const char *p = pattern, *end = pattern + len;
  while (p < end) {
    level &top = stack[depth];
    const char c = *p;
    size_t copies = 0;
    const char *after = p + 1;
    if (c == '(') {
      if (depth == MAX_DEPTH) return cap + 1;
      stack[++depth] = {0, 0};
      p++;
      continue;
    }
    if (c == ')' && depth > 0) {
      const size_t inner = stack[depth].total ? stack[depth].total : 1;
      level &outer = stack[--depth];
      outer.total = add_sat(outer.total, inner, cap);
      outer.last = inner;
      p++;
      if (outer.total > cap) return cap + 1;
      continue;
    }
    if ((c == '*' || c == '?' || c == '+') || (c == '{' && read_bound(p, end, &after, &copies))) {
      // x+ is compiled as x x*: two copies.
      if (c == '+') copies = 2;
      if (c == '*' || c == '?') copies = 1;
      const size_t grown = mul_sat(top.last, copies, cap);
      top.total = add_sat(top.total - (top.last <= top.total ? top.last : top.total), grown, cap);
      top.last = grown;
      p = after;
      if (top.total > cap) return cap + 1;
      continue;
    }
    if (c == '\\') after = p + 2 <= end ? p + 2 : end;
    else if (c == '[') after = skip_bracket(p, end);
    top.total = add_sat(top.total, 1, cap);
    top.last = 1;
    p = after;
    if (top.total > cap) return cap + 1;
  }
  // Groups left open count as closed.
  while (depth > 0) {
    const size_t inner = stack[depth].total;
    depth--;
    stack[depth].total = add_sat(stack[depth].total, inner, cap);
  }
  return stack[0].total > cap ? cap + 1 : stack[0].total;
}
