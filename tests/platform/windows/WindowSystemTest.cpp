// The simulated window system: the window tree, chained procedures, the
// destroy order, posted messages and edit fields.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "WindowSystem.h"

namespace {

// Shared by both procedures; tests that read it clear it first.
std::vector<std::string> gLog;

// Logs class, message number and wParam, and returns 5 so chaining shows in the result.
TWndResult Original(TWindowHandle window, uint32_t message, TWParam wParam, TLParam) {
  gLog.push_back("original " + GetSimWindowClass(window) + " " + std::to_string(message) + " " +
                 std::to_string(wParam));
  return 5;
}

TWindowProc gPrevious = nullptr;
TWndResult Replacement(TWindowHandle window, uint32_t message, TWParam wParam, TLParam lParam) {
  gLog.push_back("replacement " + std::to_string(message));
  // Command id 1 stops here with 9. Any other message goes on to gPrevious and adds 1, so id 2
  // gives Original's 5 plus 1, which is 6.
  if (message == WM_COMMAND && LowWord(wParam) == 1) return 9;  // swallowed
  return CallSimWindowProc(gPrevious, window, message, wParam, lParam) + 1;
}

TEST(WindowSystemTest, TreeLookupsAndWindowFromPoint) {
  TWindowHandle top = CreateSimWindow("Top", 0, 0, {0, 0, 100, 100}, nullptr, "title");
  TWindowHandle a = CreateSimWindow("A", top, 11, {0, 0, 50, 50});
  // Point (27,27) lies in both A and B; B wins because it was created later. Point (30,30) goes to
  // Inner, the deepest window there.
  TWindowHandle b = CreateSimWindow("B", top, 12, {25, 25, 75, 75});  // later: above A
  TWindowHandle inner = CreateSimWindow("Inner", b, 13, {30, 30, 40, 40});
  // A parent handle that does not exist yields handle 0.
  EXPECT_EQ(CreateSimWindow("Orphan", 999999, 1, {}), 0u);
  EXPECT_EQ(GetSimChildren(top), (std::vector<TWindowHandle>{a, b}));
  EXPECT_EQ(GetSimChild(top, 12), b);
  EXPECT_EQ(GetSimChild(top, 13), 0u) << "direct children only";
  EXPECT_EQ(GetSimParent(inner), b);
  EXPECT_EQ(GetSimControlId(inner), 13);
  EXPECT_EQ(GetSimWindowText(top), "title");
  struct TPointCase {
    int x, y;
    TWindowHandle expected;
  };
  for (const TPointCase& c : {TPointCase{5, 5, a}, TPointCase{30, 30, inner}, TPointCase{27, 27, b},
                              TPointCase{90, 90, top}, TPointCase{150, 5, 0}})
    EXPECT_EQ(SimWindowFromPoint(c.x, c.y), c.expected) << c.x << "," << c.y;
  // Destroying a window destroys all its descendants.
  DestroySimWindow(top);
  for (TWindowHandle w : {top, a, b, inner}) EXPECT_FALSE(IsSimWindow(w));
}

TEST(WindowSystemTest, ReplacedProceduresChainAndDestroyGoesParentFirst) {
  gLog.clear();
  TWindowHandle top = CreateSimWindow("Top", 0, 0, {0, 0, 10, 10}, Original);
  CreateSimWindow("Child", top, 1, {0, 0, 5, 5}, Original);
  gPrevious = SetSimWindowProc(top, Replacement);
  EXPECT_EQ(gPrevious, Original);
  EXPECT_EQ(SendSimMessage(top, WM_COMMAND, MakeWParam(1, 0), 0), 9);
  EXPECT_EQ(SendSimMessage(top, WM_COMMAND, MakeWParam(2, 0), 0), 6);
  // SetSimUserData returns the value it replaces: 0 at first, then the 77 just set.
  EXPECT_EQ(SetSimUserData(top, 77), 0);
  EXPECT_EQ(SetSimUserData(top, 0), 77);
  gLog.clear();
  EXPECT_TRUE(DestroySimWindow(top));
  // The message that destroy sends, numbered 2, first reaches Top's replaced procedure, then Top's
  // Original through the chain, then Child: parent first.
  EXPECT_EQ(gLog, (std::vector<std::string>{"replacement 2", "original Top 2 0", "original Child 2 0"}));
  EXPECT_FALSE(DestroySimWindow(top));
  // A destroyed handle can't be destroyed again, and sending to it returns 0.
  EXPECT_EQ(SendSimMessage(top, WM_COMMAND, 0, 0), 0);
}

TEST(WindowSystemTest, PostedMessagesWaitForDispatchAndDieWithTheirWindow) {
  gLog.clear();
  TWindowHandle kept = CreateSimWindow("Kept", 0, 0, {}, Original);
  TWindowHandle gone = CreateSimWindow("Gone", 0, 0, {}, Original);
  EXPECT_TRUE(PostSimMessage(kept, WM_COMMAND, 3, 0));
  EXPECT_TRUE(PostSimMessage(gone, WM_COMMAND, 4, 0));
  EXPECT_TRUE(gLog.empty());
  // Destroying Gone drops its queued message, and later posts to it fail, so dispatch delivers
  // only Kept's.
  DestroySimWindow(gone);
  gLog.clear();
  EXPECT_FALSE(PostSimMessage(gone, WM_COMMAND, 5, 0));
  EXPECT_EQ(DispatchSimMessages(), 1);
  // 273 is WM_COMMAND's number as Original prints it.
  EXPECT_EQ(gLog, (std::vector<std::string>{"original Kept 273 3"}));
  EXPECT_EQ(DispatchSimMessages(), 0);
  DestroySimWindow(kept);
}

TEST(WindowSystemTest, EditFieldsReplaceTheSelection) {
  struct TCase {
    const char* name;
    std::string before;
    TWParam from;
    TLParam to;
    std::u16string insert;
    std::string after;
  };
  // The from and to values are in UTF-16 units of the text; the emoji takes units 0 and 1, so 2 to
  // 3 selects the z.
  const TCase cases[] = {
      {"insert at the start keeps the rest after it", "old@x;", 0, 0, u"李雷<li@x>;", "李雷<li@x>;old@x;"},
      {"replace a middle part", "abcdef", 2, 4, u"XY", "abXYef"},
      {"-1 selects to the end", "abc", 1, -1, u"", "a"},
      {"positions past the end are clipped", "ab", 9, 12, u"c", "abc"},
      {"characters outside the basic plane count as two units", "😀z", 2, 3, u"y", "😀y"},
      {"an empty text changes nothing", "keep", 0, 0, u"", "keep"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TWindowHandle field = CreateSimWindow("RichEdit20WPT", 0, 4097, {}, SimEditWindowProc, c.before);
    SendSimMessage(field, EM_SETSEL, c.from, c.to);
    SendSimMessage(field, EM_REPLACESEL, 0, reinterpret_cast<TLParam>(c.insert.c_str()));
    EXPECT_EQ(GetSimWindowText(field), c.after);
    DestroySimWindow(field);
  }
}

}  // namespace
