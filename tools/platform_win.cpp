/*
 * Supplies the Windows versions of the program's system helpers on the C runtime: stdin mode, path
 * checks, running commands with quoted arguments, a pager fed through stdout, and temporary files.
 * The two pager functions share static handles, so end_pager restores stdout only after a
 * successful start_pager and does nothing otherwise.
 */
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "platform.h"

void stdin_binary() { _setmode(_fileno(stdin), _O_BINARY); }

bool is_directory(const std::string &path) {
  struct _stat64 st;
  return _stat64(path.c_str(), &st) == 0 && (st.st_mode & _S_IFDIR) != 0;
}

std::string absolute_path(const std::string &path) {
  // With a null buffer _fullpath allocates the result, which is freed once copied; if it fails the
  // given path comes back unchanged.
  char *abs = _fullpath(nullptr, path.c_str(), 0);
  if (!abs) return path;
  std::string out = abs;
  free(abs);
  return out;
}

// The program's Windows side keeps to the C runtime: its command
// processor, pipes and temporary names.
#include <process.h>
#include <string.h>

bool stdout_is_terminal() { return _isatty(_fileno(stdout)) != 0; }

// Escapes inner quotes with a backslash inside the surrounding quotes, so a"b becomes "a\"b".
static std::string quoted(const std::string &arg) {
  std::string q = "\"";
  for (char c : arg) q += c == '"' ? std::string("\\\"") : std::string(1, c);
  return q + "\"";
}

int run_capture(const std::vector<std::string> &args, std::string *out) {
  out->clear();
  std::string line;
  for (const std::string &a : args) line += (line.empty() ? "" : " ") + quoted(a);
  // The quoted arguments, joined by spaces, run through the command processor; output is read in
  // binary mode, and the result is -1 if the command cannot start, else the _pclose status.
  FILE *p = _popen(line.c_str(), "rb");
  if (!p) return -1;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
  return _pclose(p);
}

int run_user_command(const std::string &command, const std::string &file) {
  return system((command + " " + quoted(file)).c_str());
}

static FILE *s_pager;
static int s_saved_stdout = -1;

bool start_pager(const std::string &command) {
  // Flushing first sends output already buffered to the terminal rather than into the pager.
  fflush(stdout);
  s_pager = _popen(command.c_str(), "w");
  if (!s_pager) return false;
  s_saved_stdout = _dup(_fileno(stdout));
  _dup2(_fileno(s_pager), _fileno(stdout));
  return true;
}

void end_pager() {
  if (!s_pager) return;
  fflush(stdout);
  // Restoring stdout before _pclose drops the duplicate write end of the pipe, so the pager sees
  // end of input before it is waited for.
  _dup2(s_saved_stdout, _fileno(stdout));
  _close(s_saved_stdout);
  _pclose(s_pager);
  s_pager = nullptr;
}

std::string write_temp_file(const std::string &name, const std::string &bytes, std::string *error) {
  const char *tmp = getenv("TEMP");
  char unique[32];
  snprintf(unique, sizeof unique, "%d", _getpid());
  std::string path = std::string(tmp ? tmp : ".") + "\\wikidb-" + unique + "-" + name;
  // The x flag makes fopen fail if the file already exists; the name joins TEMP (or the current
  // directory), the process id and the given name.
  FILE *f = fopen(path.c_str(), "wbx");
  if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
    if (f) fclose(f);
    *error = "cannot write the temporary file " + path;
    return "";
  }
  fclose(f);
  return path;
}

void remove_file(const std::string &path) { _unlink(path.c_str()); }

void setenv_portable(const char *name, const char *value) { _putenv_s(name, value); }

// No pager is assumed on Windows: only one the user names is run.
bool on_path(const std::string &) { return false; }
