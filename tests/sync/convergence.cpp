// Convergence: three wikis meeting at one central repository, each with two
// writer processes making conditional saves on shared and own pages,
// attaching files (own ones, and one file all writers fight over), renaming
// and deleting own pages, and syncing every few writes. At the end all sync
// until quiet; then every tip is the same, fsck is clean everywhere, every
// text a writer was told was saved is in the history, every own page, file,
// rename and delete stands at the tip as its writer left it, no conflict
// was settled for one side without a resolution (a file's both sides stay
// in the history), and no repository holds merge or rebase state.
//
// The central repository is reached by path (no argument, or "path"),
// through sshd ("ssh") or through apache's git http-backend with basic
// authentication ("http"), each server started here on 127.0.0.1; exit
// status 77 (skipped) when the server cannot run. The writes per writer:
// the second argument (default 15), or WIKIDB_CONVERGENCE_ROUNDS when set.
// Bounded by counts; prints its figures. Exit status 0 when all hold.
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "apache_support.h"
#include "sync_support.h"
#include "testutil.h"
#include "wikidb.h"

using nlohmann::json;
using testutil::git;
using testutil::sh;
using testutil::shq;

namespace {

enum { WIKIS = 3, WRITERS = 2, SYNC_EVERY = 3, SHARED = 3, ATTEMPTS = 30 };

int g_failures = 0;
int g_rounds = 15;  // writes per writer

// The remote as every handle reaches it, and the settings it needs.
struct transport {
  std::string name, url;
  std::vector<std::pair<std::string, std::string>> config;
};
transport g_transport;

wikidb_handle *open_wiki(const std::string &root) {
  wikidb_handle *h = wikidb_open(root.c_str());
  for (auto &kv : g_transport.config)
    if (h && wikidb_sync_config(h, kv.first.c_str(), kv.second.c_str()) != 0) {
      wikidb_close(h);
      return nullptr;
    }
  return h;
}

std::string hex(const std::string &bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) out += {digits[c >> 4], digits[c & 15]};
  return out;
}

void check(bool ok, const std::string &what) {
  if (!ok) {
    fprintf(stderr, "FAILED: %s\n", what.c_str());
    g_failures++;
  }
}

