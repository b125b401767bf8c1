// The sync state file from any bytes: the parser refuses them or gives
// fields inside the input; its JSON is always valid and has the schema's
// shape; and an update of any remote gives a file that parses, holds that
// remote once with the new count, and keeps every other remote as it was.
// The bytes are also read as a refused push's output.
#include <string.h>

#include <nlohmann/json.hpp>
#include <string>

#include "fuzz_support.h"
#include "sync/refusal.h"
#include "sync/state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const char *text = reinterpret_cast<const char *>(data);
  sync_state_entry *entries = nullptr;
  size_t n = 0;
  const bool ok = sync_state_parse(text, size, &entries, &n) == 0;
  if (!ok) FUZZ_CHECK(entries == nullptr && n == 0);
  for (size_t i = 0; i < n; i++)
    for (const char *f : entries[i].field) FUZZ_CHECK(f >= text && f < text + size);

  strbuf out = {};
  FUZZ_CHECK(sync_state_json(text, size, &out) == 0);
  nlohmann::json j = nlohmann::json::parse(std::string(out.data, out.len), nullptr, false);
  FUZZ_CHECK(!j.is_discarded() && j["remotes"].is_array() && j["remotes"].size() == n);
  strbuf_release(&out);

  // The remote the update names: the input's first one, or a fixed one.
  const std::string remote = n ? entries[0].field[0] : "origin";
  const unsigned long before = n ? strtoul(entries[0].field[5], nullptr, 10) : 0;
  const std::string message(text, size);  // the library passes a C string
  for (int rc : {0, -1}) {
    size_t len = 0;
    char *next = sync_state_update(text, size, remote.c_str(), rc, 1797169671LL,
                                   "0123456789abcdef0123456789abcdef01234567", 11, message.c_str(),
                                   &len);
    FUZZ_CHECK(next != nullptr);
    sync_state_entry *after = nullptr;
    size_t m = 0;
    FUZZ_CHECK(sync_state_parse(next, len, &after, &m) == 0);
    FUZZ_CHECK(m == (n ? n : 1));
    size_t hits = 0;
    for (size_t i = 0; i < m; i++) {
      if (remote != after[i].field[0]) {
        // Another remote, unchanged: the same fields as in the input.
        bool found = false;
        for (size_t k = 0; k < n && !found; k++)
          if (!strcmp(entries[k].field[0], after[i].field[0])) {
            found = true;
            for (int f = 0; f < SYNC_STATE_FIELDS; f++)
              FUZZ_CHECK(!strcmp(entries[k].field[f], after[i].field[f]));
          }
        FUZZ_CHECK(found);
        continue;
      }
      hits++;
      unsigned long count = strtoul(after[i].field[5], nullptr, 10);
      FUZZ_CHECK(rc == 0 ? count == 0 : count == before + 1 || before >= 999999999);
    }
    FUZZ_CHECK(hits == 1);
    free(after);
    free(next);
  }
  free(entries);

  // The same bytes as a refused push's output: whatever the server sent,
  // at most 16 lines of 160 bytes without control bytes come back.
  push_refusal why;
  if (parse_push_refusal(text, size, nullptr, 0, &why) == 0) {
    FUZZ_CHECK(why.n_lines <= REFUSAL_LINES);
    FUZZ_CHECK(why.n_refs >= 1 && why.n_refs <= REFUSAL_REFS);
    size_t lines = 0;
    for (const char *p = why.lines; *p; lines++) {
      const char *eol = strchr(p, '\n');
      FUZZ_CHECK(eol && eol > p && (size_t)(eol - p) <= REFUSAL_LINE_MAX);
      for (const char *c = p; c < eol; c++) FUZZ_CHECK((unsigned char)*c >= ' ' && *c != 0x7f);
      p = eol + 1;
    }
    FUZZ_CHECK(lines == why.n_lines);
  } else {
    FUZZ_CHECK(why.n_lines == 0 && !why.lines[0] && !why.n_refs && !why.refs[0].ref[0]);
  }
  return 0;
}
