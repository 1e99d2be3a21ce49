/*
 * Tests the autostart entry. SetAutoRun writes a desktop entry, named after its argument, into the
 * autostart folder of the user's config directory, and the entry runs this executable.
 * RemoveAutoRun deletes the entry. Exec values are quoted and escaped for desktop files. A name
 * that would leave the folder, or a config directory that cannot be used, makes SetAutoRun write
 * nothing.
 */
#include "RestartAutorun.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "IniFile.h"
#include "TavrinPath.h"
#include "support/TestSupport.h"

namespace {

TEST(RestartAutorunTest, ExecArgumentsAreQuotedForDesktopEntries) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"/opt/tavrin/bin/Tavrin", "\"/opt/tavrin/bin/Tavrin\""},
      {"/home/a b/Tavrin", "\"/home/a b/Tavrin\""},
      {"/x/$HOME/`id`", "\"/x/\\\\$HOME/\\\\`id\\\\`\""},
      {"/x/\"q\"", "\"/x/\\\\\"q\\\\\"\""},
      {"/x\\y", "\"/x\\\\\\\\y\""},
      {"/100%/T", "\"/100%%/T\""},
      {"/bad\nline", ""},
  };
  // Quoting puts a backslash before $, ` and ", then desktop-string escaping doubles every
  // backslash. One backslash in the path therefore becomes four, and each of $, ` and " gains two.
  // A % becomes %%, and a newline gives an empty result.
  for (const Case& c : cases) EXPECT_EQ(QuoteDesktopExecArgument(c.in), c.out) << c.in;
  EXPECT_EQ(EscapeDesktopString("/opt/a b/Tavrin"), "/opt/a b/Tavrin");
  EXPECT_EQ(EscapeDesktopString("/x\\y"), "/x\\\\y");
}

TEST(RestartAutorunTest, SetWritesAnEntryRunningThisProgramAndRemoveDeletesIt) {
  TTestDir dir;
  const std::string file = GetAutoRunFileName("ZentraAutoRun");
  EXPECT_EQ(file, dir.Path() + "home/.config/autostart/ZentraAutoRun.desktop");
  SetAutoRun("ZentraAutoRun");
  TIniFile entry;
  ASSERT_EQ(entry.LoadFromFile(file), TIniLoadResult::Loaded);
  EXPECT_EQ(entry.ReadString("Desktop Entry", "Type", ""), "Application");
  // Exec must hold exactly the quoted form of this executable's path.
  EXPECT_EQ(entry.ReadString("Desktop Entry", "Exec", ""), QuoteDesktopExecArgument(GetExePath()));
  EXPECT_NE(GetExePath(), "");
  // Desktops skip an entry whose TryExec names no program: after a purge
  // the entry left in the home folder starts nothing.
  EXPECT_EQ(entry.ReadString("Desktop Entry", "TryExec", ""), GetExePath());
  SetAutoRun("ZentraAutoRun");  // rewriting is fine
  EXPECT_TRUE(FileExists(file));
  RemoveAutoRun("ZentraAutoRun");
  EXPECT_FALSE(FileExists(file));
  // Removing an entry that is not there does nothing.
  RemoveAutoRun("ZentraAutoRun");  // nothing to remove
}

TEST(RestartAutorunTest, FailuresAndBadNamesDoNothing) {
  TTestDir dir;
  // XDG_CONFIG_HOME is a file: no folder can be made below it.
  const std::string blocker = dir.Path() + "blocker";
  WriteFileText(blocker, "x");
  ::setenv("XDG_CONFIG_HOME", blocker.c_str(), 1);
  // The autostart folder cannot be made below a file, so nothing is created and the blocker file
  // keeps its content.
  SetAutoRun("ZentraAutoRun");
  EXPECT_FALSE(FileExists(blocker + "/autostart"));
  EXPECT_EQ(ReadFileText(blocker), "x");

  ::unsetenv("XDG_CONFIG_HOME");  // falls back to $HOME/.config
  // An empty name, "..", and names containing '/' are refused, so no file lands outside the
  // autostart folder and no bare ".desktop" is written.
  for (const char* bad : {"", "..", "../evil", "a/b"}) SetAutoRun(bad);
  EXPECT_FALSE(FileExists(dir.Path() + "home/evil.desktop"));
  EXPECT_FALSE(FileExists(dir.Path() + "home/.config/autostart/.desktop"));
  SetAutoRun("ZentraAutoRun");
  EXPECT_TRUE(FileExists(dir.Path() + "home/.config/autostart/ZentraAutoRun.desktop"));
}

}  // namespace
