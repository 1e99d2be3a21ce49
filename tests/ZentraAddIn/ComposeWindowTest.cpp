// The compose window's address buttons on plain simulated windows: finding
// the buttons' window, subclassing it once, the menu of the real
// address-book library, what reaches the window's own procedure, restoring
// it on destruction; splitting and adding the address book's texts.
#include <gtest/gtest.h>

#include <QApplication>
#include <algorithm>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "ComposeTestSupport.h"
#include "InspectorContactHelper.h"
#include "InspectorHelper.h"
#include "OutlookModel.h"
#include "TavrinBook.h"
#include "WindowSystem.h"

namespace {

using namespace compose_test;
using TMessage = std::tuple<uint32_t, TWParam, TLParam>;

// An inspector that only has a window; everything else fails.
class TPlainInspector : public TInterfaced<olk::IInspector, olk::IOleWindow> {
 public:
  TPlainInspector(TWindowHandle window, bool* gone) : window_(window), gone_(gone) {}
  // Sets the caller's flag once the object is destroyed, so a test can see when the last holder of
  // the inspector lets go; a null flag is skipped.
  ~TPlainInspector() override {
    if (gone_) *gone_ = true;
  }
  HRESULT get_Session(TRefPtr<olk::INameSpace>&) override { return E_NOTIMPL; }
  HRESULT get_CurrentItem(TRefPtr<IInterface>&) override { return E_NOTIMPL; }
  HRESULT Advise(olk::IWindowEvents*, uint32_t*) override { return E_NOTIMPL; }
  HRESULT Unadvise(uint32_t) override { return E_NOTIMPL; }
  // A zero handle makes the call fail with E_FAIL and leaves the out parameter untouched, which is
  // how a case gets an inspector without a window.
  HRESULT GetWindow(TWindowHandle* window) override {
    if (!window_) return E_FAIL;
    *window = window_;
    return S_OK;
  }

 private:
  TWindowHandle window_;
  bool* gone_;
};

// The buttons window's own procedure: records what reaches it and, at
// WM_DESTROY, whether the add-in's procedure and mark were already gone.
std::vector<TMessage> gReceived;
// Written only when WM_DESTROY arrives, so a test resets it to false before destroying a window.
bool gRestoredBeforeDestroy = false;
TWndResult OwnProc(TWindowHandle window, uint32_t message, TWParam wParam, TLParam lParam) {
  gReceived.emplace_back(message, wParam, lParam);
  // True only if, by the time WM_DESTROY reaches this procedure, the window's procedure is back to
  // OwnProc and its user-data slot is 0.
  if (message == WM_DESTROY) gRestoredBeforeDestroy = GetSimWindowProc(window) == OwnProc && GetSimUserData(window) == 0;
  // Message 0x0400 answers 42 so a test can see that the own procedure's result is handed back to
  // the sender; every other message answers 0.
  return message == 0x0400 ? 42 : 0;
}

class ComposeWindowTest : public ::testing::Test {
 protected:
  // The shared compose environment is started once for the whole suite, not per test.
  static void SetUpTestSuite() { TComposeEnvironment::Start(); }

  // A toolbar holding an unrelated "Send" button (id 1) comes before the panel, so the search has
  // to pass over it. The panel runs OwnProc and holds the three address buttons with the compose
  // ids.
  void SetUp() override {
    // gReceived is global, so each test starts from an empty record.
    gReceived.clear();
    top_ = CreateSimWindow("rctrl_renwnd32", 0, 0, {100, 100, 900, 700}, nullptr, "Untitled - Message");
    TWindowHandle toolbar = CreateSimWindow("MsoCommandBarDock", top_, 0, {100, 100, 900, 140});
    CreateSimWindow("Button", toolbar, 1, {100, 100, 150, 140}, nullptr, "Send");
    panel_ = CreateSimWindow("AfxWndW", top_, 0, {100, 140, 900, 260}, OwnProc);
    to_ = CreateSimWindow("Button", panel_, kComposeToButton, {110, 150, 170, 172}, nullptr, "To...");
    cc_ = CreateSimWindow("Button", panel_, kComposeCcButton, {110, 176, 170, 198}, nullptr, "Cc...");
    bcc_ = CreateSimWindow("Button", panel_, kComposeBccButton, {110, 202, 170, 224}, nullptr, "Bcc...");
    // The fixture's inspector answers top_ and sets inspectorGone_ when it is destroyed.
    inspector_ = TRefPtr<olk::IInspector>(new TPlainInspector(top_, &inspectorGone_));
  }
  void TearDown() override {
    // The fixture reference is dropped first, then top_ is destroyed unless a test already did.
    // Either way no subclassed window may stay recorded.
    inspector_.reset();
    if (IsSimWindow(top_)) DestroySimWindow(top_);
    EXPECT_EQ(InspectorHelper::SubclassedWindowCount(), 0);
  }

