// The bridges' byte-level parsers, fed whole, split at every byte and byte
// by byte; the listing caches of the POP3 bridge.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BridgeParsers.h"
#include "SmtpCommands.h"
#include "EsmtpBridgeThread.h"
#include "Pop3BridgeThread.h"
#include "ZKPop3MailInfoManager.h"

namespace {

// Feeds `input` in pieces cut at `cuts` and collects lines until the input
// is used up; the last result is kNeedMore or kTooLong.
TLineAssembler::TResult Assemble(const std::string& input, const std::vector<size_t>& cuts,
                                 std::vector<std::string>& lines, size_t maxLength = kMaxBridgeLineLength) {
  // The assembler takes the caller's limit, so the too-long cases can use a limit of 8 while the
  // others use kMaxBridgeLineLength.
  TLineAssembler assembler(maxLength);
  size_t from = 0;
  TLineAssembler::TResult result = TLineAssembler::kNeedMore;
  // Appending input.size() to the cut positions makes the last piece run to the end: with cuts {3,
  // 5} on a 9-byte input, the pieces fed are [0,3), [3,5) and [5,9).
  std::vector<size_t> ends = cuts;
  ends.push_back(input.size());
  for (size_t end : ends) {
    assembler.Feed(input.data() + from, end - from);
    from = end;
    // After each piece, every complete line is drained, so a line comes out as soon as its end
    // arrives rather than only once the whole input is in.
    std::string line;
    while ((result = assembler.Next(line)) == TLineAssembler::kLine) lines.push_back(line);
    // Returning at the first kTooLong keeps the failure for the caller, along with the lines taken
    // before it, instead of a later kNeedMore from further pieces.
    if (result == TLineAssembler::kTooLong) return result;
  }
  // Once every piece is fed, result holds the last value Next returned: kNeedMore unless a line
  // ran over the limit.
  return result;
}

// Builds every way the tests cut an input: no cut, one cut at each inner position, and cuts
// between all bytes. For length 3 this gives {}, {1}, {2} and {1, 2}.
std::vector<std::vector<size_t>> Splits(size_t length) {
  // The empty cut list means the input is fed whole.
  std::vector<std::vector<size_t>> splits{{}};
  for (size_t i = 1; i < length; ++i) splits.push_back({i});
  std::vector<size_t> every;
  // A cut at every inner position feeds the input byte by byte; for length 0 or 1 this list is
  // empty again.
  for (size_t i = 1; i < length; ++i) every.push_back(i);
  splits.push_back(every);
  return splits;
}

TEST(LineAssemblerTest, LinesComeOutTheSameHoweverTheInputIsSplit) {
  struct TCase {
    std::string input;
    std::vector<std::string> lines;
    // leftOver is the number of bytes still buffered once every line is taken; in the "no end"
    // case that is 6.
    size_t leftOver;
  } cases[] = {
      {"USER a\r\nPASS b\r\n", {"USER a", "PASS b"}, 0},
      {"bare\nlf\n", {"bare", "lf"}, 0},
      {"\r\n\n", {"", ""}, 0},
      {"cr\rinside\r\n", {"cr\rinside"}, 0},
      {"two cr\r\r\n", {"two cr\r"}, 0},
      {"partial\r\nno end", {"partial"}, 6},
      {".\r\n", {"."}, 0},
  };
  // Each case must give the same lines for every split, so a line end, including a CR LF pair, may
  // fall across two pieces.
  for (const TCase& c : cases) {
    for (const auto& cuts : Splits(c.input.size())) {
      std::vector<std::string> lines;
      EXPECT_EQ(Assemble(c.input, cuts, lines), TLineAssembler::kNeedMore) << c.input;
      EXPECT_EQ(lines, c.lines) << c.input << " cut into " << cuts.size() + 1;
    }
    // A second pass on the whole input checks Buffered, which Assemble does not report.
    TLineAssembler assembler;
    assembler.Feed(c.input.data(), c.input.size());
    std::string line;
    // The loop body is empty: the lines are only drained so that the remaining buffer can be
    // checked.
    while (assembler.Next(line) == TLineAssembler::kLine) {
    }
    EXPECT_EQ(assembler.Buffered(), c.leftOver) << c.input;
  }
}

// With a limit of 8, an 8-byte line passes and a 9-byte line fails, whether or not its line end
// has arrived, so a line with no end cannot grow the buffer without bound.
TEST(LineAssemblerTest, ALineLongerThanTheLimitFailsInsteadOfGrowing) {
  struct TCase {
    std::string input;
    TLineAssembler::TResult result;
    // linesBefore counts the good lines returned before the failure; in the last case "ok" comes
    // out first.
    size_t linesBefore;
  } cases[] = {
      {"12345678\r\n", TLineAssembler::kNeedMore, 1},        // exactly the limit
      {"123456789\r\n", TLineAssembler::kTooLong, 0},        // one over, line end present
      {"123456789", TLineAssembler::kTooLong, 0},            // one over, no line end yet
      {"ok\r\n1234567890123", TLineAssembler::kTooLong, 1},  // after a good line
  };
  for (const TCase& c : cases) {
    for (const auto& cuts : Splits(c.input.size())) {
      std::vector<std::string> lines;
      // Assemble stops at kTooLong, so each case shows the same result and line count however it
      // is split.
      EXPECT_EQ(Assemble(c.input, cuts, lines, 8), c.result) << c.input;
      EXPECT_EQ(lines.size(), c.linesBefore) << c.input;
    }
  }
}

// After a status line, the bytes behind it are handed out raw by TakeBuffered, which returns at
// most the requested count: 3 of the 5 first, then the 2 left.
TEST(LineAssemblerTest, BufferedBytesAfterALineAreHandedOutAsData) {
  TLineAssembler assembler;
  std::string input = "+OK 5\r\nABCDE";
  assembler.Feed(input.data(), input.size());
  std::string line;
  ASSERT_EQ(assembler.Next(line), TLineAssembler::kLine);
  char out[8];
  ASSERT_EQ(assembler.TakeBuffered(out, 3), 3u);
  EXPECT_EQ(std::string(out, 3), "ABC");
  // Asking for 8 when only 2 remain returns 2, and the buffer is then empty.
  ASSERT_EQ(assembler.TakeBuffered(out, 8), 2u);
  EXPECT_EQ(std::string(out, 2), "DE");
  EXPECT_EQ(assembler.Buffered(), 0u);
}

// Feeds `input` in pieces cut at `cuts`, taking the body after each piece
// until it is complete.
TLineAssembler::TResult TakeBody(const std::string& input, const std::vector<size_t>& cuts, bool unstuff,
                                 std::string& body, size_t& leftOver, size_t maxLength = kMaxBridgeLineLength) {
  // The limit applies to body lines as well as command lines, which is why the too-long body cases
  // pass 8 here.
  TLineAssembler assembler(maxLength);
  size_t from = 0;
  std::vector<size_t> ends = cuts;
  ends.push_back(input.size());
  // result starts as kNeedMore so that the first piece is always offered to TakeDotTerminated.
  TLineAssembler::TResult result = TLineAssembler::kNeedMore;
  for (size_t end : ends) {
    assembler.Feed(input.data() + from, end - from);
    from = end;
    // After the end (or a failure) the rest is only buffered.
    if (result == TLineAssembler::kNeedMore) result = assembler.TakeDotTerminated(body, unstuff);
  }
  // Reports what stays buffered: the bytes after the terminating line, or the partial line when no
  // end came.
  leftOver = assembler.Buffered();
  return result;
}

TEST(LineAssemblerTest, DotTerminatedBodiesComeOutWholeHoweverTheInputIsSplit) {
  struct TCase {
    std::string input;
    bool unstuff;
    TLineAssembler::TResult result;
    std::string body;
    // leftOver is what remains after the terminating dot line, such as the 10 bytes of "+OK
    // next\r\n" in the case after the end.
    size_t leftOver;
  } cases[] = {
      {"a\r\nb\r\n.\r\n", false, TLineAssembler::kLine, "a\r\nb\r\n.\r\n", 0},
      {".\r\n", false, TLineAssembler::kLine, ".\r\n", 0},
      // Stuffed lines pass unchanged, or lose one dot when un-stuffing;
      // "..": a stuffed "." line, not the end.
      {"..a\r\n..\r\n...\r\n.\r\n", false, TLineAssembler::kLine, "..a\r\n..\r\n...\r\n.\r\n", 0},
      {"..a\r\n..\r\n...\r\n.\r\n", true, TLineAssembler::kLine, ".a\r\n.\r\n..\r\n.\r\n", 0},
      {".a\r\n.\r\n", true, TLineAssembler::kLine, ".a\r\n.\r\n", 0},  // one dot stays
      // Bare LF line ends leave with CR LF; a CR inside a line stays.
      {"bare\nlf\r\n.\n", false, TLineAssembler::kLine, "bare\r\nlf\r\n.\r\n", 0},
      {"cr\rin\r\n\r\n\n.\r\n", false, TLineAssembler::kLine, "cr\rin\r\n\r\n\r\n.\r\n", 0},
      // What follows the end stays buffered for the next command.
      {"x\r\n.\r\n+OK next\r\n", false, TLineAssembler::kLine, "x\r\n.\r\n", 10},
      // No end yet: whole lines are out, the partial line stays.
      {"x\r\ny\r\npart", false, TLineAssembler::kNeedMore, "x\r\ny\r\n", 4},
      {"x\r\n. \r\n", false, TLineAssembler::kNeedMore, "x\r\n. \r\n", 0},
  };
  // The same body string goes to every TakeDotTerminated call, and the expected text must result
  // for any split, so each call adds the whole lines it finds to what earlier calls gave.
  for (const TCase& c : cases) {
    for (const auto& cuts : Splits(c.input.size())) {
      std::string body;
      size_t leftOver = 0;
      // Neither the result nor the body nor the left-over count may depend on where the input was
      // cut, including cuts between a CR and its LF or right after a line-start dot.
      EXPECT_EQ(TakeBody(c.input, cuts, c.unstuff, body, leftOver), c.result) << c.input;
      EXPECT_EQ(body, c.body) << c.input << " cut into " << cuts.size() + 1;
      EXPECT_EQ(leftOver, c.leftOver) << c.input;
    }
  }
}

// With a limit of 8, an 8-byte body line passes and a 9-byte one fails. A CR right after 8 bytes
// stays pending, because it may begin the line end, so the result there is kNeedMore, not
// kTooLong.
TEST(LineAssemblerTest, ABodyLineLongerThanTheLimitFails) {
  struct TCase {
    std::string input;
    TLineAssembler::TResult result;
  } cases[] = {
      {"12345678\r\n.\r\n", TLineAssembler::kLine},       // exactly the limit
      {"ok\r\n123456789\r\n.\r\n", TLineAssembler::kTooLong},  // one over, line end present
      {"ok\r\n123456789", TLineAssembler::kTooLong},          // one over, no line end yet
      {"ok\r\n12345678\r", TLineAssembler::kNeedMore},       // the CR may begin the line end
  };
  for (const TCase& c : cases) {
    for (const auto& cuts : Splits(c.input.size())) {
      std::string body;
      size_t leftOver = 0;
      // Un-stuffing is off here, so only the line length decides the outcome.
      EXPECT_EQ(TakeBody(c.input, cuts, false, body, leftOver, 8), c.result) << c.input;
    }
  }
}

TEST(LineAssemblerTest, LinesAndBodiesMixOnOneConnection) {
  // A status line, a body, the next status line: as the POP3 bridge reads them.
  std::string input = "+OK 2 octets\r\nhi\r\n..x\r\n.\r\n+OK bye\r\n";
  for (const auto& cuts : Splits(input.size())) {
    TLineAssembler assembler;
    size_t from = 0;
    std::vector<size_t> ends = cuts;
    ends.push_back(input.size());
    std::vector<std::string> seen;
    std::string line, body;
    // phase 0 waits for the status line, 1 for the body, 2 for the last line, and 3 means all
    // three are in.
    int phase = 0;  // 0 status, 1 body, 2 last line
    for (size_t end : ends) {
      assembler.Feed(input.data() + from, end - from);
      from = end;
      // The loop repeats while a step made progress, because one piece may hold the status line,
      // the body and the last line together. Stopping after one step would leave the rest
      // buffered, and no further Feed follows the final piece.
      for (bool progress = true; progress && phase < 3;) {
        progress = false;
        if (phase == 1) {
          // The comma operator moves to phase 2 and records progress in one statement.
          if (assembler.TakeDotTerminated(body, false) == TLineAssembler::kLine) phase = 2, progress = true;
        } else if (assembler.Next(line) == TLineAssembler::kLine) {
          seen.push_back(line);
          // Taking a line moves phase from 0 to 1, or from 2 to 3, which ends the loop.
          ++phase;
          progress = true;
        }
      }
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"+OK 2 octets", "+OK bye"}));
    // The body keeps its stuffed "..x" line and the terminating dot, because un-stuffing is off.
    EXPECT_EQ(body, "hi\r\n..x\r\n.\r\n");
  }
}

