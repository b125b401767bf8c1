// Renames that keep links working: the pages whose links name a renamed
// page are found at the tip (one git grep over the commit, one cat-file for
// the few that match), their links rewritten (rewrite_links.h), and saved in
// the rename's own commit with a redirect record from the old title. The ops
// are derived from the tip the commit builds on (write_ops::derive), so a
// page changed meanwhile is read again, never overwritten.
#include <stdlib.h>
#include <string.h>

#include "frame/error.h"
#include "frame/grow.h"
#include "git/invocations.h"
#include "git/runner.h"
#include "store/handle.h"
#include "store/paths.h"
#include "store/represent.h"
#include "write/commit_ops.h"
#include "write/ops.h"
#include "write/rewrite_links.h"
#include "write/write_entry.h"

namespace {

// A page's text as the tip holds it (data null: no blob there).
struct text_view {
  const char *data;
  size_t len;
};

// A page whose links may change: where it is now and where it will stand.
struct candidate {
  char *repo;
  char *title;
  const char *new_title;  // the title itself, or a rename's target
};

struct derive_work {
  title_move *moves;
  size_t n_moves, moves_cap;
  candidate *pages;
  size_t n_pages, pages_cap;
  strbuf keys;
  const char **patterns;
  git_output grep, texts;
};

void work_release(derive_work *w) {
  for (size_t i = 0; i < w->n_pages; i++) {
    free(w->pages[i].repo);
    free(w->pages[i].title);
  }
  free(w->pages);
  free(w->moves);
  free(w->patterns);
  strbuf_release(&w->keys);
  git_output_release(&w->grep);
  git_output_release(&w->texts);
}

char *copy_bytes(const char *p, size_t n) {
  char *c = static_cast<char *>(malloc(n + 1));
  if (!c) return nullptr;
  memcpy(c, p, n);
  c[n] = '\0';
  return c;
}

// Whether an op the caller asked for, other than the op at skip, writes repo:
// such a page is left as the caller has it.
bool written_by_caller(const write_ops *ops, size_t n_base, const char *repo, size_t skip) {
  for (size_t i = 0; i < n_base; i++) {
    const write_op &op = ops->items[i];
    if (i == skip) continue;
    if ((op.repo && strcmp(op.repo, repo) == 0) || (op.to_repo && strcmp(op.to_repo, repo) == 0))
      return true;
  }
  return false;
}

bool has_page(const derive_work *w, const char *repo, size_t len) {
  for (size_t i = 0; i < w->n_pages; i++)
    if (strlen(w->pages[i].repo) == len && memcmp(w->pages[i].repo, repo, len) == 0) return true;
  return false;
}

// Adds the page at repo (len bytes, "pages/T.wiki"). false: out of memory.
bool add_page(derive_work *w, const char *repo, size_t len, const char *new_title) {
  if (has_page(w, repo, len)) return true;
  if (!grow_array(&w->pages, &w->pages_cap, w->n_pages + 1)) return false;
  candidate c = {copy_bytes(repo, len), copy_bytes(repo + 6, len - 11), new_title};
  if (!c.repo || !c.title) {
    free(c.repo);
    free(c.title);
    return false;
  }
  if (!new_title) c.new_title = c.title;
  w->pages[w->n_pages++] = c;
  return true;
}

// The renames that rewrite links, and their sources as pages. 0 or -1.
int collect_moves(const write_ops *ops, size_t n_base, derive_work *w) {
  for (size_t i = 0; i < n_base; i++) {
    const write_op &op = ops->items[i];
    if (op.kind != OP_RENAME || !op.rewrite) continue;
    if (!grow_array(&w->moves, &w->moves_cap, w->n_moves + 1)) return -1;
    w->moves[w->n_moves++] = {op.title, op.to_title};
    if (written_by_caller(ops, n_base, op.repo, i) || written_by_caller(ops, n_base, op.to_repo, i))
      continue;
    if (!add_page(w, op.repo, strlen(op.repo), op.to_title)) return -1;
  }
  return 0;
}

// The pages of the tip that hold a search key of a move. 0 or -1.
int grep_pages(const char *root, const write_ops *ops, size_t n_base, const char *tip,
               derive_work *w) {
  size_t n_keys = 0;
  for (size_t i = 0; i < w->n_moves; i++) {
    const size_t k = link_search_keys(w->moves[i].from, &w->keys);
    if (!k) return -1;
    n_keys += k;
  }
  w->patterns = static_cast<const char **>(calloc(n_keys + 1, sizeof *w->patterns));
  if (!w->patterns) return -1;
  for (size_t i = 0, at = 0; i < n_keys; i++, at += strlen(w->keys.data + at) + 1)
    w->patterns[i] = w->keys.data + at;
  const int rc = git_grep_commit_files(root, tip, w->patterns, &w->grep);
  if (rc == 1 && !w->grep.out_len && !w->grep.err_len) {
    clear_error();  // no page holds a key
    return 0;
  }
  if (rc != 0) return -2;
  const size_t skip = strlen(tip) + 1;
  for (size_t at = 0; at < w->grep.out_len;) {
    const char *name = w->grep.out + at;
    const size_t len = strnlen(name, w->grep.out_len - at);
    at += len + 1;
    if (len <= skip || memcmp(name, tip, skip - 1) != 0 || name[skip - 1] != ':') continue;
    char repo[WIKIDB_REPO_PATH_CAP];
    if (len - skip >= sizeof repo) continue;
    memcpy(repo, name + skip, len - skip);
    repo[len - skip] = '\0';
    if (!wiki_page_path(repo) || written_by_caller(ops, n_base, repo, (size_t)-1)) continue;
    if (!add_page(w, repo, len - skip, nullptr)) return -1;
  }
  return 0;
}

// The pages' texts at the tip, by one cat-file: texts[i] for pages[i]
// (data null when the tip holds no blob there). 0, -1 out of memory, -2
// git's failure or output that cannot be read (the message set).
int read_texts(const char *root, const char *tip, derive_work *w, text_view *texts) {
  strbuf input = {};
  const unsigned long oom = out_of_memory_count();
  for (size_t i = 0; i < w->n_pages; i++) {
    strbuf_append_str(&input, tip);
    strbuf_append(&input, ":", 1);
    strbuf_append(&input, w->pages[i].repo, strlen(w->pages[i].repo) + 1);
  }
  if (out_of_memory_count() != oom) {
    strbuf_release(&input);
    return -1;
  }
  int rc = w->n_pages ? git_cat_file_batch(root, input.data, input.len, &w->texts) : 0;
  const char *name = input.data;
  size_t pos = 0;
  for (size_t i = 0; rc == 0 && i < w->n_pages; i++, name += strlen(name) + 1) {
    const char *p = w->texts.out ? w->texts.out + pos : "";
    const size_t left = w->texts.out_len - pos, nl = strlen(name);
    texts[i] = {};
    if (left >= nl + 9 && memcmp(p, name, nl) == 0 && memcmp(p + nl, " missing\n", 9) == 0) {
      pos += nl + 9;
      continue;
    }
    const char *eol = static_cast<const char *>(memchr(p, '\n', left));
    const char *sp = eol ? static_cast<const char *>(memchr(p, ' ', (size_t)(eol - p))) : nullptr;
    const char *sp2 = sp ? static_cast<const char *>(memchr(sp + 1, ' ', (size_t)(eol - sp - 1))) : nullptr;
    const size_t start = eol ? (size_t)(eol + 1 - w->texts.out) : 0;
    const unsigned long long size = sp2 ? strtoull(sp2 + 1, nullptr, 10) : 0;
    if (!sp2 || size > w->texts.out_len - start) rc = -2;
    if (rc == 0 && sp2 - sp == 5 && memcmp(sp, " blob", 5) == 0)
      texts[i] = {w->texts.out + start, (size_t)size};
    pos = start + (size_t)size + 1;
  }
  strbuf_release(&input);
  if (rc == -2) set_error("Unexpected output from git cat-file");
  return rc == 0 ? 0 : -2;
}

// Appends a derived op: a save of title with text, or (redirect) the
// record at repo. 0 or -1 with the message.
int add_derived(write_ops *ops, const char *root, write_op_kind kind, const char *title,
                const char *repo, const char *text, size_t len) {
  if (ops_add(ops, kind, title, nullptr, "", nullptr, root) != 0) return -1;
  write_op &op = ops->items[ops->n - 1];
  op.derived = true;
  char *content = copy_bytes(text, len);
  char *path = repo ? copy_bytes(repo, strlen(repo)) : nullptr;
  if (!content || (repo && !path)) {
    free(content);
    free(path);
    ops_truncate(ops, ops->n - 1);
    note_out_of_memory();
    set_error("Memory allocation failed");
    return -1;
  }
  free(op.content);
  op.content = content;
  op.content_len = len;
  if (path) {
    free(op.repo);
    op.repo = path;
  }
  return 0;
}

// The redirect records of each move: FROM's names TO, and one where TO now
// stands goes (a page wins over its redirect). 0 or -2 with the message.
int add_redirects(write_ops *ops, const char *root, const derive_work *w) {
  strbuf path = {}, text = {};
  int rc = 0;
  for (size_t i = 0; i < w->n_moves && rc == 0; i++) {
    const title_move &m = w->moves[i];
    for (int k = 0; k < 2 && rc == 0; k++) {
      path.len = text.len = 0;
      const bool ok = strbuf_append_str(&path, "meta/redirects/") == 0 &&
                      strbuf_append_str(&path, k ? m.to : m.from) == 0 &&
                      strbuf_append_str(&path, ".wiki") == 0 && strbuf_append_str(&text, m.to) == 0 &&
                      strbuf_append(&text, "\n", 1) == 0;
      if (!ok) {
        set_error("Memory allocation failed");
        rc = -2;
      } else {
        // Deleting a record the tip lacks changes nothing.
        const int got = add_derived(ops, root, k ? OP_DELETE : OP_PUT_FILE, k ? m.to : m.from,
                                    path.data, text.data, k ? 0 : text.len);
        rc = got == 0 ? 0 : -2;
      }
    }
  }
  strbuf_release(&path);
  strbuf_release(&text);
  return rc;
}

// The pages' links rewritten; a page whose text changes is saved where it
// will stand. 0 or -2 with the message.
int add_rewrites(write_ops *ops, const char *root, const derive_work *w, const text_view *texts) {
  strbuf out = {};
  int rc = 0;
  for (size_t i = 0; i < w->n_pages && rc == 0; i++) {
    const candidate &c = w->pages[i];
    if (!texts[i].data) continue;
    bool changed = false;
    const char *unnameable = nullptr;
    const int r = rewrite_links(texts[i].data, texts[i].len, c.title, c.new_title, w->moves,
                                w->n_moves, &out, &changed, &unnameable);
    if (r == REWRITE_UNNAMEABLE) {
      set_error("A wiki link cannot name the title: %s", unnameable);
      rc = -2;
    } else if (r != REWRITE_OK) {
      set_error("Memory allocation failed");
      rc = -2;
    } else if (changed) {
      rc = add_derived(ops, root, OP_SAVE, c.new_title, nullptr, out.data, out.len) == 0 ? 0 : -2;
    }
  }
  strbuf_release(&out);
  return rc;
}

int derive_link_ops(const char *root, write_ops *ops, const char *tip) {
  size_t n_base = 0;
  while (n_base < ops->n && !ops->items[n_base].derived) n_base++;
  ops_truncate(ops, n_base);
  derive_work w = {};
  text_view *texts = nullptr;
  int rc = collect_moves(ops, n_base, &w);
  if (rc == 0 && w.n_moves) rc = grep_pages(root, ops, n_base, tip, &w);
  if (rc == 0) {
    texts = static_cast<text_view *>(calloc(w.n_pages + 1, sizeof *texts));
    rc = texts ? read_texts(root, tip, &w, texts) : -1;
  }
  if (rc == 0) rc = add_rewrites(ops, root, &w, texts);
  if (rc == 0) rc = add_redirects(ops, root, &w);
  // -1: memory ran out where no message was set; -2: the message is set.
  if (rc == -1) set_error("Memory allocation failed");
  free(texts);
  work_release(&w);
  if (rc != 0) ops_truncate(ops, n_base);
  return rc == 0 ? 0 : -1;
}

bool titles_ok(const wikidb_handle *h, const char *from, const char *to) {
  page_path p;
  if (from && *from && to && *to && page_paths(h->root, from, &p) && page_paths(h->root, to, &p))
    return true;
  set_error("Invalid title");
  return false;
}

}  // namespace

