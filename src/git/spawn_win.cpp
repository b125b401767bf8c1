// Windows process start. The command line and the environment are built in
// UTF-8 and converted to UTF-16 for CreateProcessW, so git receives the same
// bytes as on other platforms whatever the process's ANSI code page. git
// inherits exactly its three standard handles (PROC_THREAD_ATTRIBUTE_HANDLE_LIST).
#include <windows.h>

#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "frame/error.h"
#include "frame/utf16.h"
#include "git/quote.h"
#include "git/spawn.h"

// The name part of a wide "NAME=VALUE" entry as narrow "NAME=" for the
// variable checks. Characters outside ASCII become '?', which no variable we
// look for holds; a name too long for buf is none of ours either.
static bool narrow_name(const wchar_t *entry, char *buf, size_t cap) {
  // A leading '=' is part of the name ("=C:=C:\\wiki", the drive's directory).
  size_t i = entry[0] == L'=' ? 1 : 0;
  for (; entry[i] && entry[i] != L'='; i++) {
    if (i + 2 >= cap) return false;
    buf[i] = entry[i] < 0x80 ? (char)entry[i] : '?';
  }
  if (entry[0] == L'=') buf[0] = '=';
  buf[i] = '=';
  buf[i + 1] = '\0';
  return true;
}

// Appends the UTF-16 form of a UTF-8 entry, with its NUL, to block; as on
// the command line, a bad sequence becomes U+FFFD, so only memory can fail.
static bool append_wide(strbuf *block, const char *utf8) {
  wchar_t *w = utf8_to_wide_lossy(utf8);
  if (!w) return false;
  int rc = strbuf_append(block, w, (wcslen(w) + 1) * sizeof(wchar_t));
  free(w);
  return rc == 0;
}

// The caller's environment block less the variables kept from git and
// those the request sets, plus the library's profile (literal pathspecs,
// pinned settings) and the request's entries, as UTF-16; null when it cannot be made (git is then not started: with the
// host's block as it is, it could reach another repository or read a title
// as a wildcard).
static wchar_t *child_environment(const char *const *extra) {
  wchar_t *host = GetEnvironmentStringsW();
  if (!host) return nullptr;
  strbuf block = {};
  bool ok = true;
  for (const wchar_t *e = host; ok && *e; e += wcslen(e) + 1) {
    char name[256];
    if (narrow_name(e, name, sizeof name) &&
        (is_removed_var(name, true) || is_overridden_var(name, extra, true)))
      continue;
    ok = strbuf_append(&block, e, (wcslen(e) + 1) * sizeof(wchar_t)) == 0;
  }
  FreeEnvironmentStringsW(host);
  for (const char *const *p = g_git_profile_env; ok && *p; p++)
    if (!is_overridden_var(*p, extra, true)) ok = append_wide(&block, *p);
  for (const char *const *x = extra; ok && x && *x; x++) ok = append_wide(&block, *x);
  const wchar_t end = L'\0';
  ok = ok && strbuf_append(&block, &end, sizeof end) == 0;
  if (!ok) {
    strbuf_release(&block);
    return nullptr;
  }
  return reinterpret_cast<wchar_t *>(strbuf_detach(&block));
}

struct feed {
  HANDLE pipe;
  const char *data;
  size_t len;
};

// Writes standard input on its own thread while the caller reads the
// output, so a large input cannot deadlock against a full output pipe.
static DWORD WINAPI feed_thread(LPVOID arg) {
  feed *f = static_cast<feed *>(arg);
  size_t done = 0;
  while (done < f->len) {
    DWORD chunk = (DWORD)((f->len - done) > 65536 ? 65536 : (f->len - done));
    DWORD n = 0;
    if (!WriteFile(f->pipe, f->data + done, chunk, &n, nullptr) || n == 0) break;
    done += n;
  }
  CloseHandle(f->pipe);
  return 0;
}

spawn_settings g_spawn_settings = {SPAWN_DRAIN_GRACE_MS, SPAWN_RUN_LIMIT_MS, false};