  TWndResult Command(int id, uint32_t code, TWindowHandle button) {
    // The id goes in the low word of wParam, the code in the high word (0 is a click), and the
    // button handle is lParam.
    return SendSimMessage(panel_, WM_COMMAND, MakeWParam(id, code), static_cast<TLParam>(button));
  }
  // Presses the button and acts on the menu (0: Esc, 1: first entry, 2:
  // second), then delivers the chosen entry. Answers the entries' texts.
  std::vector<std::string> PressAndChoose(int id, TWindowHandle button, int downs) {
    std::vector<std::string> texts;
    // The menu hook has to be armed before the press, because the press is what opens the menu.
    book_test::WhenMenuOpens(downs, &texts);
    // The press itself answers 0 and is swallowed. The chosen entry comes only from the queue that
    // DispatchSimMessages empties, so callers check gReceived after this returns.
    EXPECT_EQ(Command(id, 0, button), 0);
    EXPECT_TRUE(gReceived.empty()) << "the mail program's own handling of the button does not run";
    DispatchSimMessages();
    return texts;
  }

  TWindowHandle top_ = 0, panel_ = 0, to_ = 0, cc_ = 0, bcc_ = 0;
  // Set by the fixture inspector's destructor.
  bool inspectorGone_ = false;
  TRefPtr<olk::IInspector> inspector_;
};

TEST_F(ComposeWindowTest, FindsTheFirstAddressButtonDepthFirst) {
  // other is a sibling after panel_ with a child nested under it. It serves as a start window with
  // no address buttons below it.
  TWindowHandle other = CreateSimWindow("AfxWndW", top_, 0, {0, 0, 10, 10});
  TWindowHandle nested = CreateSimWindow("Panel", other, 0, {0, 0, 10, 10});
  struct TCase {
    const char* name;
    TWindowHandle start;
    TWindowHandle expected;
  };
  const TCase cases[] = {
      {"children before later siblings: the panel's buttons come first", top_, panel_},
      {"a button right under the start window", panel_, panel_},
      {"no buttons below", other, 0},
      {"no window", 0, 0},
  };
  // The result is the parent of the first matching button; a zero start gives 0.
  for (const TCase& c : cases) EXPECT_EQ(InspectorHelper::FindAddressButtonsWindow(c.start), c.expected) << c.name;

  // Only "Button" children with the three ids lead anywhere.
  CreateSimWindow("Static", nested, kComposeToButton, {0, 0, 10, 10});
  // A Button whose id is none of the three does not count either. With both decoys under nested,
  // the search from other still finds nothing.
  CreateSimWindow("Button", nested, 0x1102, {0, 0, 10, 10});
  EXPECT_EQ(InspectorHelper::FindAddressButtonsWindow(other), 0u);
  // A lone Bcc button is enough: the search returns its parent, nested, two levels below other.
  TWindowHandle bccOnly = CreateSimWindow("Button", nested, kComposeBccButton, {0, 0, 10, 10});
  EXPECT_EQ(InspectorHelper::FindAddressButtonsWindow(other), nested);
  DestroySimWindow(bccOnly);
}

TEST_F(ComposeWindowTest, SetUpOnceAndOnlyWhereTheSlotIsFree) {
  struct TCase {
    const char* name;
    intptr_t slot;           // the buttons window's user-data slot beforehand
    TWindowHandle window;    // the inspector's window (0: it has none)
    TComposeSetup first, second;
  };
  const TCase cases[] = {
      {"free slot: subclassed once, activating again changes nothing", 0, 0, TComposeSetup::Subclassed,
       TComposeSetup::AlreadyTaken},
      {"slot used by someone else: left alone", 0x7777, 0, TComposeSetup::AlreadyTaken,
       TComposeSetup::AlreadyTaken},
      {"inspector window without the buttons", 0, 1, TComposeSetup::NoButtons, TComposeSetup::NoButtons},
      {"inspector without a window", 0, 2, TComposeSetup::NoWindow, TComposeSetup::NoWindow},
  };
  // bare has the top window's class but no children, so an inspector on it reaches NoButtons.
  TWindowHandle bare = CreateSimWindow("rctrl_renwnd32", 0, 0, {0, 0, 10, 10});
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A nonzero slot stands for another owner's mark on the buttons window.
    SetSimUserData(panel_, c.slot);
    // The case codes map 0 to top_, 1 to bare and 2 to no window at all.
    TWindowHandle window = c.window == 0 ? top_ : c.window == 1 ? bare : 0;
    TRefPtr<olk::IInspector> inspector(new TPlainInspector(window, nullptr));
    EXPECT_EQ(InspectorHelper(inspector).SetupComposeWindow(), c.first);
    // Each call uses a new helper on the same inspector. The second answer depends on the window's
    // state, not on the helper object.
    EXPECT_EQ(InspectorHelper(inspector).SetupComposeWindow(), c.second);
    const bool subclassed = c.first == TComposeSetup::Subclassed;
    // The window procedure is replaced only in the Subclassed case.
    EXPECT_EQ(GetSimWindowProc(panel_) == InspectorHelper::ComposeWindowProc, subclassed);
    EXPECT_EQ(InspectorHelper::SubclassedWindowCount(), subclassed ? 1 : 0);
    if (c.slot) {
      EXPECT_EQ(GetSimUserData(panel_), c.slot);
      // The other owner's window keeps its own button handling.
      Command(kComposeToButton, 0, to_);
      // With a foreign mark, a To press reaches OwnProc unchanged instead of opening the menu.
      EXPECT_EQ(gReceived, (std::vector<TMessage>{{WM_COMMAND, MakeWParam(kComposeToButton, 0), to_}}));
      gReceived.clear();
    }
    if (subclassed) {
      // Still ours after someone cleared the slot: never chained to itself.
      SetSimUserData(panel_, 0);
      EXPECT_EQ(InspectorHelper(inspector).SetupComposeWindow(), TComposeSetup::AlreadyTaken);
      SendSimMessage(panel_, 0x0400, 1, 2);
      // Exactly one recorded entry shows that the message passed through the add-in's procedure
      // only once on its way to OwnProc.
      EXPECT_EQ(gReceived, (std::vector<TMessage>{{0x0400, 1, 2}}));
      // Restored as the window goes; a fresh window for the next case.
      DestroySimWindow(panel_);
      EXPECT_EQ(InspectorHelper::SubclassedWindowCount(), 0);
      gReceived.clear();
      panel_ = CreateSimWindow("AfxWndW", top_, 0, {100, 140, 900, 260}, OwnProc);
      to_ = CreateSimWindow("Button", panel_, kComposeToButton, {110, 150, 170, 172});
    }
  }
  // top_ is left for TearDown to destroy.
  DestroySimWindow(bare);
}

