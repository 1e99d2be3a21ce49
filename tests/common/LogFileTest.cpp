/*
 * Tests the log writer. Each line carries a timestamp, a thread id padded to four digits and a
 * five-character level tag. OpenLogAt writes a banner; it appends to a small file but starts an
 * oversized one afresh, and CloseLog ends the file with blank lines. While no log is open, calls
 * write nothing and leave errno as it was. Lines from many threads are never split, and a link or
 * FIFO at the log path is never written through. The thread string list's add, get and remove
 * rules are checked as well.
 */
#include "LogFile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <thread>
#include <vector>

#include "support/TestSupport.h"

namespace {

// The banner OpenLogAt writes at the start of each session. Tests match it at the start of the
// file, or right after old content when the file is appended to.
const std::string kBanner =
    "(***********************************************************)\r\n"
    "(********************* Tavrin *********************)\r\n"
    "(***********************************************************)\r\n";

// Ids under four digits are zero-padded and longer ones are kept whole, so 7 gives <0007> and
// 123456 stays <123456>. INFO and WARN are padded with ~ to the width of ERROR.
TEST(LogFileTest, LineFormatPadsThreadIdAndTagsLevels) {
  struct Case {
    int level;
    int tid;
    const char* expected;
  } cases[] = {
      {LOG_INFO, 412, "2019-03-04 09:05:07 <0412> [INFO~]: x"},
      {LOG_WARN, 7, "2019-03-04 09:05:07 <0007> [WARN~]: x"},
      {LOG_ERROR, 123456, "2019-03-04 09:05:07 <123456> [ERROR]: x"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FormatLogLine(c.level, "x", c.tid, 2019, 3, 4, 9, 5, 7), c.expected);
}

TEST(LogFileTest, BannerTaggedLinesAndClosingBlankLines) {
  TTestDir dir;
  const std::string path = dir.Path() + "Tavrin.log";
  OpenLogAt(path);
  // LogThreadName logs an INFO line naming the thread and puts that name before >> on the thread's
  // later lines. The main thread has no name, so its lines read ">> boom".
  std::thread([] {
    LogThreadName("ContactSync");
    LogWarn("careful");
  }).join();
  // Error lines end with the current errno as GetLastError, so setting it first fixes the number:
  // 0, then 13. LogCheck logs its text as an error only when the condition is true, and it returns
  // the condition.
  errno = 0;
  LogError("boom");
  errno = 13;
  EXPECT_TRUE(LogCheck(true, "SyncContacts: account = nil"));
  EXPECT_FALSE(LogCheck(false, "not written"));
  CloseLog();

  std::string text = ReadFileText(path);
  ASSERT_EQ(text.rfind(kBanner, 0), 0u) << text;
  EXPECT_NE(text.find("[INFO~]: ContactSync>> I am ContactSync\r\n"), std::string::npos);
  EXPECT_NE(text.find("[WARN~]: ContactSync>> careful\r\n"), std::string::npos);
  EXPECT_NE(text.find("[ERROR]: >> boom (GetLastError: 0)\r\n"), std::string::npos);
  EXPECT_NE(text.find("[ERROR]: >> SyncContacts: account = nil (GetLastError: 13)\r\n"), std::string::npos);
  EXPECT_EQ(text.find("not written"), std::string::npos);
  // Closing writes three CRLF pairs, so the last six bytes are blank lines.
  EXPECT_EQ(text.substr(text.size() - 6), "\r\n\r\n\r\n");
}

TEST(LogFileTest, OversizedFileIsStartedAfresh) {
  TTestDir dir;
  const std::string path = dir.Path() + "Tavrin.log";
  // Six million bytes is enough for OpenLogAt to start the file afresh, so no x survives. The next
  // test shows that a small file is appended to instead.
  WriteFileText(path, std::string(6 * 1000 * 1000, 'x'));
  OpenLogAt(path);
  LogInfo("fresh");
  CloseLog();
  std::string text = ReadFileText(path);
  EXPECT_EQ(text.rfind(kBanner, 0), 0u);
  EXPECT_EQ(text.find('x'), std::string::npos);
  EXPECT_NE(text.find(">> fresh"), std::string::npos);
}

TEST(LogFileTest, SmallFileIsAppendedTo) {
  TTestDir dir;
  const std::string path = dir.Path() + "Tavrin.log";
  WriteFileText(path, "old line\r\n");
  OpenLogAt(path);
  CloseLog();
  EXPECT_EQ(ReadFileText(path).rfind("old line\r\n" + kBanner, 0), 0u);
}

// Eight threads write 200 lines each, and each line ends in 100 copies of the thread's own letter.
// A line whose last 100 characters are mixed shows that two writes interleaved, and exactly 1600
// lines must be found.
TEST(LogFileTest, LinesOfManyThreadsNeverInterleave) {
  TTestDir dir;
  const std::string path = dir.Path() + "Tavrin.log";
  OpenLogAt(path);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) LogInfo("thread " + std::to_string(t) + " line " + std::string(100, 'a' + t));
    });
  for (auto& th : threads) th.join();
  CloseLog();
  std::string text = ReadFileText(path);
  size_t lines = 0, pos = 0;
  // Each match runs from the marker to the next CRLF, and pos then moves to that CRLF for the next
  // search.
  while ((pos = text.find(">> thread ", pos)) != std::string::npos) {
    size_t end = text.find("\r\n", pos);
    std::string line = text.substr(pos, end - pos);
    char c = line[line.size() - 1];
    EXPECT_EQ(line.substr(line.size() - 100), std::string(100, c));
    ++lines;
    pos = end;
  }
  EXPECT_EQ(lines, 1600u);
}