// The stuffer remembers line starts across Stuff calls: a dot is doubled when it opens the stream
// or follows an LF, even when that LF came in an earlier piece. A dot inside a line, as in "a." or
// "d.e", is left alone.
TEST(DotStufferTest, DotsAtLineStartsAreDoubledAcrossPieces) {
  struct TCase {
    std::string input, stuffed;
  } cases[] = {
      {".first", "..first"},
      {"a\r\n.b\r\n..c\r\nd.e\r\n", "a\r\n..b\r\n...c\r\nd.e\r\n"},
      {"x\n.\n", "x\n..\n"},
      {"\n\n..\n.", "\n\n...\n.."},
      {"...", "...."},
      {"a.\nb\n.", "a.\nb\n.."},
      {"no dots\r\n", "no dots\r\n"},
      {"", ""},
  };
  for (const TCase& c : cases) {
    for (const auto& cuts : Splits(c.input.size())) {
      // Each split gets a fresh stuffer, so its state starts at the beginning of the stream, where
      // a leading dot counts as a line start.
      TDotStuffer stuffer;
      std::string out;
      size_t from = 0;
      std::vector<size_t> ends = cuts;
      ends.push_back(c.input.size());
      for (size_t end : ends) {
        stuffer.Stuff(c.input.data() + from, end - from, out);
        from = end;
      }
      EXPECT_EQ(out, c.stuffed) << c.input;
    }
  }
}