extern "C" WIKIDB_API int wikidb_rename_page_if(wikidb_handle *h, const char *from, const char *to,
                                                const char *expected_revision, int flags,
                                                const char *author, const char *message) {
  if (!write_entry(h, flags) || !titles_ok(h, from, to)) return -1;
  if (!expected_is_valid(expected_revision)) {
    set_error("Invalid expected revision");
    return -1;
  }
  write_ops ops = {};
  int rc = ops_add(&ops, OP_RENAME, from, to, nullptr, expected_revision, h->root);
  if (rc == 0) {
    ops.items[0].rewrite = (flags & WIKIDB_REWRITE_LINKS) != 0;
    if (ops.items[0].rewrite) ops.derive = derive_link_ops;
    rc = carry_page_files(h, &ops, from, to);
  }
  if (rc == 0) rc = run_ops(h, &ops, author, nullptr, nullptr, nullptr, message, flags);
  ops_release(&ops);
  return rc;
}

extern "C" WIKIDB_API int wikidb_stage_rename_flags(wikidb_handle *h, const char *from,
                                                    const char *to,
                                                    const char *expected_revision, int flags) {
  clear_error();
  if (h && h->batch && (flags & ~WIKIDB_REWRITE_LINKS)) {
    set_error("Invalid flags");
    return -1;
  }
  const size_t before = h && h->batch ? h->batch->n : 0;
  if (wikidb_stage_rename(h, from, to, expected_revision) != 0) return -1;
  if (flags & WIKIDB_REWRITE_LINKS) {
    // The rename is the first op this call staged (its files follow it).
    h->batch->items[before].rewrite = true;
    h->batch->derive = derive_link_ops;
  }
  return 0;
}
