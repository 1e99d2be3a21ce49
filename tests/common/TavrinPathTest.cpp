/*
 * Checks how the program picks its temporary folder and its home folder from the environment. For
 * each case, the first test makes a shared, sticky, world-writable folder named by TEMP and
 * prepares a Tavrin entry inside it. It then recomputes the paths and expects the folder in use to
 * be a real directory owned by the effective user with mode 0700. A note is expected, and must
 * reach the log in that folder, whenever the prepared entry was refused or its mode tightened. The
 * second test expects an empty or unset HOME to fall back to the password database entry.
 */
#include "TavrinPath.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include "LogFile.h"
#include "support/TestSupport.h"

namespace {

// Returns only the permission bits of the path itself, not of a link's target, or 0 when lstat
// fails, so a missing folder never compares equal to 0700.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(TavrinPathTest, TemporaryFolderIsUsedOnlyWhenItIsOursAndPrivate) {
  struct Case {
    const char* name;
    // Prepares "<temp>/Tavrin" before the paths are computed.
    std::function<void(const std::string& tavrin, const std::string& elsewhere)> prepare;
    bool keptName;  // the folder named by TEMP is used
    bool noted;     // the log says what happened
  } cases[] = {
      {"fresh", [](const std::string&, const std::string&) {}, true, false},
      {"ours and 0700", [](const std::string& t, const std::string&) { ASSERT_EQ(::mkdir(t.c_str(), 0700), 0); },
       true, false},
      {"ours but open to others",
       [](const std::string& t, const std::string&) {
         ASSERT_EQ(::mkdir(t.c_str(), 0700), 0);
         // mkdir's mode is reduced by the umask, so chmod sets 0777 explicitly; the name is then
         // kept, its mode must end up 0700, and a note is expected.
         ASSERT_EQ(::chmod(t.c_str(), 0777), 0);
       },
       true, true},
      {"a link to another folder",
       [](const std::string& t, const std::string& elsewhere) {
         ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
         ASSERT_EQ(::symlink(elsewhere.c_str(), t.c_str()), 0);
       },
       false, true},
      {"a plain file", [](const std::string& t, const std::string&) { WriteFileText(t, "x"); }, false, true},
      {"another user's folder",
       [](const std::string& t, const std::string&) {
         ASSERT_EQ(::mkdir(t.c_str(), 0700), 0);
         // Only root may chown; for any other user the folder stays ours, so the case expects the
         // name kept and no note, while as root it is handed to another uid and must be refused.
         if (::geteuid() == 0) {
           ASSERT_EQ(::chown(t.c_str(), 65534, 65534), 0);
         }
       },
       ::geteuid() != 0, ::geteuid() == 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TTestDir dir;
    const std::string temp = dir.Path() + "shared/";
    // 01777 imitates a shared temporary folder: writable by everyone, with the sticky bit set.
    ASSERT_EQ(::mkdir(temp.c_str(), 01777), 0);
    const std::string elsewhere = dir.Path() + "elsewhere";
    c.prepare(temp + "Tavrin", elsewhere);
    ::setenv("TEMP", temp.c_str(), 1);
    RecomputePaths();
    const std::string used = GetTempDir();
    if (c.keptName) {
      EXPECT_EQ(used, temp + "Tavrin/");
    } else {
      // A refused entry gives a sibling folder whose name starts with "Tavrin-"; rfind at position
      // 0 is a prefix test.
      ASSERT_EQ(used.rfind(temp + "Tavrin-", 0), 0u) << used;
    }
    struct stat st {};
    // The trailing slash is dropped so that lstat examines the entry itself rather than following
    // a link.
    ASSERT_EQ(::lstat(used.substr(0, used.size() - 1).c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(ModeOf(used.substr(0, used.size() - 1)), 0700u);
    EXPECT_EQ(GetTempDirNote().empty(), !c.noted);
    // The note reaches the log, which lives in the folder actually used.
    OpenLog();
    CloseLog();
    const std::string log = ReadFileText(used + "Tavrin.log");
    if (c.noted) {
      EXPECT_NE(log.find("[WARN~]: >> temporary folder " + temp + "Tavrin/"), std::string::npos) << log;
    }
    // Nothing was written into what TEMP named when it was not ours.
    if (!c.keptName) {
      EXPECT_FALSE(FileExists(temp + "Tavrin/Tavrin.log"));
    }
  }
}

TEST(TavrinPathTest, EmptyHomeMeansTheHomeOfThePasswordDatabase) {
  TTestDir dir;
  const struct passwd* pw = ::getpwuid(::geteuid());
  ASSERT_NE(pw, nullptr);
  struct Case {
    const char* home;  // nullptr: unset
    std::string expected;
  } cases[] = {
      {"", pw->pw_dir},
      {nullptr, pw->pw_dir},
      {"/srv/somewhere", "/srv/somewhere"},
  };
  for (const Case& c : cases) {
    if (c.home)
      ::setenv("HOME", c.home, 1);
    else
      ::unsetenv("HOME");
    EXPECT_EQ(GetHomeDir(), c.expected);
    // Even with HOME empty or unset, the result must not be /tmp.
    EXPECT_NE(GetHomeDir(), "/tmp");
  }
}

}  // namespace