std::string trim(std::string s) {
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

std::string without_markers(const std::string &text);

// The resolution a careful host makes here: every line of both sides,
// without the markers a side may still hold from a merge that kept both.
std::string union_text(const std::string &ours, const std::string &theirs) {
  std::string out = ours;
  if (!out.empty() && out.back() != '\n') out += '\n';
  std::set<std::string> have;
  for (auto &l : lines_of(ours)) have.insert(l);
  for (auto &l : lines_of(theirs))
    if (!have.count(l)) out += l + "\n";
  return without_markers(out);
}

// A page "keep both" wrote with markers, the markers taken out: both
// sides' lines stay, as the union resolution keeps them.
std::string without_markers(const std::string &text) {
  std::string out;
  for (auto &l : lines_of(text))
    if (l != "<<<<<<< ours" && l != "=======" && l != ">>>>>>> theirs") out += l + "\n";
  return out;
}

struct counts {
  int syncs = 0, conflicts = 0, resolutions = 0, failures = 0;
};

// After a sync that kept both sides of a page with markers: the host edits
// the markers away by a conditional save, read again when another writer
// of this wiki changed the page meanwhile).
void clean_markers(wikidb_handle *h, const json &report) {
  for (auto &conf : report["conflicts"]) {
    if (!conf["file"].is_null() || conf["settled"] != "both") continue;
    std::string page = conf["page"];
    for (int attempt = 0; attempt < ATTEMPTS; attempt++) {
      const char *rev = wikidb_page_revision(h, page.c_str());
      if (!rev || !*rev) break;
      std::string r = rev;
      const char *t = wikidb_get_revision(h, page.c_str(), r.c_str());
      if (!t) break;
      if (wikidb_save_page_if(h, page.c_str(), without_markers(t).c_str(), "Resolver",
                              "Take the conflict markers out", r.c_str(), 0) == 0)
        break;
    }
  }
}

// Syncs until it completes, resolving each reported conflict. Returns the
// final state, "" when it never completed within the bound.
std::string sync_resolving(wikidb_handle *h, counts *c, std::ofstream &log) {
  // A file's conflict has no host resolution: the next sync keeps both
  // (ours in the file, theirs in the history, named by the report).
  int flags = 0;
  for (int attempt = 0; attempt < ATTEMPTS; attempt++) {
    c->syncs++;
    int rc = wikidb_sync(h, "origin", flags);
    if (rc == -1) {
      // Busy or raced: a later call completes it. What it merged here
      // before it failed stands, and its report names the pages to clean.
      c->failures++;
      log << "SYNCFAIL " << wikidb_last_error() << "\n";
      fprintf(stderr, "sync failed, retried: %.200s\n", wikidb_last_error());
      if (const char *partial = wikidb_sync_report(h)) clean_markers(h, json::parse(partial));
      usleep(20000 * (attempt + 1));
      continue;
    }
    json r = json::parse(wikidb_sync_report(h));
    // A file's conflict settled by keeping both: both blobs must stay.
    for (auto &conf : r["conflicts"])
      if (!conf["file"].is_null() && !conf["settled"].is_null())
        log << "FILECONFLICT " << conf["ours_blob"].get<std::string>() << " "
            << conf["theirs_blob"].get<std::string>() << "\n";
    if (rc == 0 && flags) {
      clean_markers(h, r);
      flags = 0;
      continue;  // the cleaned pages go out with the next sync
    }
    if (rc == 0) return r["state"];
    for (auto &conf : r["conflicts"]) {
      c->conflicts++;
      if (!conf["file"].is_null()) {
        flags = WIKIDB_SYNC_KEEP_BOTH;
        continue;
      }
      std::string page = conf["page"];
      std::string ours = conf["ours_text"].is_null() ? "" : conf["ours_text"].get<std::string>();
      std::string theirs =
          conf["theirs_text"].is_null() ? "" : conf["theirs_text"].get<std::string>();
      log << "CONFLICT " << page << "\n";
      int res = wikidb_sync_resolve(h, "origin", page.c_str(), union_text(ours, theirs).c_str(),
                                    "Resolver", "Resolve sync conflict");
      if (res == 0) c->resolutions++;
    }
  }
  return "";
}

// Appends line to title by a conditional save, retried when the page moved
// meanwhile. True when saved (logged as SAVED).
// kept: the line must stay at the tip (a page later renamed or deleted
// only needs its commit in the history: ACCEPTED).
bool save_line(wikidb_handle *h, const std::string &title, const std::string &line,
               const std::string &author, std::ofstream &log, bool kept = true) {
  for (int attempt = 0; attempt < ATTEMPTS; attempt++) {
    const char *rev_p = wikidb_page_revision(h, title.c_str());
    if (!rev_p) return false;
    std::string rev = rev_p;
    std::string old;
    if (!rev.empty()) {
      const char *t = wikidb_get_revision(h, title.c_str(), rev.c_str());
      if (!t) return false;
      old = t;
    }
    int rc = wikidb_save_page_if(h, title.c_str(), (old + line + "\n").c_str(), author.c_str(),
                                 nullptr, rev.c_str(), 0);
    if (rc == 0 && !kept) log << "ACCEPTED " << wikidb_last_commit(h) << "\n";
    if (rc == 0 && kept)
      log << "SAVED " << wikidb_last_commit(h) << " " << title << " " << line << "\n";
    if (rc == 0) return true;
    if (rc == -1) log << "SAVEFAIL " << wikidb_last_error() << "\n";
  }
  return false;
}

// A write of the writer's own (no other writer touches these names), so
// the tip must end as the writer left it: "EXPECT" lines say how.
struct own_state {
  std::string renamed;  // the current name of the page renamed along
  int renames = 0;
  std::map<std::string, std::string> files;  // name -> bytes, "" deleted
};

// The commit of a write just made, when the call names one (a 1.0 delete
// does not: its EXPECT line checks it).
void accepted(wikidb_handle *h, std::ofstream &log) {
  const char *commit = wikidb_last_commit(h);
  if (commit && *commit) log << "ACCEPTED " << commit << "\n";
}

// One own write, chosen by n: an attachment, a rename, a delete.
bool own_write(wikidb_handle *h, const std::string &me, int n, own_state *st,
               std::ofstream &log) {
  const std::string author = "Writer " + me, files_page = "F" + me;
  switch (n % 3) {
    case 0: {  // attach a file with a NUL byte, or replace one
      std::string name = "f" + std::to_string(n % 4) + ".bin";
      std::string bytes = me + std::string(1, '\0') + std::to_string(n);
      if (wikidb_attach_if(h, files_page.c_str(), name.c_str(), bytes.data(), bytes.size(),
                           author.c_str(), nullptr, nullptr, 0) != 0)
        return false;
      st->files[name] = bytes;
      accepted(h, log);
      return true;
    }
    case 1: {  // rename the page along (made on the first time)
      if (st->renamed.empty()) {
        st->renamed = "R" + me + "n0";
        return save_line(h, st->renamed, "renamed" + me, author, log, false);
      }
      std::string to = "R" + me + "n" + std::to_string(++st->renames);
      if (wikidb_rename_page(h, st->renamed.c_str(), to.c_str(), author.c_str(), nullptr) != 0)
        return false;
      log << "EXPECT_ABSENT " << st->renamed << "\n";
      st->renamed = to;
      accepted(h, log);
      return true;
    }
    default: {  // a page made and deleted, or an attached file deleted
      for (auto &f : st->files)
        if (!f.second.empty() && n % 2) {
          if (wikidb_delete_file(h, files_page.c_str(), f.first.c_str(), author.c_str(), nullptr))
            return false;
          f.second.clear();
          accepted(h, log);
          return true;
        }
      std::string title = "D" + me + "n" + std::to_string(n);
      if (!save_line(h, title, "doomed", author, log, false)) return false;
      if (wikidb_delete_page(h, title.c_str(), author.c_str(), nullptr) != 0) return false;
      log << "EXPECT_ABSENT " << title << "\n";
      accepted(h, log);
      return true;
    }
  }
}

void writer(const std::string &root, int w, int k, const std::string &log_path) {
  std::ofstream log(log_path);
  wikidb_handle *h = open_wiki(root);
  if (!h) _exit(2);
  counts c;
  int saved = 0, writes = 0;
  const std::string me = std::to_string(w) + std::to_string(k), author = "Writer " + me;
  own_state own;
  for (int i = 0; i < g_rounds; i++) {
    std::string line = "w" + std::to_string(w) + "k" + std::to_string(k) + "n" + std::to_string(i);
    bool ok;
    if (i % 4 == 0) {
      ok = save_line(h, "S" + std::to_string((i / 4 + w + k) % SHARED), line, author, log);
      saved += ok;
    } else if (i % 4 == 1) {
      ok = save_line(h, "W" + me, line, author, log);
      saved += ok;
    } else if (i % 8 == 2) {
      // One file every writer attaches its own bytes to: conflicts by blob.
      std::string bytes = line + std::string(1, '\0');
      ok = wikidb_attach_if(h, "S0", "shared.bin", bytes.data(), bytes.size(), author.c_str(),
                            nullptr, nullptr, 0) == 0;
      if (ok) log << "SHAREDFILE " << wikidb_last_commit(h) << " " << hex(bytes) << "\n";
    } else {
      ok = own_write(h, me, i, &own, log);
    }
    writes += ok;
    if (!ok) log << "WRITEFAIL " << wikidb_last_error() << "\n";
    if ((i + 1) % SYNC_EVERY == 0) sync_resolving(h, &c, log);
  }
  sync_resolving(h, &c, log);
  if (!own.renamed.empty()) log << "EXPECT_PAGE " << own.renamed << "\n";
  for (auto &f : own.files)
    log << "EXPECT_FILE F" << me << " " << f.first << " " << hex(f.second) << "\n";
  log << "COUNTS " << saved << " " << c.syncs << " " << c.conflicts << " " << c.resolutions << " "
      << c.failures << " " << writes << "\n";
  wikidb_close(h);
  log.close();  // _exit runs no destructor
  _exit(log ? 0 : 3);
}

// Checks what the writers' logs promise against the central tip.
struct totals {
  int saves = 0, writes = 0, syncs = 0, conflicts = 0, file_conflicts = 0, resolutions = 0,
      failures = 0;
};

bool in_history(const std::string &central, const std::string &commit) {
  int anc = -1;
  git(central, "merge-base --is-ancestor " + shq(commit) + " main", &anc);
  return anc == 0;
}

bool at_tip(const std::string &central, const std::string &path) {
  int status = -1;
  git(central, "cat-file -e " + shq("main:" + path) + " 2>/dev/null", &status);
  return status == 0;
}

// Every save a writer was told succeeded: its commit in the central
// history with its text, and its line still in the page at the tip; every
// other accepted write in the history; the writers' own pages and files at
// the tip as they left them; both blobs of each file conflict kept.
void check_log(const std::string &central, const std::string &path, totals *t,
               std::map<std::string, std::string> *tip_text) {
  std::ifstream in(path);
  for (std::string l; std::getline(in, l);) {
    std::istringstream f(l);
    std::string kind, a, b, c;
    f >> kind >> a >> b >> c;
    if (kind == "SAVED") {
      t->saves++;
      check(in_history(central, a), "saved commit " + a + " is in the central history");
      std::string text = git(central, "show " + a + ":" + shq("pages/" + b + ".wiki"));
      check(text.find(c + "\n") != std::string::npos, "commit " + a + " holds " + c);
      if (!tip_text->count(b)) (*tip_text)[b] = git(central, "show main:" + shq("pages/" + b + ".wiki"));
      check((*tip_text)[b].find(c + "\n") != std::string::npos, "the tip keeps " + c + " in " + b);
    } else if (kind == "ACCEPTED") {
      check(in_history(central, a), "accepted commit " + a + " is in the central history");
    } else if (kind == "SHAREDFILE") {
      check(in_history(central, a), "attach commit " + a + " is in the central history");
      check(hex(git(central, "cat-file blob " + shq(a + ":files/S0.wiki/shared.bin"))) == b,
            "commit " + a + " holds its shared file");
    } else if (kind == "FILECONFLICT") {
      t->file_conflicts++;
      for (const std::string &blob : {a, b}) {
        int status = -1;
        if (!blob.empty()) git(central, "cat-file -e " + shq(blob), &status);
        check(blob.empty() || status == 0, "both sides of a file conflict stay: " + blob);
      }
    } else if (kind == "EXPECT_ABSENT") {
      check(!at_tip(central, "pages/" + a + ".wiki"), a + " is gone at the tip");
    } else if (kind == "EXPECT_PAGE") {
      check(at_tip(central, "pages/" + a + ".wiki"), a + " is at the tip");
    } else if (kind == "EXPECT_FILE") {
      const std::string file = "files/" + a + ".wiki/" + b;
      if (c.empty())
        check(!at_tip(central, file), file + " is gone at the tip");
      else
        check(hex(git(central, "cat-file blob " + shq("main:" + file))) == c, file + " at the tip");
    } else if (kind == "COUNTS") {
      std::istringstream n(l.substr(7));
      int s, y, cf, r, x, w;
      n >> s >> y >> cf >> r >> x >> w;
      t->syncs += y;
      t->conflicts += cf;
      t->resolutions += r;
      t->failures += x;
      t->writes += w;
    }
  }
}

// Starts the server the transport names, or says why it cannot run
// (returned non-empty: the program skips).
std::string start_transport(const std::string &kind, const testutil::TempDir &tmp,
                            synctest::SshServer *ssh, synctest::ApacheServer *apache,
                            std::string *central) {
  g_transport.name = kind;
  if (kind == "path") {
    *central = tmp / "central.git";
    sh("git init -q --bare " + shq(*central));
    g_transport.url = *central;
    return "";
  }
  if (kind == "ssh") {
    if (access("/usr/sbin/sshd", X_OK) != 0) return "openssh-server is not installed";
    if (!ssh->start()) return "sshd did not listen on 127.0.0.1";
    *central = tmp / "central.git";
    sh("git init -q --bare " + shq(*central));
    g_transport.url = ssh->url(*central);
    g_transport.config = {{"core.sshCommand", ssh->command()}};
    return "";
  }
  if (kind != "http") return "unknown transport " + kind + " (path, ssh or http)";
  // The server's CGIs may run as another user (www-data, under root).
  sh("chmod 0711 " + shq(tmp.path()));
  std::string why = apache->unavailable();
  if (!why.empty()) return why;
  if (!apache->start("wikiuser", "conv-Pass1")) return "apache2 did not listen on 127.0.0.1";
  *central = apache->make_repo("central.git");
  g_transport.url = apache->url("central.git");
  const std::string auth = trim(sh("printf %s wikiuser:conv-Pass1 | base64 -w0"));
  g_transport.config = {{"http.extraHeader", "Authorization: Basic " + auth}};
  return "";
}

}  // namespace