// Reads what the pipe holds now, without waiting for more: the bytes
// counted at the start only, so a writer that never pauses cannot keep us
// here. Closes the pipe at its end. Whether anything was read.
static bool read_ready(HANDLE *pipe, strbuf *into) {
  DWORD avail = 0;
  if (!*pipe) return false;
  if (!PeekNamedPipe(*pipe, nullptr, 0, nullptr, &avail, nullptr)) {
    CloseHandle(*pipe);  // broken: every writer closed it and it is empty
    *pipe = nullptr;
    return false;
  }
  const bool any = avail > 0;
  char chunk[4096];
  while (avail > 0) {
    DWORD n = 0;
    if (!ReadFile(*pipe, chunk, avail < sizeof chunk ? avail : (DWORD)sizeof chunk, &n, nullptr) || !n)
      break;
    strbuf_append(into, chunk, n);
    avail -= n;
  }
  return any;
}

// A job that ends every process in it when its last handle closes: each git
// runs in one, so a kill at a bound ends git's whole tree (ssh, a remote
// helper, a hook and its children) and so does the host's own end, which
// closes the handle. Null when the system refuses one.
static HANDLE make_job(void) {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (!job) return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION info;
  ZeroMemory(&info, sizeof info);
  info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &info, sizeof info)) {
    CloseHandle(job);
    return nullptr;
  }
  return job;
}

// Closes the job of a git that ended by itself: what it left running (a
// hook's background job) was started to outlive it and is not killed, as
// on other systems where only a kill at a bound takes git's group.
static void release_job(HANDLE job) {
  if (!job) return;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION info;
  ZeroMemory(&info, sizeof info);
  SetInformationJobObject(job, JobObjectExtendedLimitInformation, &info, sizeof info);
  CloseHandle(job);
}

// Ends git and, through its job, all it started; without a job git alone.
static void kill_tree(HANDLE job, HANDLE process) {
  if (!job || !TerminateJobObject(job, SPAWN_STILL_ACTIVE)) TerminateProcess(process, SPAWN_STILL_ACTIVE);
  WaitForSingleObject(process, INFINITE);
}

// The pipes of one run. Every handle starts out not inheritable: the ends
// meant for git become inheritable only for the moment of its start, so
// that a process another thread starts meanwhile is unlikely to get one.
struct pipes {
  HANDLE in_rd, in_wr;    // git's standard input
  HANDLE out_rd, out_wr;  // its standard output (and error when joined)
  HANDLE err_rd, err_wr;  // its standard error when kept apart
};

static void close_if(HANDLE *h) {
  if (*h) CloseHandle(*h);
  *h = nullptr;
}

static void close_pipes(pipes *p) {
  close_if(&p->in_rd);
  close_if(&p->in_wr);
  close_if(&p->out_rd);
  close_if(&p->out_wr);
  close_if(&p->err_rd);
  close_if(&p->err_wr);
}

// 0 or the system's error code.
static DWORD make_pipes(pipes *p, bool split_err) {
  *p = {};
  if (!CreatePipe(&p->in_rd, &p->in_wr, nullptr, 0) || !CreatePipe(&p->out_rd, &p->out_wr, nullptr, 0) ||
      (split_err && !CreatePipe(&p->err_rd, &p->err_wr, nullptr, 0))) {
    DWORD e = GetLastError();
    close_pipes(p);
    return e ? e : ERROR_NOT_ENOUGH_MEMORY;
  }
  return 0;
}

// Puts the suspended git into *job and lets it run. A system that refuses
// (a host in a job that allows none inside, before Windows 8) gets git
// without one, *job then null: git alone is ended at a bound, rather than
// no git ever started. 0 or the system's error code, git then ended.
static DWORD enter_job(HANDLE *job, PROCESS_INFORMATION *pi) {
  DWORD error = 0;
  if (*job && !AssignProcessToJobObject(*job, pi->hProcess)) {
    CloseHandle(*job);
    *job = nullptr;
  }
  if (ResumeThread(pi->hThread) == (DWORD)-1) error = GetLastError();
  if (!error) return 0;
  TerminateProcess(pi->hProcess, SPAWN_STILL_ACTIVE);
  WaitForSingleObject(pi->hProcess, INFINITE);
  CloseHandle(pi->hProcess);
  CloseHandle(pi->hThread);
  *pi = {};
  return error;
}