TEST_F(ComposeWindowTest, ButtonsShowTheMenuAndOutlooksEntryGetsTheCommandAsReceived) {
  ASSERT_EQ(InspectorHelper(inspector_).SetupComposeWindow(), TComposeSetup::Subclassed);
  // Before any button press Outlook's entry is just passed on.
  SendSimMessage(panel_, WM_COMMAND, MakeWParam(kOutlookAddressBookCommand, 0), 0);
  EXPECT_EQ(gReceived, (std::vector<TMessage>{{WM_COMMAND, MakeWParam(kOutlookAddressBookCommand, 0), 0}}));
  gReceived.clear();

  struct TCase {
    const char* name;
    int id;
    TWindowHandle button;
    int downs;
    std::vector<TMessage> received;  // by the window's own procedure
  };
  // downs 1 picks the first entry, Outlook's own book. The original WM_COMMAND, with the button's
  // id and handle, then reaches OwnProc. downs 0 dismisses the menu and nothing reaches OwnProc.
  const std::vector<TCase> cases = {
      {"To, Outlook's entry: Outlook's own address book for To", kComposeToButton, to_, 1,
       {{WM_COMMAND, MakeWParam(kComposeToButton, 0), to_}}},
      {"Bcc, menu dismissed: nothing", kComposeBccButton, bcc_, 0, {}},
      {"Cc, Outlook's entry", kComposeCcButton, cc_, 1, {{WM_COMMAND, MakeWParam(kComposeCcButton, 0), cc_}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    gReceived.clear();
    std::vector<std::string> texts = PressAndChoose(c.id, c.button, c.downs);
    // Every press offers the same two entries in the same order.
    EXPECT_EQ(texts, (std::vector<std::string>{"Address Book...", "Zentra Address Book..."}));
    EXPECT_EQ(gReceived, c.received);
  }

  // Not a click (a notification code in the high word), other messages,
  // and a button whose rectangle cannot be had go on to the window's own
  // procedure with its result.
  gReceived.clear();
  // A nonzero high word (5) is not a click, so the message goes to OwnProc and its 0 comes back.
  EXPECT_EQ(Command(kComposeToButton, 5, to_), 0);
  // 42 can only come from OwnProc, so the own procedure's result is passed back.
  EXPECT_EQ(SendSimMessage(panel_, 0x0400, 7, 9), 42);
  // A zero lParam gives no button rectangle to place a menu at, so the press is passed on as
  // received.
  EXPECT_EQ(Command(kComposeToButton, 0, 0), 0);
  EXPECT_EQ(gReceived, (std::vector<TMessage>{{WM_COMMAND, MakeWParam(kComposeToButton, 5), to_},
                                              {0x0400, 7, 9},
                                              {WM_COMMAND, MakeWParam(kComposeToButton, 0), 0}}));
}

TEST_F(ComposeWindowTest, DestroyingRestoresTheProcedureFirstAndReleasesTheInspector) {
  ASSERT_EQ(InspectorHelper(inspector_).SetupComposeWindow(), TComposeSetup::Subclassed);
  // The fixture's reference is gone, yet the inspector stays alive because the subclass record
  // still holds it.
  inspector_.reset();
  EXPECT_FALSE(inspectorGone_) << "the window's record holds the inspector";
  gRestoredBeforeDestroy = false;
  // Destroying top_ also destroys panel_. OwnProc must find its own procedure and a zero slot by
  // the time WM_DESTROY reaches it.
  DestroySimWindow(top_);
  EXPECT_TRUE(gRestoredBeforeDestroy);
  ASSERT_FALSE(gReceived.empty());
  // WM_DESTROY is the last message OwnProc recorded.
  EXPECT_EQ(std::get<0>(gReceived.back()), WM_DESTROY);
  EXPECT_TRUE(inspectorGone_);
  EXPECT_EQ(InspectorHelper::SubclassedWindowCount(), 0);
}

TEST_F(ComposeWindowTest, RestoringAllGivesTheWindowsBackWithoutDestroyingThem) {
  ASSERT_EQ(InspectorHelper(inspector_).SetupComposeWindow(), TComposeSetup::Subclassed);
  // A second, top-level panel that runs OwnProc and has a To button, subclassed through its own
  // inspector, so two windows are recorded.
  TWindowHandle second = CreateSimWindow("AfxWndW", 0, 0, {0, 0, 10, 10}, OwnProc);
  CreateSimWindow("Button", second, kComposeToButton, {0, 0, 10, 10});
  TRefPtr<olk::IInspector> other(new TPlainInspector(second, nullptr));
  ASSERT_EQ(InspectorHelper(other).SetupComposeWindow(), TComposeSetup::Subclassed);
  // Someone subclassed the second window after us: theirs stays.
  SetSimWindowProc(second, SimDefWindowProc);
  inspector_.reset();
  // Every record is undone without destroying any window.
  InspectorHelper::RestoreComposeWindows();
  EXPECT_EQ(InspectorHelper::SubclassedWindowCount(), 0);
  // Dropping the records releases the inspector they held.
  EXPECT_TRUE(inspectorGone_);
  EXPECT_EQ(GetSimWindowProc(panel_), OwnProc);
  EXPECT_EQ(GetSimUserData(panel_), 0);
  EXPECT_EQ(GetSimWindowProc(second), SimDefWindowProc);
  EXPECT_EQ(GetSimUserData(second), 0);
  // A To press now reaches OwnProc directly, with no menu.
  Command(kComposeToButton, 0, to_);
  EXPECT_EQ(gReceived, (std::vector<TMessage>{{WM_COMMAND, MakeWParam(kComposeToButton, 0), to_}}));
  // second has no parent, so top_'s destruction in TearDown would not take it along.
  DestroySimWindow(second);
}

TEST_F(ComposeWindowTest, ServicesEntryWithoutAMailItemAddsNothingAndLogs) {
  ASSERT_EQ(InspectorHelper(inspector_).SetupComposeWindow(), TComposeSetup::Subclassed);
  struct TCase {
    const char* name;
    bool ok;
  };
  for (const TCase& c : {TCase{"cancelled", false}, TCase{"OK but no current item", true}}) {
    SCOPED_TRACE(c.name);
    // A log snapshot, so that only the lines added during this case are counted.
    const std::string before = TComposeEnvironment::Log();
    std::vector<std::string> texts;
    // downs 2 picks the second entry, the Zentra address book.
    book_test::WhenMenuOpens(2, &texts);
    Command(kComposeCcButton, 0, cc_);
    std::string focused;
    // The callback runs when the selector form opens during dispatch. It records where focus sits,
    // types an address, then confirms or cancels.
    book_test::WhenSelectorOpens([&](QWidget* frm) {
      if (QWidget* f = frm->focusWidget()) focused = f->objectName().toStdString();
      TypeInto(frm, "edtTo", "a@x.example;");
      Press(frm, c.ok ? "btnOK" : "btnCancel");
    });
    DispatchSimMessages();
    EXPECT_EQ(focused, "edtCC") << "the Cc button opens the book in its Cc box";
    EXPECT_TRUE(gReceived.empty());
    // The plain inspector answers E_NOTIMPL for its session and its current item, and both show up
    // as logged failures.
    const std::string added = TComposeEnvironment::Log().substr(before.size());
    // No session to hand over (logged) in both; the missing item only after OK.
    EXPECT_NE(added.find("InspectorContactHelper.cpp("), std::string::npos) << added;
    // One line per logged failure: 1 after Cancel (the session), 2 after OK (the session and then
    // the missing item).
    const size_t failures = std::count(added.begin(), added.end(), '\n');
    EXPECT_EQ(failures, c.ok ? 2u : 1u) << added;
  }
}

TEST(ComposeAddressTextTest, SplitAtSemicolonsAndTrimBlanks) {
  struct TCase {
    const char* text;
    std::vector<std::string> pieces;
  };
  const TCase cases[] = {
      {" a@x ; ; b@y ", {"a@x", "b@y"}},
      {"Ann Lee<ann@zentra.example>;李雷<li@mail.example>;", {"Ann Lee<ann@zentra.example>", "李雷<li@mail.example>"}},
      {"", {}},
      {";;  ;\t;", {}},
      {"single", {"single"}},
      {"\tx@y\r\n;", {"x@y"}},
  };
  // Splitting is at ';' and blanks, including tab, CR and LF, are trimmed. Empty pieces are
  // dropped and non-ASCII bytes are kept.
  for (const TCase& c : cases) EXPECT_EQ(InspectorContactHelper::SplitAddresses(c.text), c.pieces) << c.text;
}

// Recipients that note every call and fail the calls named for an address.
class TNotingRecipients : public TInterfaced<olk::IRecipients> {
 public:
  // Each call on a recipient is noted under that recipient's own address.
  class TRecipient : public TInterfaced<olk::IRecipient> {
   public:
    TRecipient(TNotingRecipients* owner, std::string address) : owner_(owner), address_(std::move(address)) {}
    HRESULT get_Address(std::string* address) override {
      *address = address_;
      return S_OK;
    }
    // The noted call is "type N", while Note only looks up the first word, so a failing entry
    // names just "type".
    HRESULT put_Type(int32_t type) override { return owner_->Note("type " + std::to_string(type), address_); }
    // resolved is set to true even when noting fails; only the returned HRESULT reports the
    // failure.
    HRESULT Resolve(bool* resolved) override {
      *resolved = true;
      return owner_->Note("resolve", address_);
    }

   private:
    TNotingRecipients* owner_;  // outlives its recipients in the test
    std::string address_;
  };

  // A count of 0 and a failing Item mean that any code reading existing recipients sees none.
  HRESULT get_Count(int32_t* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT Item(int32_t, TRefPtr<olk::IRecipient>&) override { return E_INVALIDARG; }
  // A recipient object is made only when noting succeeds. On failure the out reference is left as
  // it was and the failure code is returned.
  HRESULT Add(const std::string& name, TRefPtr<olk::IRecipient>& recipient) override {
    HRESULT hr = Note("add", name);
    if (Succeeded(hr)) recipient = TRefPtr<olk::IRecipient>(new TRecipient(this, name));
    return hr;
  }
  // Lookup key: first word of the call, then the address. For example, "type 3" on "a@x" gives
  // "type a@x". On a match the call is noted with " FAILED" and E_FAIL is returned.
  HRESULT Note(const std::string& call, const std::string& address) {
    const std::string word = call.substr(0, call.find(' '));
    if (failing.count(word + " " + address)) {
      calls.push_back(call + " " + address + " FAILED");
      return E_FAIL;
    }
    calls.push_back(call + " " + address);
    return S_OK;
  }

  std::set<std::string> failing;  // "add a@x", "type a@x", "resolve a@x"
  std::vector<std::string> calls;
};

TEST(ComposeAddressTextTest, EachPieceAddedTypedResolvedAndFailuresSkipOnlyThemselves) {
  // This test has no fixture, so it starts the environment itself.
  TComposeEnvironment::Start();
  struct TCase {
    const char* name;
    std::u16string text;
    int32_t type;
    std::set<std::string> failing;
    int added;
    std::vector<std::string> calls;
  };
  // The expected calls show olTo, olCC and olBCC arriving as 1, 2 and 3. A failed add skips only
  // that piece's type and resolve, and a failed type does not stop the resolve. UTF-16 input
  // arrives as UTF-8 pieces, with each unpaired surrogate turned into U+FFFD.
  const std::vector<TCase> cases = {
      {"two pieces between blanks and an empty one", u" a@x ; ; b@y ", olk::olTo, {}, 2,
       {"add a@x", "type 1 a@x", "resolve a@x", "add b@y", "type 1 b@y", "resolve b@y"}},
      {"a failing add still lets the next one in", u"a@x;b@y;", olk::olCC, {"add a@x"}, 1,
       {"add a@x FAILED", "add b@y", "type 2 b@y", "resolve b@y"}},
      {"failing type and resolve are logged, the rest goes on", u"a@x;b@y", olk::olBCC,
       {"type a@x", "resolve a@x"}, 2,
       {"add a@x", "type 3 a@x FAILED", "resolve a@x FAILED", "add b@y", "type 3 b@y", "resolve b@y"}},
      {"CJK names and characters beyond the basic plane keep every character", u"李雷<li@x>;𠀋<z@x>;", olk::olTo,
       {}, 2,
       {"add 李雷<li@x>", "type 1 李雷<li@x>", "resolve 李雷<li@x>", "add 𠀋<z@x>", "type 1 𠀋<z@x>",
        "resolve 𠀋<z@x>"}},
      {"unpaired surrogates become U+FFFD", std::u16string(u"a") + char16_t(0xD800) + u"@x;" + char16_t(0xDC00),
       olk::olTo, {}, 2,
       {"add a\uFFFD@x", "type 1 a\uFFFD@x", "resolve a\uFFFD@x", "add \uFFFD", "type 1 \uFFFD",
        "resolve \uFFFD"}},
      {"empty text", u"", olk::olTo, {}, 0, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TRefPtr<TNotingRecipients> recipients(new TNotingRecipients);
    recipients->failing = c.failing;
    const std::string before = TComposeEnvironment::Log();
    // The result counts pieces whose add succeeded, so failing type and resolve calls still give
    // 2.
    EXPECT_EQ(InspectorContactHelper::AddRecipients(recipients.get(), c.text.c_str(), c.type), c.added);
    EXPECT_EQ(recipients->calls, c.calls);
    const std::string added = TComposeEnvironment::Log().substr(before.size());
    // Each failing call adds exactly one log line.
    EXPECT_EQ(static_cast<size_t>(std::count(added.begin(), added.end(), '\n')), c.failing.size()) << added;
    if (!c.failing.empty()) {
      EXPECT_NE(added.find("FAILED!! GetLastError: "), std::string::npos) << added;
    }
  }
  // Null recipients or null text give 0.
  EXPECT_EQ(InspectorContactHelper::AddRecipients(nullptr, u"a@x", olk::olTo), 0);
  TRefPtr<TNotingRecipients> recipients(new TNotingRecipients);
  EXPECT_EQ(InspectorContactHelper::AddRecipients(recipients.get(), nullptr, olk::olTo), 0);
}

}  // namespace