// SplitCommand upper-cases the verb and trims the spaces around both parts; spaces inside the
// argument, as in "1 10", stay.
TEST(CommandParsersTest, SplitCommandTable) {
  struct TCase {
    std::string line, verb, argument;
  } cases[] = {
      {"user demo@zentra.example", "USER", "demo@zentra.example"},
      {"  list  ", "LIST", ""},
      {"RETR   3  ", "RETR", "3"},
      {"AUTH PLAIN AGRlbW8AZGVtbw==", "AUTH", "PLAIN AGRlbW8AZGVtbw=="},
      {"", "", ""},
      {"Top 1 10", "TOP", "1 10"},
  };
  for (const TCase& c : cases) {
    std::string verb, argument;
    SplitCommand(c.line, verb, argument);
    EXPECT_EQ(verb, c.verb) << c.line;
    EXPECT_EQ(argument, c.argument) << c.line;
  }
  // LookupPop3Command matches upper-case verbs only; anything else, including CAPA and "retr",
  // gives kPop3Unknown.
  EXPECT_EQ(LookupPop3Command("RETR"), kPop3Retr);
  EXPECT_EQ(LookupPop3Command("UIDL"), kPop3Uidl);
  EXPECT_EQ(LookupPop3Command("CAPA"), kPop3Unknown);
  EXPECT_EQ(LookupPop3Command("retr"), kPop3Unknown);  // callers upper-case first
}