// Starts git with the child ends of p as its standard handles, and only
// those inherited, in job when there is one: git is made suspended and
// resumed only once in the job, so nothing it starts can escape it. 0 or
// the system's error code.
static DWORD start_git(wchar_t *cmd, wchar_t *env, pipes *p, HANDLE *job, PROCESS_INFORMATION *pi) {
  HANDLE handles[3] = {p->in_rd, p->out_wr, p->err_wr};
  const DWORD count = p->err_wr ? 3 : 2;

  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  auto *attrs = static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(malloc(size));
  if (!attrs) return ERROR_NOT_ENOUGH_MEMORY;
  if (!InitializeProcThreadAttributeList(attrs, 1, 0, &size)) {
    DWORD e = GetLastError();
    free(attrs);
    return e;
  }
  DWORD error = 0;
  if (!UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                 count * sizeof(HANDLE), nullptr, nullptr)) {
    error = GetLastError();
  } else {
    STARTUPINFOEXW si;
    ZeroMemory(&si, sizeof si);
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = p->in_rd;
    si.StartupInfo.hStdOutput = p->out_wr;
    si.StartupInfo.hStdError = p->err_wr ? p->err_wr : p->out_wr;
    si.lpAttributeList = attrs;
    for (DWORD i = 0; i < count; i++) SetHandleInformation(handles[i], HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    const DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
    if (CreateProcessW(nullptr, cmd, nullptr, nullptr, TRUE, flags | CREATE_SUSPENDED, env, nullptr,
                       &si.StartupInfo, pi)) {
      error = enter_job(job, pi);
    } else if (CreateProcessW(nullptr, cmd, nullptr, nullptr, TRUE, flags, env, nullptr,
                              &si.StartupInfo, pi)) {
      // A system that cannot start git suspended (wine, now and then, with
      // ERROR_INTERNAL_ERROR) runs it without a job rather than not at all.
      if (*job) CloseHandle(*job);
      *job = nullptr;
    } else {
      error = GetLastError();
    }
    for (DWORD i = 0; i < count; i++) SetHandleInformation(handles[i], HANDLE_FLAG_INHERIT, 0);
  }
  DeleteProcThreadAttributeList(attrs);
  free(attrs);
  return error;
}

// Waits up to wait_ms for a git not yet seen to exit, then
// takes its status and closes its job. Running at a bound, stopped early,
// or still running long after closing its output, git is ended with all it
// started, so none of them holds a repository lock or a connection behind
// our back. *lost when the status cannot be read: it must not pass for
// success.
static DWORD end_run(HANDLE job, HANDLE process, bool exited, DWORD wait_ms, bool *lost) {
  DWORD status = 0;
  if (!exited && WaitForSingleObject(process, wait_ms) != WAIT_OBJECT_0) {
    kill_tree(job, process);
    if (job) CloseHandle(job);
    return SPAWN_STILL_ACTIVE;
  }
  *lost = !GetExitCodeProcess(process, &status);
  release_job(job);
  return status;
}

static long long now_ms(void) { return (long long)GetTickCount64(); }