int main(int argc, char **argv) {
  const time_t start = time(nullptr);
  // The rounds: the second argument (CTest's short run), unless the
  // environment asks for a longer one.
  if (argc > 2 && atoi(argv[2]) > 0) g_rounds = atoi(argv[2]);
  if (const char *n = getenv("WIKIDB_CONVERGENCE_ROUNDS"))
    if (atoi(n) > 0) g_rounds = atoi(n);
  testutil::TempDir tmp;
  synctest::SshServer ssh(tmp / "sshd");
  synctest::ApacheServer apache(tmp / "apache");
  std::string central;
  const std::string why =
      start_transport(argc > 1 ? argv[1] : "path", tmp, &ssh, &apache, &central);
  if (!why.empty()) {
    printf("convergence[%s] skipped: %s\n", argc > 1 ? argv[1] : "path", why.c_str());
    return 77;
  }
  std::vector<std::string> roots;
  for (int w = 0; w < WIKIS; w++) {
    roots.push_back(tmp / ("wiki" + std::to_string(w)));
    wikidb_handle *h = open_wiki(roots.back());
    if (!h || wikidb_remote_set(h, "origin", g_transport.url.c_str(), "main") != 0) {
      fprintf(stderr, "setup: %s\n", wikidb_last_error());
      return 1;
    }
    if (w == 0) {
      for (int s = 0; s < SHARED; s++)
        wikidb_save_page(h, ("S" + std::to_string(s)).c_str(), "shared\n", "Seeder", nullptr);
    }
    if (wikidb_sync(h, "origin", 0) != 0) {
      fprintf(stderr, "setup sync: %s\n", wikidb_last_error());
      return 1;
    }
    wikidb_close(h);
  }

  std::vector<pid_t> pids;
  std::vector<std::string> logs;
  for (int w = 0; w < WIKIS; w++)
    for (int k = 0; k < WRITERS; k++) {
      logs.push_back(tmp / ("log" + std::to_string(w) + std::to_string(k)));
      pid_t pid = fork();
      if (pid == 0) writer(roots[w], w, k, logs.back());
      pids.push_back(pid);
    }
  for (pid_t pid : pids) {
    int status = 0;
    waitpid(pid, &status, 0);
    check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "writer exited cleanly");
  }

  // All sync until quiet: a round where every wiki is up to date.
  counts final_counts;
  std::ofstream final_log(tmp / "final");
  bool quiet = false;
  for (int round = 0; round < 10 && !quiet; round++) {
    quiet = true;
    for (int w = 0; w < WIKIS; w++) {
      wikidb_handle *h = open_wiki(roots[w]);
      std::string state = h ? sync_resolving(h, &final_counts, final_log) : "";
      quiet = quiet && state == "up_to_date";
      wikidb_close(h);
    }
  }
  check(quiet, "all wikis reach a quiet round");

  const std::string tip = trim(git(central, "rev-parse main"));
  for (auto &r : roots) {
    check(trim(git(r, "rev-parse HEAD")) == tip, r + " has the central tip");
    for (const char *f : {"MERGE_HEAD", "rebase-merge", "rebase-apply", "wikidb-journal"})
      check(!testutil::exists(r + "/.git/" + f), r + " holds no " + f);
    check(git(r, "status --porcelain").empty(), r + " work tree and index match HEAD");
    check(git(r, "grep -l -e '^<<<<<<< ' HEAD -- pages").empty(), r + " has no conflict markers");
  }
  for (auto &r : roots) {
    int status = -1;
    git(r, "fsck --full 2>&1", &status);
    check(status == 0, "fsck " + r);
  }
  int status = -1;
  git(central, "fsck --full 2>&1", &status);
  check(status == 0, "fsck central");

  totals t;
  t.syncs = final_counts.syncs;
  t.conflicts = final_counts.conflicts;
  t.resolutions = final_counts.resolutions;
  t.failures = final_counts.failures;
  std::map<std::string, std::string> tip_text;
  final_log.close();
  logs.push_back(tmp / "final");
  for (auto &path : logs) check_log(central, path, &t, &tip_text);
  check(t.saves > 0, "writers saved");
  const std::string merges = trim(git(central, "rev-list --merges --count main"));
  printf("convergence[%s]: %d rounds, %d wikis x %d writers, %d writes (%d saves), %d syncs, "
         "%s merges, %d conflicts reported, %d file conflicts kept both, %d resolutions, %d failed syncs "
         "retried, %ld s\n",
         g_transport.name.c_str(), g_rounds, WIKIS, WRITERS, t.writes, t.saves, t.syncs,
         merges.c_str(), t.conflicts, t.file_conflicts, t.resolutions, t.failures,
         (long)(time(nullptr) - start));
  return g_failures ? 1 : 0;
}