// AnnouncedByteCount reads a number after "+OK" and allows spaces around it. Anything else after
// "+OK", such as a sign, a letter or no number, gives 0, and so does a reply too short to hold
// "+OK".
TEST(CommandParsersTest, AnnouncedByteCountTable) {
  struct TCase {
    std::string reply;
    int64_t count;
  } cases[] = {
      {"+OK 5120", 5120}, {"+OK  77 ", 77}, {"+OK", 0},     {"+OK x12", 0},
      {"+OK 12x", 0},     {"+OK -5", 0},    {"+OK 0", 0},   {"+O", 0},
  };
  for (const TCase& c : cases) EXPECT_EQ(AnnouncedByteCount(c.reply), c.count) << c.reply;
}

// A line is last when its three-digit code is followed by a space or by nothing. ReplyCode gives
// the code only for such a line, so "250-zentra-sim" and "2500 x" give 0, and so does "abc def",
// which lacks digits.
TEST(CommandParsersTest, SmtpReplyTable) {
  struct TCase {
    std::string line;
    bool last;
    int code;
  } cases[] = {
      {"250-zentra-sim", false, 0}, {"250 OK", true, 250}, {"250", true, 250},  {"354 go on", true, 354},
      {"25", false, 0},             {"abc def", true, 0},  {"2500 x", false, 0}, {"", false, 0},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(IsLastReplyLine(c.line), c.last) << c.line;
    EXPECT_EQ(ReplyCode(c.line), c.code) << c.line;
  }
}