TEST(LogFileTest, LoggingWithoutAnOpenLogWritesNothingAndKeepsWhatCallersSee) {
  TTestDir dir;
  const std::string path = dir.Path() + "Tavrin.log";
  OpenLogAt(path);
  LogInfo("before");
  CloseLog();
  const std::string closed = ReadFileText(path);
  // errno is set to a marker value to show that calls on a closed log do not change it, while
  // LogCheck still returns its condition.
  errno = 42;
  LogInfo("nowhere");
  LogWarn("nowhere");
  LogError("nowhere");
  EXPECT_EQ(errno, 42);
  EXPECT_TRUE(LogCheck(true, "nowhere"));
  EXPECT_FALSE(LogCheck(false, "nowhere"));
  EXPECT_EQ(errno, 42);
  // GetLog is empty once CloseLog has run, which is why the calls above reach no file.
  EXPECT_FALSE(GetLog());
  EXPECT_EQ(ReadFileText(path), closed);
  EXPECT_EQ(closed.find("nowhere"), std::string::npos);
}

// A symlink to an existing file, a dangling symlink and a FIFO are each planted at the log path in
// a fresh folder. After logging, the victim must exist exactly when it did before, with unchanged
// content.
TEST(LogFileTest, PlantedLinksAndPipesAreNeverWrittenThrough) {
  struct Case {
    const char* name;
    // Plants something at `log`, pointing at `victim` where it is a link.
    std::function<void(const std::string& log, const std::string& victim)> plant;
  } cases[] = {
      {"link to an existing file",
       [](const std::string& log, const std::string& victim) {
         WriteFileText(victim, "precious\n");
         ASSERT_EQ(::symlink(victim.c_str(), log.c_str()), 0);
       }},
      {"dangling link", [](const std::string& log, const std::string& victim) {
         ASSERT_EQ(::symlink(victim.c_str(), log.c_str()), 0);
       }},
      {"FIFO", [](const std::string& log, const std::string&) { ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TTestDir dir;
    const std::string log = dir.Path() + "Tavrin.log";
    const std::string victim = dir.Path() + "victim";
    c.plant(log, victim);
    const bool victimExisted = ::access(victim.c_str(), F_OK) == 0;
    const std::string before = victimExisted ? ReadFileText(victim) : "";
    OpenLogAt(log);  // returns: a FIFO without a reader must not block the program
    LogInfo("secret line");
    CloseLog();
    // For the dangling link this checks that logging did not create the target file.
    EXPECT_EQ(::access(victim.c_str(), F_OK) == 0, victimExisted);
    if (victimExisted) {
      EXPECT_EQ(ReadFileText(victim), before);
    }
  }
}

// Add returns false for a repeat. Get takes a zero-based index, returns false for -1 or for an
// index equal to Count, and then leaves the output untouched. Remove returns how many entries it
// dropped, 0 when the entry is absent. As<> gives null for an interface the object does not offer.
TEST(StringListImplTest, AddGetCountRemove) {
  TRefPtr<IThreadStringList> list(new TStringListImpl);
  EXPECT_TRUE(list->Add("a@x"));
  EXPECT_FALSE(list->Add("a@x"));
  EXPECT_TRUE(list->Add("b@x"));
  EXPECT_EQ(list->Count(), 2);
  std::string s = "untouched";
  EXPECT_FALSE(list->Get(2, s));
  EXPECT_FALSE(list->Get(-1, s));
  EXPECT_EQ(s, "untouched");
  ASSERT_TRUE(list->Get(1, s));
  EXPECT_EQ(s, "b@x");
  EXPECT_EQ(list->Remove("a@x"), 1);
  EXPECT_EQ(list->Remove("a@x"), 0);
  EXPECT_EQ(list->Count(), 1);
  EXPECT_TRUE(list.As<ILogFile>() == nullptr);
  EXPECT_TRUE(list.As<IInterface>() != nullptr);
}

}  // namespace
