/*
 * Runs git as a child process through posix_spawnp, with no shell, and collects its standard
 * output and error through one pipe. It can also feed standard input through a second, nonblocking
 * pipe in the same poll loop, so neither side stalls when the other's buffer fills. must_git wraps
 * bare_git and ends the program on a non-zero status. write_file_synced places a file durably, and
 * floor_settings sets git configuration through environment variables for as long as the object
 * lives.
 */
#include "bare_git.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

int bare_git(const std::string &root, const std::vector<std::string> &args, std::string *out,
             const std::string *input) {
  // argv holds pointers into root and args, which stay alive for the whole call, so posix_spawnp
  // sees valid strings.
  std::vector<const char *> argv = {"git", "--no-pager", "-C", root.c_str()};
  for (const std::string &a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);

  int out_fds[2], in_fds[2] = {-1, -1};
  // O_CLOEXEC keeps the parent's pipe ends out of git, so only the copies duplicated onto 0, 1 and
  // 2 survive exec; otherwise git would hold its own stdin writer and never see end of input.
  if (pipe2(out_fds, O_CLOEXEC) != 0) return -1;
  if (input && pipe2(in_fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (input)
    posix_spawn_file_actions_adddup2(&fa, in_fds[0], 0);
  else
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out_fds[1], 1);
  // Both streams share one pipe, so *out interleaves them in the order git writes them.
  posix_spawn_file_actions_adddup2(&fa, out_fds[1], 2);
  pid_t pid = -1;
  int err = posix_spawnp(&pid, "git", &fa, nullptr, const_cast<char *const *>(argv.data()), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent must drop its copy of the write end, or read would never return 0 after git exits.
  close(out_fds[1]);
  if (input) close(in_fds[0]);
  if (err) {
    close(out_fds[0]);
    if (input) close(in_fds[1]);
    return -1;
  }

  int in_fd = input ? in_fds[1] : -1;
  size_t written = 0;
  if (in_fd >= 0) {
    // Nonblocking, so a partial write returns at once and the loop goes back to draining git's
    // output.
    fcntl(in_fd, F_SETFL, O_NONBLOCK);
    if (input->empty()) {
      close(in_fd);
      in_fd = -1;
    }
  }
  char chunk[65536];
  for (;;) {
    pollfd fds[2] = {{out_fds[0], POLLIN, 0}, {in_fd, POLLOUT, 0}};
    // The count is 1 once stdin is closed, so only the output pipe is watched; the timeout is
    // infinite.
    if (poll(fds, in_fd >= 0 ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (in_fd >= 0 && fds[1].revents) {
      ssize_t n = write(in_fd, input->data() + written, input->size() - written);
      if (n > 0) written += (size_t)n;
      // A write error other than EAGAIN or EINTR stops the feeding; otherwise the fd closes once
      // everything is written. For example, 100,000 bytes taken as 65,536 then 34,464 reach
      // input->size() on the second write.
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input->size()) {
        close(in_fd);
        in_fd = -1;
      }
    }
    if (fds[0].revents) {
      ssize_t n = read(out_fds[0], chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      // 0 means every writer has closed, that is, git has exited; a read error also ends the loop.
      if (n <= 0) break;
      if (out) out->append(chunk, (size_t)n);
    }
  }
  if (in_fd >= 0) close(in_fd);
  close(out_fds[0]);
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  // For a signal the result is 128 plus its number, as shells report it; SIGPIPE (13) gives 141.
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

std::string must_git(const std::string &root, const std::vector<std::string> &args,
                     const std::string *input) {
  std::string out;
  int rc = bare_git(root, args, &out, input);
  if (rc != 0) {
    fprintf(stderr, "wikidb_bench: git");
    for (const std::string &a : args) fprintf(stderr, " %s", a.c_str());
    fprintf(stderr, " in %s failed (%d): %s\n", root.c_str(), rc, out.c_str());
    exit(1);
  }
  return out;
}

[[noreturn]] static void floor_failed(const std::string &what) {
  fprintf(stderr, "wikidb_bench: %s failed\n", what.c_str());
  exit(1);
}

void write_file_synced(const std::string &dir, const std::string &name, const std::string &text) {
  const std::string tmp = dir + "/.floor.tmp";
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  // fd < 0 short-circuits, so write and fsync never see -1; a short write counts as a failure.
  if (fd < 0 || write(fd, text.data(), text.size()) != (ssize_t)text.size() || fsync(fd) != 0)
    floor_failed("floor write " + tmp);
  close(fd);
  // The temporary file is in the same directory, so the rename stays on one filesystem and
  // replaces dir/name in one step.
  if (rename(tmp.c_str(), (dir + "/" + name).c_str()) != 0) floor_failed("floor rename");
  int d = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Syncing the directory makes the rename itself durable, not just the file's contents.
  if (d < 0 || fsync(d) != 0) floor_failed("floor directory sync");
  close(d);
}

floor_settings::floor_settings(bool durable) {
  // git reads only GIT_CONFIG_COUNT pairs, so with durable false only maintenance.auto=false
  // applies, and the two fsync pairs set below are ignored.
  setenv("GIT_CONFIG_COUNT", durable ? "3" : "1", 1);
  setenv("GIT_CONFIG_KEY_0", "maintenance.auto", 1);
  setenv("GIT_CONFIG_VALUE_0", "false", 1);
  setenv("GIT_CONFIG_KEY_1", "core.fsync", 1);
  setenv("GIT_CONFIG_VALUE_1", "committed,index", 1);
  setenv("GIT_CONFIG_KEY_2", "core.fsyncMethod", 1);
  setenv("GIT_CONFIG_VALUE_2", "fsync", 1);
}

floor_settings::~floor_settings() {
  // All seven variables are removed whatever durable was.
  for (const char *v : {"GIT_CONFIG_COUNT", "GIT_CONFIG_KEY_0", "GIT_CONFIG_VALUE_0", "GIT_CONFIG_KEY_1",
                        "GIT_CONFIG_VALUE_1", "GIT_CONFIG_KEY_2", "GIT_CONFIG_VALUE_2"})
    unsetenv(v);
}
