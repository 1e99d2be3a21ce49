/*
 * Tests process listing and name matching. ListProcesses must include this test process with its
 * executable path. ProcessMatches compares a wanted name, ignoring case, against the full
 * executable path or its last component, and falls back to the short command name when the path is
 * empty. IsProcessRunning applies the same rules to the live list, and an empty name never
 * matches.
 */
#include "ProcessList.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "TavrinPath.h"

namespace {

std::string Upper(std::string s) {
  // Going through unsigned char keeps toupper defined for bytes above 127.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

TEST(ProcessListTest, ListsThisProcessWithItsProgram) {
  auto list = ListProcesses();
  auto self = std::find_if(list.begin(), list.end(), [](const TProcessInfo& p) { return p.pid == ::getpid(); });
  ASSERT_NE(self, list.end());
  EXPECT_EQ(self->exe, GetExePath());
  EXPECT_FALSE(self->comm.empty());
}

TEST(ProcessListTest, FindsTheTestItselfByNameOrPathIgnoringCase) {
  std::string path = GetExePath();
  std::string name = path.substr(path.rfind('/') + 1);
  EXPECT_TRUE(IsProcessRunning(name));
  EXPECT_TRUE(IsProcessRunning(Upper(name)));
  EXPECT_TRUE(IsProcessRunning(path));
  EXPECT_FALSE(IsProcessRunning("no-such-program-tavrin.exe"));
  EXPECT_FALSE(IsProcessRunning(""));
}

TEST(ProcessListTest, MatchRules) {
  struct TCase {
    TProcessInfo process;
    std::string name;
    bool match;
  };
  // A partial path, a missing or extra suffix, or a longer program name never matches. The name
  // must equal the whole path or the whole last component.
  const TCase cases[] = {
      {{1, "OUTLOOK.EXE", "/opt/office/OUTLOOK.EXE"}, "outlook.exe", true},
      {{1, "outlook", "/usr/bin/outlook"}, "Outlook", true},
      {{1, "outlook", "/usr/bin/outlook"}, "/USR/BIN/OUTLOOK", true},
      {{1, "outlook", "/usr/bin/outlook"}, "outlook.exe", false},
      {{1, "outlook", "/usr/bin/outlook"}, "bin/outlook", false},
      {{1, "outlookx", "/usr/bin/outlookx"}, "outlook", false},
      // exe not readable (another user's process): comm decides.
      {{1, "outlook.exe", ""}, "OUTLOOK.EXE", true},
      // comm keeps 15 characters of a longer name.
      {{1, "averyveryverylo", ""}, "averyveryverylongname", true},
      {{1, "averyveryverylo", ""}, "averyveryverylo", true},
      {{1, "short", ""}, "shorter", false},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(ProcessMatches(c.process, c.name), c.match) << c.process.exe << " / " << c.process.comm << " vs " << c.name;
}

}  // namespace
