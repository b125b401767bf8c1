#include <gtest/gtest.h>

#include "git/git_check.h"

// What git --version may print, and what must not be taken for a version:
// only a line that starts "git version MAJOR.MINOR" is read.
TEST(GitVersion, ReadsMajorAndMinorOrNothing) {
  struct Case {
    const char *text;
    bool ok;
    int major, minor;
  } cases[] = {
      {"git version 2.39.5\n", true, 2, 39},
      {"git version 2.38", true, 2, 38},
      {"git version 2.43.0.windows.1\n", true, 2, 43},
      {"git version 2.30.2 (Apple Git-128)\n", true, 2, 30},
      {"git version 10.0.1", true, 10, 0},
      {"git version 2.99999999999999999999", true, 2, 100000},
      {"git version 2", false, 0, 0},
      {"git version 2.", false, 0, 0},
      {"git version .38", false, 0, 0},
      {"git version v2.38", false, 0, 0},
      {"Git version 2.38", false, 0, 0},
      {"git version", false, 0, 0},
      {"warning: something\ngit version 2.39.0\n", false, 0, 0},
      {"", false, 0, 0},
      {nullptr, false, 0, 0},
  };
  for (const Case &c : cases) {
    int major = -1, minor = -1;
    const bool ok = parse_git_version(c.text, &major, &minor);
    EXPECT_EQ(ok, c.ok) << (c.text ? c.text : "(null)");
    if (!ok || !c.ok) continue;
    EXPECT_EQ(major, c.major) << c.text;
    // A number past what an int holds is read as a large one, never wrapped.
    if (c.minor > 99999) {
      EXPECT_GE(minor, 99999) << c.text;
    } else {
      EXPECT_EQ(minor, c.minor) << c.text;
    }
  }
}
