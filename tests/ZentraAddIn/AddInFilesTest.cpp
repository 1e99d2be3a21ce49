// The add-in's settings file and log file.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>

#include "AddInLogFile.h"
#include "AddInPath.h"
#include "ApplicationInfo.h"
#include "TavrinPath.h"
#include "support/TestSupport.h"

namespace {

// Paths are recomputed at SetUp and TearDown, so names derived from them are taken with this
// test's directory in place.
class AddInFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { RecomputePaths(); }
  void TearDown() override { RecomputePaths(); }
  TTestDir dir_;
};

TEST_F(AddInFilesTest, SettingsFileInTheDataFolder) {
  CApplicationInfo info;
  // Both derive from the test directory's appdata folder; the settings file lies in its Tavrin
  // folder.
  EXPECT_EQ(info.FileName(), dir_.Path() + "appdata/Tavrin/Tavrin_OutlookAddin.ini");
  EXPECT_EQ(GetAddInDataDir(), dir_.Path() + "appdata/Tavrin/");
}

TEST_F(AddInFilesTest, CommandBarPositionFromTheFile) {
  struct TCase {
    const char* name;
    const char* file;  // null: no file
    TCmdBarPos expected;
  };
  // Defaults are {1, 5, 0, 0, true}. Each key is read on its own: an empty or unparseable value
  // keeps its default, and "Top=1x" keeps 0, while a parseable one such as Left=-3 replaces it.
  const TCase cases[] = {
      {"no file", nullptr, {1, 5, 0, 0, true}},
      {"moved to the left edge", "[cmdbarpos]\nPosition=0\nRowindex=2\nTop=140\nLeft=0\nVisible=1\n", {0, 2, 140, 0, true}},
      {"hidden", "[cmdbarpos]\nVisible=0\n", {1, 5, 0, 0, false}},
      {"values that are not numbers", "[cmdbarpos]\nPosition=top\nRowindex=\nTop=1x\nLeft=-3\n", {1, 5, 0, -3, true}},
      {"other sections only", "[prompt]\nrecall=0\n", {1, 5, 0, 0, true}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    CApplicationInfo info(dir_.Path() + "addin.ini");
    // Every case reuses one file name, so it is removed first; with no file, reading gives the
    // defaults.
    std::remove(info.FileName().c_str());
    if (c.file) WriteFileText(info.FileName(), c.file);
    EXPECT_EQ(info.ReadCmdBarPos(), c.expected);
  }
}

TEST_F(AddInFilesTest, PositionAndPromptsSurviveANewSessionAndDeletingRestoresDefaults) {
  const std::string file = dir_.Path() + "addin.ini";
  {
    CApplicationInfo info(file);
    EXPECT_TRUE(info.ReadPrompt("recall"));
    EXPECT_TRUE(info.ReadPrompt("report"));
    ASSERT_TRUE(info.WriteCmdBarPos({0, 3, 80, 0, false}));
    ASSERT_TRUE(info.WritePrompt("report", false));
  }
  // A fresh object on the same file reads what the first wrote, so the values live in the file,
  // not in the object.
  CApplicationInfo next(file);
  EXPECT_EQ(next.ReadCmdBarPos(), (TCmdBarPos{0, 3, 80, 0, false}));
  EXPECT_FALSE(next.ReadPrompt("report"));
  EXPECT_TRUE(next.ReadPrompt("recall"));
  std::string text = ReadFileText(file);
  EXPECT_NE(text.find("Visible=0"), std::string::npos) << text;
  EXPECT_NE(text.find("report=0"), std::string::npos) << text;
  std::remove(file.c_str());
  // Once the file is gone, reading gives the value-initialised TCmdBarPos, which must equal the
  // no-file defaults above.
  EXPECT_EQ(next.ReadCmdBarPos(), TCmdBarPos{});
  // A file that cannot be written loses the value, nothing else.
  CApplicationInfo nowhere(dir_.Path() + "no-such-folder/addin.ini");
  // Writing fails because the folder is missing, and the next read still gives the default true.
  EXPECT_FALSE(nowhere.WritePrompt("recall", false));
  EXPECT_TRUE(nowhere.ReadPrompt("recall"));
}

// A line with its CRLF may hold at most 10239 characters: text of 10240 - head - 3 gives exactly
// 10239 and is written, one character more gives the overflow message. Levels 0, 1 and 2 give
// INFO~, WARN~ and ERROR; thread ids are zero-padded to four digits.
TEST_F(AddInFilesTest, LogLineFormatAndTheBufferLimit) {
  std::tm t{};
  t.tm_year = 2026 - 1900;
  // tm_mon counts from 0, so 11 prints as month 12.
  t.tm_mon = 11;
  t.tm_mday = 4;
  t.tm_hour = 9;
  t.tm_min = 5;
  t.tm_sec = 7;
  struct TCase {
    int level;
    int thread;
    std::string text;
    std::string expected;
  };
  const std::string head = "2026-12-04 09:05:07 <0042> [INFO~]: ";
  const TCase cases[] = {
      {0, 42, "CAddIn", "2026-12-04 09:05:07 <0042> [INFO~]: CAddIn\r\n"},
      {1, 7, "w", "2026-12-04 09:05:07 <0007> [WARN~]: w\r\n"},
      {2, 123456, "Outlook version: 15", "2026-12-04 09:05:07 <123456> [ERROR]: Outlook version: 15\r\n"},
      {0, 42, std::string(10240 - head.size() - 3, 'x'), head + std::string(10240 - head.size() - 3, 'x') + "\r\n"},
      {0, 42, std::string(10240 - head.size() - 2, 'x'), "No ENOUGH BUFFER!!!!!"},
      {0, 42, std::string(100000, 'x'), "No ENOUGH BUFFER!!!!!"},
  };
  for (const TCase& c : cases) EXPECT_EQ(FormatAddInLogLine(c.level, c.text, c.thread, t), c.expected) << c.text.size();
}

// Logs in a child process that then ends normally, as the mail program does.
void LogInChild(const std::string& text) {
  // Each call runs in its own child process, so every child writes one session to the same file
  // and the parent's logger is not involved.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    AddInLog(alInfo, text);
    AddInLogFailure("/build/src/ZentraAddIn/OlkExplorer.cpp", 120, 5);
    // std::exit runs exit handlers and static destructors; the end mark checked later is expected
    // from this normal exit.
    std::exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The parent reads the file only after the child has exited normally.
  ASSERT_TRUE(WIFEXITED(status));
}

TEST_F(AddInFilesTest, LogFileGetsABannerPerSessionEntriesAndAnEndMark) {
  LogInChild("CAddIn");
  LogInChild("second session");
  const std::string name = dir_.Path() + "temp/Tavrin/Tavrin_OutlookAddin.log";
  EXPECT_EQ(GetAddInLogFileName(), name);
  // Thread ids print with four or more digits.
  const std::string stamp = R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} <\d{4,}> )";
  // One session: the banner, the two entries, the end mark.
  auto session = [&](const std::string& text) {
    // The banner is matched literally by escaping its parentheses and asterisks; a session is the
    // banner, the info line, the error line, then three CRLFs as the end mark.
    return std::regex_replace(AddInLogBanner(), std::regex(R"([()*])"), R"(\$&)") + stamp + R"(\[INFO~\]: )" +
           text + "\r\n" + stamp + R"(\[ERROR\]: OlkExplorer\.cpp\(120\)FAILED!! GetLastError: 5)" + "\r\n" +
           "\r\n\r\n\r\n";
  };
  std::string text = ReadFileText(name);
  // regex_match requires the whole file to be exactly two sessions in order, so the second process
  // appends rather than replaces.
  EXPECT_TRUE(std::regex_match(text, std::regex(session("CAddIn") + session("second session")))) << text;
  // The banner opens with 59 asterisks in parentheses and a CRLF: 1 + 59 + 1 + 2 = 63 characters.
  EXPECT_EQ(AddInLogBanner().substr(0, 63), "(" + std::string(59, '*') + ")\r\n");
}

}  // namespace