// Reads both outputs until git has exited and the grace after it has
// passed, or both have ended, as on other systems: once git is gone, all
// it wrote is in the pipes and is read at once, and a background child of
// a hook that keeps them open cannot hold the caller. Anonymous pipes offer
// no wait on their data, so they are looked at now and then, at once again
// while data flows. Returns false when git was still running at run_end.
static bool pump(pipes *p, strbuf *out, strbuf *err, HANDLE process, long long run_end,
                 const spawn_request *req, bool *exited, bool *stopped) {
  long long grace_end = 0;
  DWORD pause = 1;
  while (p->out_rd || p->err_rd) {
    bool got = read_ready(&p->out_rd, out);
    if (read_ready(&p->err_rd, err)) got = true;
    if (got && req->enough && !*exited && req->enough(req->enough_ctx, out->data, out->len)) {
      *stopped = true;
      return true;
    }
    pause = got ? 1 : (pause < 16 ? pause * 2 : pause);
    const long long now = now_ms();
    if (*exited) {
      if (now >= grace_end) break;
      if (!got) Sleep((DWORD)(grace_end - now < pause ? grace_end - now : pause));
      continue;
    }
    if (now >= run_end) return false;
    const DWORD wait = got ? 0 : (DWORD)(run_end - now < pause ? run_end - now : pause);
    if (WaitForSingleObject(process, wait) == WAIT_OBJECT_0) {
      *exited = true;
      read_ready(&p->out_rd, out);
      read_ready(&p->err_rd, err);
      grace_end = now_ms() + g_spawn_settings.grace_ms;
    }
  }
  return true;
}

spawn_result spawn_git(const spawn_request *req, strbuf *out, strbuf *err) {
  pipes p;
  DWORD e = make_pipes(&p, err != nullptr);
  if (e) return {SPAWN_PIPE_FAILED, -1, e};

  // Titles were checked to be UTF-8 already; an author or message that is
  // not reaches git with U+FFFD in place of the bad bytes.
  strbuf line = {};
  build_git_command_line(&line, req->root, req->args);
  wchar_t *cmd = line.data ? utf8_to_wide_lossy(line.data) : nullptr;
  strbuf_release(&line);
  wchar_t *env = child_environment(req->env);
  // Without a job (see enter_job) only git itself is ended at a bound.
  HANDLE job = make_job();
  PROCESS_INFORMATION pi;
  ZeroMemory(&pi, sizeof pi);
  DWORD start_error = cmd && env ? start_git(cmd, env, &p, &job, &pi) : ERROR_NOT_ENOUGH_MEMORY;
  if (start_error == ERROR_NOT_ENOUGH_MEMORY) note_out_of_memory();
  free(cmd);
  free(env);
  // Only git holds its ends now, so each pipe ends when git is done with it.
  close_if(&p.in_rd);
  close_if(&p.out_wr);
  close_if(&p.err_wr);
  if (start_error) {
    close_pipes(&p);
    if (job) CloseHandle(job);
    return {SPAWN_START_FAILED, -1, start_error};
  }

  // Input needs a thread beside this one's reading; without one git would
  // read a cut input, so it is ended and the run counts as not started.
  HANDLE feeder = nullptr;
  feed f = {p.in_wr, req->input, req->input_len};
  if (req->input && req->input_len) {
    feeder = CreateThread(nullptr, 0, feed_thread, &f, 0, nullptr);
    if (!feeder) {
      e = GetLastError();
      kill_tree(job, pi.hProcess);
      close_pipes(&p);
      if (job) CloseHandle(job);
      CloseHandle(pi.hProcess);
      CloseHandle(pi.hThread);
      return {SPAWN_START_FAILED, -1, e ? e : ERROR_NOT_ENOUGH_MEMORY};
    }
    p.in_wr = nullptr;  // the thread closes it
  }
  // Without input git reads an empty stream.
  close_if(&p.in_wr);

  const int limit = req->run_limit_ms > 0 && req->run_limit_ms < g_spawn_settings.run_limit_ms ? req->run_limit_ms
                                                                                 : g_spawn_settings.run_limit_ms;
  bool exited = false, stopped = false;
  const bool in_time = pump(&p, out, err, pi.hProcess, now_ms() + limit, req, &exited, &stopped);
  close_if(&p.out_rd);
  close_if(&p.err_rd);

  bool lost = false;
  DWORD status =
      end_run(job, pi.hProcess, exited, in_time && !stopped ? (DWORD)req->wait_ms : 0, &lost);
  if (feeder) {
    // git has ended, so its end of the input is closed and the write fails,
    // unless a child of a hook holds it (and then reads it or ends).
    WaitForSingleObject(feeder, INFINITE);
    CloseHandle(feeder);
  }
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  if (lost) return {SPAWN_STATUS_LOST, -1, 0};
  if (stopped) status = 0;
  return {SPAWN_RAN, (int)status, 0};
}

