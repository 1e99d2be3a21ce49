/*
 * Checks TBalloonQueue, which shows balloons one at a time through an IBalloonShell and advances
 * on each Tick. A balloon raised into an empty queue is shown at once and stays for two ticks.
 * Each later balloon is shown when the one ahead is removed and stays for one tick. Count includes
 * the balloon on show, and Hold is the number of ticks the front balloon still stays before
 * removal.
 */
#include "BalloonQueue.h"

#include <gtest/gtest.h>

#include "LogFile.h"
#include "support/TestSupport.h"

namespace {

// Records each shown message; setting refuse makes the shell report failure.
class TRecordingShell : public IBalloonShell {
 public:
  bool ShowBalloon(const TBalloonTip& tip) override {
    if (refuse) return false;
    shown.push_back(tip.Message);
    return true;
  }
  bool refuse = false;
  std::vector<std::string> shown;
};

// Drives the queue by a script: "+X" raises balloon X, "." is one timer tick.
// After each step the balloons shown so far are compared.
TEST(BalloonQueueTest, TickRules) {
  struct TCase {
    const char* name;
    std::vector<std::string> steps;
    std::vector<std::string> shownAfter;  // joined shown list after each step
  };
  // For example, with A, B and C queued: tick 1 only lowers the hold, ticks 2 and 3 each remove
  // one balloon and show the next, and tick 4 empties the queue.
  const TCase cases[] = {
      {"single balloon stays two ticks, gone at the third",
       {"+A", ".", ".", "."},
       {"A", "A", "A", "A"}},
      {"two together: first two ticks, second one tick",
       {"+A", "+B", ".", ".", ".", "."},
       {"A", "A", "A", "AB", "AB", "AB"}},
      {"three queued advance one per tick after the first",
       {"+A", "+B", "+C", ".", ".", ".", "."},
       {"A", "A", "A", "A", "AB", "ABC", "ABC"}},
      {"a balloon raised after the queue emptied is shown at once",
       {"+A", ".", ".", "+B", ".", "."},
       {"A", "A", "A", "AB", "AB", "AB"}},
  };
  for (const TCase& c : cases) {
    TRecordingShell shell;
    TBalloonQueue queue(shell);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      if (c.steps[i] == ".")
        queue.Tick();
      else
        queue.ShowBalloonTip(c.steps[i].substr(1), "title", kBalloonIconInfo);
      std::string joined;
      for (auto& s : shell.shown) joined += s;
      EXPECT_EQ(joined, c.shownAfter[i]) << c.name << ", step " << i;
    }
  }
}

TEST(BalloonQueueTest, QueueLengthAndHoldFollowTheTicks) {
  TRecordingShell shell;
  TBalloonQueue queue(shell);
  queue.Tick();  // empty queue: nothing happens
  EXPECT_EQ(queue.Count(), 0u);
  queue.ShowBalloonTip("A", "t", 1);
  queue.ShowBalloonTip("B", "t", 1);
  EXPECT_EQ(queue.Count(), 2u);
  EXPECT_EQ(queue.Hold(), 1);
  queue.Tick();
  EXPECT_EQ(queue.Hold(), 0);
  EXPECT_EQ(queue.Count(), 2u);
  queue.Tick();
  EXPECT_EQ(queue.Count(), 1u);
  // Once the first balloon leaves, B is at the front.
  EXPECT_EQ(queue.Items().front().Message, "B");
  queue.Tick();
  EXPECT_EQ(queue.Count(), 0u);
}

TEST(BalloonQueueTest, RefusedBalloonIsLoggedAndDropped) {
  TTestDir dir;
  OpenLogAt(dir.Path() + "balloon.log");
  TRecordingShell shell;
  TBalloonQueue queue(shell);
  shell.refuse = true;
  queue.ShowBalloonTip("lost", "t", 1);
  // A refused balloon is neither queued nor held.
  EXPECT_EQ(queue.Count(), 0u);
  EXPECT_EQ(queue.Hold(), 0);
  shell.refuse = false;
  queue.ShowBalloonTip("next", "t", 1);
  EXPECT_EQ(shell.shown, std::vector<std::string>{"next"});
  // The log is closed before reading so its text is on disk.
  CloseLog();
  EXPECT_NE(ReadFileText(dir.Path() + "balloon.log").find("ShowBalloonTipW: "), std::string::npos);
}

TEST(BalloonQueueTest, ClearEmptiesTheQueueAndResetsTheHold) {
  TRecordingShell shell;
  TBalloonQueue queue(shell);
  queue.ShowBalloonTip("A", "t", 1);
  queue.ShowBalloonTip("B", "t", 1);
  queue.ClearBalloonTips();
  EXPECT_EQ(queue.Count(), 0u);
  EXPECT_EQ(queue.Hold(), 0);
  queue.ShowBalloonTip("C", "t", 1);
  // A stays in the shell's record; C is shown at once because the queue was emptied, and gets the
  // full hold of 1.
  EXPECT_EQ(shell.shown, (std::vector<std::string>{"A", "C"}));
  EXPECT_EQ(queue.Hold(), 1);
}

TEST(BalloonQueueTest, CutToCharsKeepsWholeCharacters) {
  // Counts UTF-8 characters, not bytes; text within the limit is returned whole.
  EXPECT_EQ(CutToChars("abcdef", 3), "abc");
  EXPECT_EQ(CutToChars("abc", 3), "abc");
  EXPECT_EQ(CutToChars("", 3), "");
  // Two-byte and three-byte characters count as one each.
  EXPECT_EQ(CutToChars("\xC3\xA9\xE4\xB8\xAD" "x", 2), "\xC3\xA9\xE4\xB8\xAD");
  std::string longTip(300, 'a');
  // An ASCII text shows by its byte length that kTrayTipMax allows 127 characters.
  EXPECT_EQ(CutToChars(longTip, kTrayTipMax).size(), 127u);
}

}  // namespace
