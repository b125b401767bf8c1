#include "git/runner.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "frame/clock.h"
#include "frame/error.h"
#include "frame/strbuf.h"
#include "git/spawn.h"

int g_run_wait_limit_ms = 30000;


// What a thread's gits share, per thread: a handle is used by one thread
// at a time, and neither a writer's private index nor a deadline set by one
// sync may reach another handle's gits.
struct thread_git_context {
  char index_entry[1300];  // "GIT_INDEX_FILE=path", or empty
  long long deadline_ms;   // steady-clock end of the gits' time, or 0
  unsigned long deaths;
};
static thread_local thread_git_context t_ctx;

unsigned long run_git_deaths(void) { return t_ctx.deaths; }

void run_git_set_index_file(const char *path) {
  char *entry = t_ctx.index_entry;
  entry[0] = '\0';
  if (path && snprintf(entry, sizeof t_ctx.index_entry, "GIT_INDEX_FILE=%s", path) >=
                  (int)sizeof t_ctx.index_entry)
    entry[0] = '\0';
}

// The call's entries, plus the private index when one is set and the call
// names none; entries points into call->env or into slots.
static const char *const *call_env(const git_call *call, const char **slots, size_t cap) {
  if (!t_ctx.index_entry[0]) return call->env;
  size_t n = 0;
  for (; call->env && call->env[n]; n++) {
    if (strncmp(call->env[n], "GIT_INDEX_FILE=", 15) == 0) return call->env;
    if (n + 2 >= cap) return call->env;
    slots[n] = call->env[n];
  }
  slots[n++] = t_ctx.index_entry;
  slots[n] = nullptr;
  return slots;
}

void run_git_set_deadline_ms(long long end_ms) { t_ctx.deadline_ms = end_ms; }

long long run_git_now_ms(void) { return monotonic_ms(); }

// The run limit left before the deadline (at least 1 ms), or 0 for none.
static int run_limit_left(void) {
  if (!t_ctx.deadline_ms) return 0;
  long long left = t_ctx.deadline_ms - run_git_now_ms();
  if (left < 1) left = 1;
  return left > SPAWN_RUN_LIMIT_MS ? 0 : (int)left;
}

int run_git_call(const char *root, const git_call *call, git_output *res) {
  return run_git_bounded(root, call, nullptr, res);
}

int run_git_bounded(const char *root, const git_call *call, const git_bounds *bounds,
                    git_output *res) {
  *res = {};
  strbuf output = {}, errors = {};
  const unsigned long out_of_memory = out_of_memory_count();
  const char *slots[16];
  spawn_request req = {};
  req.root = root;
  req.args = call->args;
  req.input = call->input;
  req.input_len = call->input_len;
  req.env = call_env(call, slots, 16);
  req.wait_ms = g_run_wait_limit_ms;
  req.run_limit_ms = run_limit_left();
  if (bounds) {
    if (bounds->run_ms > 0 && (req.run_limit_ms == 0 || bounds->run_ms < req.run_limit_ms))
      req.run_limit_ms = bounds->run_ms;
    req.address_space = bounds->address_space;
    req.enough = bounds->enough;
    req.enough_ctx = bounds->enough_ctx;
  }
  spawn_result r = spawn_git(&req, &output, call->split_stderr ? &errors : nullptr);
  int rc = r.status;
  // git's own fatal exit is 128; above it, a signal (128 + N) or the kill
  // at the run limit.
  if (r.outcome == SPAWN_RAN && rc > 128) t_ctx.deaths++;
  if (r.outcome == SPAWN_PIPE_FAILED) {
    set_error("CreatePipe failed: %lu", r.error);
    rc = -1;
  } else if (r.outcome == SPAWN_START_FAILED) {
    set_error("CreateProcessA for git failed: %lu", r.error);
    rc = -1;
  } else if (r.outcome == SPAWN_STATUS_LOST) {
    // Without it a refusal (a hook saying no) would pass for success.
    set_error("Exit status of git was lost: the host reaps child processes it did not start "
              "or ignores SIGCHLD");
    rc = -1;
  } else if (out_of_memory_count() != out_of_memory) {
    // Part of the output could not be kept: a cut text must not pass for
    // what git printed.
    set_error("Out of memory reading git output");
    rc = -1;
  }
  if (rc == -1) {
    strbuf_release(&output);
    strbuf_release(&errors);
    return -1;
  }
  if (rc != 0) {
    const strbuf &said = errors.len ? errors : output;
    set_error("git command failed (exit code %lu): %s", (unsigned long)(unsigned)rc,
              said.data ? said.data : "");
  }
  res->out_len = output.len;
  res->out = strbuf_detach(&output);
  res->err_len = errors.len;
  res->err = strbuf_detach(&errors);
  return rc;
}

void git_output_release(git_output *res) {
  free(res->out);
  free(res->err);
  *res = {};
}

int run_git_call_out(const char *root, const git_call *call, char **out) {
  git_output res;
  int rc = run_git_call(root, call, &res);
  if (rc != -1 && out) {
    *out = res.out;
    res.out = nullptr;
  }
  git_output_release(&res);
  return rc;
}

int run_git_input(const char *root, const char *const *args, const char *input, size_t input_len,
                  char **out) {
  const git_call call = {args, input, input_len, nullptr, false};
  return run_git_call_out(root, &call, out);
}

int run_git(const char *root, const char *const *args, char **out) {
  return run_git_input(root, args, nullptr, 0, out);
}
