/*
 * Implements the platform interface with POSIX calls: path queries, starting children with
 * posix_spawnp, capturing their output, running the user's editor through /bin/sh, a pager that
 * takes over standard output, temporary files, and PATH lookup. spawn_with is shared by the
 * capture, editor and pager paths, and wait_for turns each child's wait status into an exit code.
 * The pager's pid is kept in s_pager from start_pager until end_pager. end_pager has to run before
 * exit so the pager sees the end of its input and is waited for.
 */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform.h"

extern char **environ;

// POSIX does no newline translation on standard input, so there is nothing to change.
void stdin_binary() {}

bool is_directory(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string absolute_path(const std::string &path) {
  // With a null buffer realpath allocates the result, which is copied and freed.
  char *abs = realpath(path.c_str(), nullptr);
  if (!abs) return path;
  std::string out = abs;
  free(abs);
  return out;
}

bool stdout_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

static int wait_for(pid_t pid) {
  int status = 0;
  // A wait interrupted by a signal is retried; any other error gives -1.
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  // A child killed by a signal reports 128 plus the signal number, as shells do: SIGPIPE (13)
  // gives 141.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// Starts argv with stdin from in_fd and stdout to out_fd (-1: ours); the
// pid, or -1.
static pid_t spawn_with(const std::vector<std::string> &args, int in_fd, int out_fd, int close_fd) {
  std::vector<char *> argv;
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (in_fd >= 0) posix_spawn_file_actions_adddup2(&fa, in_fd, STDIN_FILENO);
  if (out_fd >= 0) posix_spawn_file_actions_adddup2(&fa, out_fd, STDOUT_FILENO);
  // close_fd is the pipe end the child must not hold. For the pager that is the write end: if the
  // pager kept it, it would never see end of input.
  if (close_fd >= 0) posix_spawn_file_actions_addclose(&fa, close_fd);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

int run_capture(const std::vector<std::string> &args, std::string *out) {
  out->clear();
  int fds[2];
  if (pipe(fds) != 0) return -1;
  // The child's stdin is /dev/null, so a program waiting for input cannot hang the capture.
  // O_CLOEXEC keeps this descriptor out of the child, while the dup2 onto fd 0 stays open there.
  const int null_in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const pid_t pid = spawn_with(args, null_in, fds[1], fds[0]);
  if (null_in >= 0) close(null_in);
  // The parent closes its write end so read returns 0 once the child exits.
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return -1;
  }
  char buf[4096];
  ssize_t n;
  // All output is read before waiting, so a child writing more than the pipe holds cannot block
  // forever.
  while ((n = read(fds[0], buf, sizeof buf)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    out->append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  return wait_for(pid);
}

int run_user_command(const std::string &command, const std::string &file) {
  // As git runs an editor: through the shell, the file as "$@".
  const pid_t pid = spawn_with({"/bin/sh", "-c", command + " \"$@\"", command, file}, -1, -1, -1);
  return pid < 0 ? -1 : wait_for(pid);
}

static pid_t s_pager = -1;

bool start_pager(const std::string &command) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  // Text already buffered is flushed before fd 1 is replaced, so it reaches the terminal in order
  // rather than the pager.
  fflush(stdout);
  const pid_t pid = spawn_with({"/bin/sh", "-c", command}, fds[0], -1, fds[1]);
  close(fds[0]);
  // On failure fd 1 is untouched, and the caller keeps writing to the terminal.
  if (pid < 0 || dup2(fds[1], STDOUT_FILENO) < 0) {
    close(fds[1]);
    return false;
  }
  // After dup2, fd 1 is the pipe's write end, so the separate copy is closed.
  close(fds[1]);
  s_pager = pid;
  return true;
}

void end_pager() {
  if (s_pager < 0) return;
  fflush(stdout);
  // Our copy of the pipe closed, so the pager sees the end of the text.
  const int null_out = open("/dev/null", O_WRONLY);
  if (null_out >= 0) {
    // Later writes go to /dev/null instead of a closed descriptor.
    dup2(null_out, STDOUT_FILENO);
    close(null_out);
  } else {
    close(STDOUT_FILENO);
  }
  // Waiting keeps the program, and the shell prompt, from returning while the pager is still
  // showing text.
  wait_for(s_pager);
  s_pager = -1;
}

std::string write_temp_file(const std::string &name, const std::string &bytes, std::string *error) {
  const char *tmp = getenv("TMPDIR");
  // For name "Home.md" the template is "/tmp/wikidb-XXXXXX-Home.md". The suffix length
  // name.size()+1 covers the dash, leaving exactly the six X's for mkstemps to replace.
  std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/wikidb-XXXXXX-" + name;
  std::vector<char> buf(path.begin(), path.end());
  buf.push_back('\0');
  const int fd = mkstemps(buf.data(), static_cast<int>(name.size() + 1));
  if (fd < 0) {
    *error = "cannot create a temporary file: " + std::string(strerror(errno));
    return "";
  }
  path = buf.data();
  size_t done = 0;
  // write may take only part of the bytes, so the loop continues from where it stopped.
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = "cannot write " + path + ": " + strerror(errno);
      close(fd);
      unlink(path.c_str());
      return "";
    }
    done += static_cast<size_t>(n);
  }
  close(fd);
  return path;
}

void remove_file(const std::string &path) { unlink(path.c_str()); }

void setenv_portable(const char *name, const char *value) { setenv(name, value, 1); }

bool on_path(const std::string &name) {
  const char *path = getenv("PATH");
  std::string dirs = path ? path : "";
  size_t pos = 0;
  // The <= visits a trailing empty element. Empty elements mean the current directory, so "/bin:"
  // checks /bin and then ".".
  while (pos <= dirs.size()) {
    size_t end = dirs.find(':', pos);
    if (end == std::string::npos) end = dirs.size();
    const std::string dir = end > pos ? dirs.substr(pos, end - pos) : ".";
    if (access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    pos = end + 1;
  }
  return false;
}