// Compression counts only as an EHLO keyword right after the code and separator, in any case. It
// does not count as an AUTH argument, behind a prefix, or when cut short.
TEST(CommandParsersTest, EhloOffersCompressionOnlyRightAfterTheCode) {
  struct TCase {
    std::string reply;
    bool offers;
  } cases[] = {
      {"250-host\r\n250-MAILCOMPRESS\r\n250 8BITMIME", true},
      {"250-host\r\n250 mailcompress", true},
      {"250-host\r\n250-AUTH MAILCOMPRESS\r\n250 OK", false},
      {"250-host\r\n250-X-MAILCOMPRESS\r\n250 OK", false},
      {"250 host", false},
      {"250-MAILCOMPRES", false},
  };
  for (const TCase& c : cases) EXPECT_EQ(EhloOffersCompression(c.reply), c.offers) << c.reply;
}

// Only the form is checked: at least 12 characters, all of them digits.
TEST(CommandParsersTest, CompressedMessageIdIsDigitsOnly) {
  std::string id = MakeCompressedMessageId();
  EXPECT_GE(id.size(), 12u);
  EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos) << id;
}

// Messages 1 to 5 have ids u1 to u5 in the UIDL cache and sizes 100 to 500 in the LIST cache.
// Marks outside 1 to 5 are ignored and repeated marks count once; the entries that are left are
// renumbered from 1 in both caches.
TEST(ZKPop3MailInfoManagerTest, CommitDeletesRemovesMarkedEntriesInAnyOrder) {
  struct TCase {
    std::vector<int> marks;
    std::vector<std::string> left;
  } cases[] = {
      {{2, 3}, {"u1", "u4", "u5"}},
      {{3, 2}, {"u1", "u4", "u5"}},
      {{2, 2, 3, 3}, {"u1", "u4", "u5"}},
      {{1, 5}, {"u2", "u3", "u4"}},
      {{9, 0, -1}, {"u1", "u2", "u3", "u4", "u5"}},
      {{}, {"u1", "u2", "u3", "u4", "u5"}},
      {{1, 2, 3, 4, 5}, {}},
  };
  for (const TCase& c : cases) {
    // A manager made directly, not through GetManager, so the cases share no state.
    TZKPop3MailInfoManager manager;
    for (int i = 1; i <= 5; ++i) {
      std::string uid = "u";  // built by appending: GCC 12 warns wrongly about "u" + text
      uid += std::to_string(i);
      ASSERT_TRUE(manager.SetEntry(false, i, uid));
      ASSERT_TRUE(manager.SetEntry(true, i, std::to_string(100 * i)));
    }
    // All marks of a case fall after this BeginSession, followed by a single CommitDeletes.
    manager.BeginSession();
    for (int m : c.marks) manager.MarkDeleted(m);
    manager.CommitDeletes();
    ASSERT_EQ(manager.GetCount(false), static_cast<int>(c.left.size()));
    for (size_t i = 0; i < c.left.size(); ++i) {
      EXPECT_EQ(manager.GetEntry(false, static_cast<int>(i) + 1), c.left[i]);
      // The expected size comes from the digit of the surviving id, so "u4" must still carry 400
      // after renumbering, which shows both caches dropped the same entries.
      EXPECT_EQ(manager.GetEntry(true, static_cast<int>(i) + 1), std::to_string(100 * (c.left[i][1] - '0')));
    }
  }
}

