/*
 * Loads the hook library as the mail program would, then checks on a simulated window system how
 * its mouse hook finds the word processor's envelope windows and subclasses them.
 * THookLibrary::Load sets the simulated current process only around dlopen, and SetUp and TearDown
 * call InitAddInHook and UnInitAddInHook around every test. A mouse move over one of an envelope's
 * To, Cc or Bcc buttons replaces the envelope's window procedure. A button's WM_COMMAND then pops
 * up the address-book menu, and the service's entry opens the selector, whose picks are written
 * into the envelope's fields. The contacts file is written once per suite, before the library
 * loads.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "ContactMgr.h"
#include "TavrinBook.h"
#include "TavrinBook/BookTestDriver.h"
#include "TavrinHook.h"
#include "WindowSystem.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace book_test;

// These process paths decide whose window an envelope is. A window made under kOutlook belongs to
// the mail program itself, and the hook must leave it alone.
const char* const kOutlook = "/opt/office/OUTLOOK.EXE";
const char* const kWord = "/opt/office/WinWord.exe";

// One loaded copy of the hook library, loaded as the mail program loads it.
struct THookLibrary {
  void* handle = nullptr;
  TInitAddInHook init = nullptr;
  TUnInitAddInHook uninit = nullptr;
  bool Load(const std::string& path) {
    // Set only around dlopen, so anything the library reads while loading sees the mail program's
    // path. It is cleared at once, so later windows belong to whichever process MakeEnvelope
    // names.
    SetSimCurrentProcess(kOutlook);
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    SetSimCurrentProcess("");
    if (!handle) return false;
    init = reinterpret_cast<TInitAddInHook>(dlsym(handle, "InitAddInHook"));
    uninit = reinterpret_cast<TUnInitAddInHook>(dlsym(handle, "UnInitAddInHook"));
    return init && uninit;
  }
};

// The word processor's own envelope procedure records what reaches it.
std::vector<std::tuple<uint32_t, TWParam, TLParam>> gWordMessages;
TWndResult WordEnvelopeProc(TWindowHandle, uint32_t message, TWParam wParam, TLParam lParam) {
  gWordMessages.emplace_back(message, wParam, lParam);
  return 7;
}

// The envelope window, its To, Cc and Bcc buttons, and the three text fields beside them.
struct TEnvelope {
  TWindowHandle window = 0, to = 0, cc = 0, bcc = 0, toField = 0, ccField = 0, bccField = 0;
};

// An envelope at the top left of the screen (buttons on the left, fields
// right of them); `fieldClass` other than "RichEdit20WPT" makes a window
// that only looks like one.
TEnvelope MakeEnvelope(const char* process, const char* fieldClass = "RichEdit20WPT") {
  // Windows are made under the given process, so the hook can tell the word processor's envelopes
  // from the mail program's own windows.
  SetSimCurrentProcess(process);
  TEnvelope e;
  // Buttons occupy x 10 to 60 and fields x 70 to 590, in rows at y 10 to 30, 40 to 60 and 70 to
  // 90. So the mouse at (20, 50) is over Cc, and at (100, 20) it is over the To field.
  e.window = CreateSimWindow("_WwB", 0, 0, {0, 0, 600, 100}, WordEnvelopeProc);
  e.to = CreateSimWindow("Button", e.window, 4353, {10, 10, 60, 30});
  e.cc = CreateSimWindow("Button", e.window, 4354, {10, 40, 60, 60});
  e.bcc = CreateSimWindow("Button", e.window, 4355, {10, 70, 60, 90});
  // The fields use SimEditWindowProc, so the tests can set and read their text.
  e.toField = CreateSimWindow(fieldClass, e.window, 4097, {70, 10, 590, 30}, SimEditWindowProc);
  e.ccField = CreateSimWindow(fieldClass, e.window, 4098, {70, 40, 590, 60}, SimEditWindowProc);
  e.bccField = CreateSimWindow(fieldClass, e.window, 4100, {70, 70, 590, 90}, SimEditWindowProc);
  SetSimCurrentProcess("");
  return e;
}

// Both signs are required: the procedure is no longer the word processor's, and the user-data slot
// holds something.
bool Subclassed(const TEnvelope& e) {
  return GetSimWindowProc(e.window) != WordEnvelopeProc && GetSimUserData(e.window) != 0;
}

class TavrinHookTest : public ::testing::Test {
 protected:
  // These are the same two contacts as in the book tests, so the pick script finds them by typing
  // "li@" and "ann".
  static void SetUpTestSuite() {
    dir_ = new TTestDir;
    fs::create_directories(dir_->Path() + "appdata/Tavrin");
    TContactMgr tree(dir_->Path() + "appdata/Tavrin/contacts.xml");
    tree.AddAccount("demo@zentra.example");
    tree.AddFolder("demo@zentra.example", "PTY_10", true, "PTY_0", "Sales");
    tree.AddContact("demo@zentra.example", "c1", true, "ann@zentra.example", "Ann Lee", "PTY_10");
    tree.AddContact("demo@zentra.example", "p1", false, "li@mail.example", "李雷", "0");
    ASSERT_TRUE(tree.SaveContacts());
    ASSERT_TRUE(hook_.Load(TAVRIN_HOOK_LIBRARY)) << dlerror();
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    gWordMessages.clear();
    // Every test starts with the hook installed. The first test removes it again to count from a
    // clean state.
    hook_.init();
  }
  void TearDown() override { hook_.uninit(); }

  static TTestDir* dir_;
  static THookLibrary hook_;
};

TTestDir* TavrinHookTest::dir_ = nullptr;
THookLibrary TavrinHookTest::hook_;

TEST_F(TavrinHookTest, InitTwiceInstallsOneHookAndUnInitTwiceRemovesIt) {
  // Undoes SetUp's init, so `before` counts no hook from this library.
  hook_.uninit();
  const int before = SimMouseHookCount();
  hook_.init();
  hook_.init();
  // The second init must not add a second hook, and the second uninit must be harmless.
  EXPECT_EQ(SimMouseHookCount(), before + 1);
  hook_.uninit();
  hook_.uninit();
  EXPECT_EQ(SimMouseHookCount(), before);
}

TEST_F(TavrinHookTest, OnlyTheWordEnvelopeUnderAButtonIsSubclassed) {
  struct TCase {
    const char* name;
    const char* process;
    const char* fieldClass;
    intptr_t userData;  // taken before the mouse comes
    int x, y;           // where the mouse moves
    bool subclassed;
  };
  // Only the first case has everything in place. In the others, the mouse is over a field, the
  // fields are not RichEdit20WPT, the slot already holds 42, or the window belongs to the mail
  // program.
  const TCase cases[] = {
      {"envelope, mouse over Cc", kWord, "RichEdit20WPT", 0, 20, 50, true},
      {"envelope, mouse over a field", kWord, "RichEdit20WPT", 0, 100, 20, false},
      {"no RichEdit20WPT fields", kWord, "Edit", 0, 20, 20, false},
      {"user-data slot in use", kWord, "RichEdit20WPT", 42, 20, 80, false},
      {"the mail program's own window", kOutlook, "RichEdit20WPT", 0, 20, 20, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TEnvelope e = MakeEnvelope(c.process, c.fieldClass);
    // Stored before the mouse arrives. A nonzero value stands for another module already using the
    // slot.
    SetSimUserData(e.window, c.userData);
    SimMouseInput(WM_MOUSEMOVE, c.x, c.y);
    EXPECT_EQ(Subclassed(e), c.subclassed);
    if (!c.subclassed) {
      // A window the hook passed over keeps its slot value exactly.
      EXPECT_EQ(GetSimUserData(e.window), c.userData);
    }
    // A second pass leaves a subclassed window as it is.
    TWindowProc proc = GetSimWindowProc(e.window);
    SimMouseInput(WM_MOUSEMOVE, c.x, c.y);
    EXPECT_EQ(GetSimWindowProc(e.window), proc);
    gWordMessages.clear();
    // Exactly one message is recorded since the clear, so destruction reaches the original
    // procedure once, whether the window was subclassed or not.
    DestroySimWindow(e.window);
    // WM_DESTROY reaches the word processor's procedure either way.
    ASSERT_EQ(gWordMessages.size(), 1u);
    EXPECT_EQ(std::get<0>(gWordMessages[0]), WM_DESTROY);
  }
}

TEST_F(TavrinHookTest, ButtonsMenuAndAddressBookTable) {
  struct TCase {
    const char* name;
    int button;     // control id pressed
    int menuDowns;  // 1 the mail program's book, 2 the service's, 0 dismissed
    std::function<void(QWidget*)> pick;  // in the address book (service's entry only)
    std::string to, cc, bcc;             // the fields afterwards
    std::vector<std::pair<TWParam, bool>> wordCommands;  // WM_COMMANDs Word's procedure saw (lParam = button?)
    const char* focused = "";
  };
  // Searches "li@" and sends that contact to To, then searches "ann" and sends that contact to
  // Bcc, then presses OK.
  auto pickToAndBcc = [](QWidget* frm) {
    auto* search = frm->findChild<QLineEdit*>("edtSearch");
    QTest::keyClicks(search, "li@");
    QTest::mouseClick(frm->findChild<QPushButton*>("btnTo"), Qt::LeftButton);
    search->clear();
    QTest::keyClicks(search, "ann");
    QTest::mouseClick(frm->findChild<QPushButton*>("btnBCC"), Qt::LeftButton);
    QTest::mouseClick(frm->findChild<QPushButton*>("btnOK"), Qt::LeftButton);
  };
  auto cancel = [](QWidget* frm) { QTest::mouseClick(frm->findChild<QPushButton*>("btnCancel"), Qt::LeftButton); };
  // In the first case, Cc is pressed and the service's book is chosen. The selector opens with Cc
  // focused, the picked To contact is placed before the old To text, Bcc gets Ann, and Cc is
  // unchanged. In the third case, the mail program's own book is chosen, and the word processor
  // receives the original WM_COMMAND with the pressed button's handle.
  const TCase cases[] = {
      {"Cc, the service's book, To and Bcc picked", 4354, 2, pickToAndBcc,
       "李雷<li@mail.example>;old@to.example;", "old@cc.example;", "Ann Lee<ann@zentra.example>;", {}, "edtCC"},
      {"Bcc, the service's book, cancelled", 4355, 2, cancel, "old@to.example;", "old@cc.example;", "", {},
       "edtBCC"},
      {"Cc, the mail program's own book", 4354, 1, nullptr, "old@to.example;", "old@cc.example;", "",
       {{MakeWParam(4354, 0), true}}},
      {"To, menu dismissed", 4353, 0, nullptr, "old@to.example;", "old@cc.example;", "", {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TEnvelope e = MakeEnvelope(kWord);
    SetSimWindowText(e.toField, "old@to.example;");
    SetSimWindowText(e.ccField, "old@cc.example;");
    // The mouse at (20, 20) is over the To button, which subclasses the envelope for every case.
    SimMouseInput(WM_MOUSEMOVE, 20, 20);
    ASSERT_TRUE(Subclassed(e));
    gWordMessages.clear();
    TWindowHandle button = GetSimChild(e.window, c.button);
    std::vector<std::string> texts;
    // Armed before the send, because the send does not return until the menu has closed.
    WhenMenuOpens(c.menuDowns, &texts);
    // The hook answers the button's command itself with 0. The original procedure would have
    // answered 7.
    EXPECT_EQ(SendSimMessage(e.window, WM_COMMAND, MakeWParam(c.button, 0), static_cast<TLParam>(button)), 0);
    EXPECT_EQ(texts.size(), 2u);
    std::string focused;
    // The selector script is armed only after the menu closed. The selector opens later, from the
    // queued work that DispatchSimMessages runs.
    if (c.pick)
      WhenSelectorOpens([&](QWidget* frm) {
        if (QWidget* f = frm->focusWidget()) focused = f->objectName().toStdString();
        c.pick(frm);
      });
    DispatchSimMessages();
    EXPECT_EQ(focused, c.focused);
    EXPECT_EQ(GetSimWindowText(e.toField), c.to);
    EXPECT_EQ(GetSimWindowText(e.ccField), c.cc);
    EXPECT_EQ(GetSimWindowText(e.bccField), c.bcc);
    std::vector<std::pair<TWParam, bool>> commands;
    for (const auto& [message, wParam, lParam] : gWordMessages)
      if (message == WM_COMMAND) commands.emplace_back(wParam, static_cast<TWindowHandle>(lParam) == button);
    EXPECT_EQ(commands, c.wordCommands);
    DestroySimWindow(e.window);
  }
}

// Another module writes into the envelope's user-data slot after the hook
// subclassed it: the hook keeps its own record, reads nothing from the slot,
// and leaves the foreign value where it is.
TEST_F(TavrinHookTest, AForeignValueInTheSlotIsNeverReadAsARecord) {
  struct TCase {
    const char* name;
    intptr_t foreign;
  };
  // Static so the pointer stored in the slot stays valid for the whole test.
  static int unrelated[4] = {1, 2, 3, 4};
  const TCase cases[] = {
      {"small number", 42},
      {"pointer to something else", reinterpret_cast<intptr_t>(unrelated)},
      {"slot cleared", 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TEnvelope e = MakeEnvelope(kWord);
    SetSimWindowText(e.ccField, "old@cc.example;");
    SimMouseInput(WM_MOUSEMOVE, 20, 50);
    ASSERT_TRUE(Subclassed(e));
    TWindowProc proc = GetSimWindowProc(e.window);
    // Written after subclassing, standing in for another module overwriting the slot.
    SetSimUserData(e.window, c.foreign);
    // Passing the mouse again does not subclass the window a second time.
    SimMouseInput(WM_MOUSEMOVE, 20, 50);
    EXPECT_EQ(GetSimWindowProc(e.window), proc);
    gWordMessages.clear();
    // The buttons still bring the menu, and the mail program's own entry
    // still reaches the word processor for the button pressed.
    std::vector<std::string> texts;
    WhenMenuOpens(1, &texts);
    // One Down picks the mail program's own book. Its command must still reach the word processor
    // after dispatch.
    EXPECT_EQ(SendSimMessage(e.window, WM_COMMAND, MakeWParam(4354, 0), static_cast<TLParam>(e.cc)), 0);
    EXPECT_EQ(texts.size(), 2u);
    DispatchSimMessages();
    // That forwarded command is the only message the word processor saw. It carries the Cc
    // button's id and handle.
    ASSERT_EQ(gWordMessages.size(), 1u);
    EXPECT_EQ(std::get<1>(gWordMessages[0]), MakeWParam(4354, 0));
    EXPECT_EQ(static_cast<TWindowHandle>(std::get<2>(gWordMessages[0])), e.cc);
    // Other messages pass through untouched.
    EXPECT_EQ(SendSimMessage(e.window, WM_MOUSEMOVE, 0, 0), 7);
    gWordMessages.clear();
    DestroySimWindow(e.window);
    ASSERT_EQ(gWordMessages.size(), 1u);
    EXPECT_EQ(std::get<0>(gWordMessages[0]), WM_DESTROY);
  }
}

TEST_F(TavrinHookTest, WithoutTheAddressBookLibraryAButtonDoesNothing) {
  // A copy of the hook in a folder of its own, without libTavrinBook.so.
  std::string folder = dir_->Path() + "alone/";
  fs::create_directories(folder);
  // Copied alone, without the address-book library beside it.
  fs::copy_file(TAVRIN_HOOK_LIBRARY, folder + "libTavrinHook.so");
  THookLibrary alone;
  ASSERT_TRUE(alone.Load(folder + "libTavrinHook.so")) << dlerror();
  // Removes the suite hook, so only the lone copy reacts to the mouse. TearDown's later uninit is
  // harmless, as the first test shows.
  hook_.uninit();
  alone.init();
  TEnvelope e = MakeEnvelope(kWord);
  // The mouse at (20, 80) is over the Bcc button.
  SimMouseInput(WM_MOUSEMOVE, 20, 80);
  ASSERT_TRUE(Subclassed(e));
  gWordMessages.clear();
  // No menu helper is armed. The command is swallowed without a menu appearing, and the send
  // returns 0.
  EXPECT_EQ(SendSimMessage(e.window, WM_COMMAND, MakeWParam(4355, 0), static_cast<TLParam>(e.bcc)), 0);
  EXPECT_EQ(SendSimMessage(e.window, WM_COMMAND, MakeWParam(kZentraAddressBookCommand, 0), 0), 0);
  // Returns the number of messages dispatched. Zero means the button queued nothing.
  EXPECT_EQ(DispatchSimMessages(), 0);
  EXPECT_TRUE(gWordMessages.empty());
  EXPECT_EQ(GetSimWindowText(e.bccField), "");
  DestroySimWindow(e.window);
  alone.uninit();
}

}  // namespace
