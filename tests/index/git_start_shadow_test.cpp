// Under AddressSanitizer: memory mapped after git was started holds no
// stale poison. The clone start runs the child's frame on a stack of its
// own that the sanitizer does not know; its redzones outlived the stack and
// SQLite's first memset into its -shm view mapped there was reported as a
// stack-buffer-underflow inside sqlite3WalFrames.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include "frame/strbuf.h"
#include "git/spawn.h"

#if defined(__SANITIZE_ADDRESS__)
#define SHADOW_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SHADOW_TEST_ASAN 1
#endif
#endif
#ifdef SHADOW_TEST_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace {

TEST(GitStartShadow, MemoryMappedAfterAStartIsClean) {
#ifndef SHADOW_TEST_ASAN
  GTEST_SKIP() << "only AddressSanitizer keeps shadow memory";
#else
  for (bool portable : {true, false}) {
    spawn_use_portable_start(portable);
    const char *args[] = {"version", nullptr};
    spawn_request req = {};
    req.root = ".";
    req.args = args;
    strbuf out = {}, err = {};
    const spawn_result r = spawn_git(&req, &out, &err);
    strbuf_release(&out);
    strbuf_release(&err);
    ASSERT_EQ(r.outcome, SPAWN_RAN);
    // The kernel hands the hole the start's stack left to the next maps of
    // its size or less: take several, as SQLite and thread stacks do.
    const size_t size = 32 * 1024;
    void *maps[64];
    for (void *&m : maps) {
      m = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      ASSERT_NE(m, MAP_FAILED);
      EXPECT_EQ(__asan_region_is_poisoned(m, size), nullptr) << (portable ? "portable" : "clone");
    }
    for (void *m : maps) munmap(m, size);
  }
  spawn_use_portable_start(false);
#endif
}

}  // namespace