// SetEntry takes only an existing number or the next free one, and an existing entry keeps its
// first value. For LIST, GetCacheState gives the smaller of the two counts and the UIDL id at that
// count: "a", not the size "10".
TEST(ZKPop3MailInfoManagerTest, EntriesAppendOnlyAndTheStateFollowsTheUidlCache) {
  TZKPop3MailInfoManager manager;
  int count = -1;
  std::string lastId = "x";
  manager.GetCacheState(false, count, lastId);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(lastId, "");
  EXPECT_FALSE(manager.SetEntry(false, 0, "a"));
  EXPECT_FALSE(manager.SetEntry(false, 2, "b"));  // no gaps
  EXPECT_TRUE(manager.SetEntry(false, 1, "a"));
  EXPECT_TRUE(manager.SetEntry(false, 1, "changed"));  // present: kept
  EXPECT_EQ(manager.GetEntry(false, 1), "a");
  EXPECT_TRUE(manager.SetEntry(false, 2, "b"));
  EXPECT_TRUE(manager.SetEntry(true, 1, "10"));
  manager.GetCacheState(false, count, lastId);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(lastId, "b");
  manager.GetCacheState(true, count, lastId);  // LIST: the smaller count
  EXPECT_EQ(count, 1);
  EXPECT_EQ(lastId, "a");
  manager.MarkDeleted(1);
  // ResetMarks clears the mark on 1, so CommitDeletes removes nothing and both entries stay.
  manager.ResetMarks();
  manager.CommitDeletes();
  EXPECT_EQ(manager.GetCount(false), 2);
  // Invalidate empties both caches, not only the UIDL one.
  manager.Invalidate();
  EXPECT_EQ(manager.GetCount(false), 0);
  EXPECT_EQ(manager.GetCount(true), 0);
}

// Managers are keyed by the exact string, case included. TryAcquire succeeds only while the
// manager is not held, and Release lets the next session take it.
TEST(ZKPop3MailInfoManagerTest, OneManagerPerExactNameAndOneSessionAtATime) {
  TZKPop3MailInfoManager* a = TZKPop3MailInfoManager::GetManager("Parser@zentra.example");
  EXPECT_EQ(TZKPop3MailInfoManager::GetManager("Parser@zentra.example"), a);
  EXPECT_NE(TZKPop3MailInfoManager::GetManager("parser@zentra.example"), a);
  ASSERT_TRUE(a->TryAcquire());
  EXPECT_FALSE(a->TryAcquire());
  a->Release();
  EXPECT_TRUE(a->TryAcquire());
  a->Release();
}

}  // namespace