// Windows reads the status from the process handle: nothing to choose.

bool spawn_error_not_found(unsigned long error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

struct spawn_session {
  HANDLE job, process, thread;
  HANDLE in_wr, out_rd;
  DWORD pid;
};

spawn_session *spawn_session_start(const char *root, const char *const *args,
                                   unsigned long *error) {
  pipes p;
  DWORD e = make_pipes(&p, true);
  if (e) {
    *error = e;
    return nullptr;
  }
  strbuf line = {};
  build_git_command_line(&line, root, args);
  wchar_t *cmd = line.data ? utf8_to_wide_lossy(line.data) : nullptr;
  strbuf_release(&line);
  wchar_t *env = child_environment(nullptr);
  spawn_session *s = static_cast<spawn_session *>(calloc(1, sizeof *s));
  HANDLE job = make_job();
  PROCESS_INFORMATION pi;
  ZeroMemory(&pi, sizeof pi);
  e = cmd && env && s ? start_git(cmd, env, &p, &job, &pi) : ERROR_NOT_ENOUGH_MEMORY;
  if (e == ERROR_NOT_ENOUGH_MEMORY) note_out_of_memory();
  free(cmd);
  free(env);
  close_if(&p.in_rd);
  close_if(&p.out_wr);
  close_if(&p.err_wr);
  // Nobody reads its standard error: git's writes there fail and are
  // ignored, and never fill a pipe.
  close_if(&p.err_rd);
  if (e) {
    close_pipes(&p);
    if (job) CloseHandle(job);
    free(s);
    *error = e;
    return nullptr;
  }
  s->job = job;
  s->process = pi.hProcess;
  s->thread = pi.hThread;
  s->pid = pi.dwProcessId;
  s->in_wr = p.in_wr;
  s->out_rd = p.out_rd;
  return s;
}

// Requests are a line each, far below a pipe's buffer: the write does not
// wait on a git that stopped reading, and a git that stopped answering is
// caught by the read's bound.
bool spawn_session_write(spawn_session *s, const char *data, size_t len, int) {
  while (len) {
    DWORD n = 0;
    if (WaitForSingleObject(s->process, 0) == WAIT_OBJECT_0) return false;
    if (!WriteFile(s->in_wr, data, len > 65536 ? 65536 : (DWORD)len, &n, nullptr) || !n) return false;
    data += n;
    len -= n;
  }
  return true;
}

long spawn_session_read(spawn_session *s, char *buf, size_t cap, int ms) {
  const long long end = now_ms() + ms;
  DWORD pause = 0;
  for (;;) {
    DWORD avail = 0;
    if (!PeekNamedPipe(s->out_rd, nullptr, 0, nullptr, &avail, nullptr)) return 0;  // ended
    if (avail) {
      DWORD n = 0;
      if (!ReadFile(s->out_rd, buf, avail < cap ? avail : (DWORD)cap, &n, nullptr)) return -1;
      return (long)n;
    }
    const long long left = end - now_ms();
    if (left <= 0) return -1;
    pause = pause < 8 ? pause + 1 : pause;
    Sleep(left < pause ? (DWORD)left : pause);
  }
}

void spawn_session_end(spawn_session *s) {
  if (!s) return;
  close_if(&s->in_wr);
  close_if(&s->out_rd);
  kill_tree(s->job, s->process);
  if (s->job) CloseHandle(s->job);
  CloseHandle(s->process);
  CloseHandle(s->thread);
  free(s);
}

long spawn_session_pid(const spawn_session *s) { return s ? (long)s->pid : 0; }
