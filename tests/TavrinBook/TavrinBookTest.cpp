/*
 * Loads the address-book library once per suite with dlopen and drives its two windows through the
 * helpers in BookTestDriver.h. ShowModalAddressBook opens the contact selector modally, and
 * PopupAddressBookMenu pops up a two-entry menu whose choice is posted to a simulated owner
 * window. Each helper arms a zero-time timer before the blocking library call, so the scripted
 * keys and clicks run inside the library's loop, and the checks follow once the call returns.
 * Contacts come from a file that TContactMgr writes and SetUp deletes before every test. Strings
 * the library hands back are released through its FreeAndNilOutWStr export.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ContactMgr.h"
#include "TavrinBook.h"
#include "TavrinBook/BookTestDriver.h"
#include "WindowSystem.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace book_test;

// One loaded copy of the library with its three entry points.
struct TBookLibrary {
  // Never closed: the struct has no destructor, so the three entry points stay callable for the
  // rest of the run.
  void* handle = nullptr;
  TShowModalAddressBook show = nullptr;
  TPopupAddressBookMenu popup = nullptr;
  TFreeAndNilOutWStr freeText = nullptr;

  // RTLD_NOW resolves every symbol during dlopen, so a library with an unresolved dependency fails
  // here rather than partway through a test. Returns false unless all three exports are found.
  // When dlopen itself fails, the callers stream dlerror() into their assertion message.
  bool Load(const std::string& path) {
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return false;
    show = reinterpret_cast<TShowModalAddressBook>(dlsym(handle, "ShowModalAddressBook"));
    popup = reinterpret_cast<TPopupAddressBookMenu>(dlsym(handle, "PopupAddressBookMenu"));
    freeText = reinterpret_cast<TFreeAndNilOutWStr>(dlsym(handle, "FreeAndNilOutWStr"));
    return show && popup && freeText;
  }
};

// The owner window records the messages it receives.
std::vector<std::pair<uint32_t, TWParam>> gOwnerMessages;
TWndResult RecordingProc(TWindowHandle, uint32_t message, TWParam wParam, TLParam) {
  gOwnerMessages.emplace_back(message, wParam);
  return 0;
}

// Turns a returned pointer into a comparable string. A null pointer becomes "<null>", so an
// unexpected null shows up as a readable mismatch instead of being passed to the std::u16string
// constructor.
std::u16string U16(const char16_t* text) { return text ? std::u16string(text) : std::u16string(u"<null>"); }

class TavrinBookTest : public ::testing::Test {
 protected:
  // The library computes its folders once, at load: one private folder for
  // the whole program.
  static void SetUpTestSuite() {
    // The folder is made before Load, so the folders the library computes at load lie inside it.
    // LoadingMakesTheDataAndTemporaryFolders checks this.
    dir_ = new TTestDir;
    ASSERT_TRUE(library_.Load(TAVRIN_BOOK_LIBRARY)) << dlerror();
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  void SetUp() override {
    // Every test starts with no contacts file. Tests that need contacts call WriteContacts after
    // this.
    fs::remove(DataFile());
    gOwnerMessages.clear();
    // Each test gets a fresh owner whose procedure fills gOwnerMessages. TearDown destroys it.
    owner_ = CreateSimWindow("rctrl_renwnd32", 0, 0, {100, 100, 700, 600}, RecordingProc, "Untitled - Message");
  }
  void TearDown() override { DestroySimWindow(owner_); }

  static std::string DataFile() { return dir_->Path() + "appdata/Tavrin/contacts.xml"; }

  // A contacts file written by the tray program's contact tree.
  static void WriteContacts() {
    // create_directories is harmless when the folder already exists, as it does once the library
    // has loaded.
    fs::create_directories(fs::path(DataFile()).parent_path());
    // The file holds Ann Lee inside the Sales folder and a contact with a non-ASCII name under
    // "0". The selector scripts find them by typing "ann" and "li@" into the search box.
    TContactMgr tree(DataFile());
    tree.AddAccount("demo@zentra.example");
    tree.AddFolder("demo@zentra.example", "PTY_10", true, "PTY_0", "Sales");
    tree.AddContact("demo@zentra.example", "c1", true, "ann@zentra.example", "Ann Lee", "PTY_10");
    tree.AddContact("demo@zentra.example", "p1", false, "li@mail.example", "李雷", "0");
    // ASSERT_TRUE inside a helper only returns from the helper. The calling test carries on and
    // then fails on the missing contacts.
    ASSERT_TRUE(tree.SaveContacts());
  }

  static TTestDir* dir_;
  static TBookLibrary library_;
  TWindowHandle owner_ = 0;
};

TTestDir* TavrinBookTest::dir_ = nullptr;
TBookLibrary TavrinBookTest::library_;

// Checked right after the suite loads the library, before any entry point is called.
TEST_F(TavrinBookTest, LoadingMakesTheDataAndTemporaryFolders) {
  EXPECT_TRUE(fs::is_directory(dir_->Path() + "appdata/Tavrin"));
  EXPECT_TRUE(fs::is_directory(dir_->Path() + "temp/Tavrin"));
}

struct TModalCase {
  const char* name;
  // Passed as the second argument of ShowModalAddressBook. In the table, 2 opens with Cc focused
  // and 3 with Bcc, while 0, 1 and 7 all open with To focused.
  int32_t field;
  const char* focused;  // the box with the focus when the window opens
  // What the user does; true for OK, false for Cancel/close.
  std::function<bool(QWidget*)> act;
  // The value ShowModalAddressBook must return: 1 after OK, 0 after Cancel or closing the window.
  uint8_t result;
  // "<untouched>" means the out-pointer must still point at the caller's own sentinel buffer, so
  // the library handed nothing out.
  std::u16string to, cc, bcc;
};

// Returns true only so that it fits the act signature and can stand in the table on its own.
bool PressOk(QWidget* frm) {
  QTest::mouseClick(frm->findChild<QPushButton*>("btnOK"), Qt::LeftButton);
  return true;
}

TEST_F(TavrinBookTest, ModalWindowTable) {
  WriteContacts();
  const std::vector<TModalCase> cases = {
      {"bcc field focuses Bcc, typed text comes back", 3, "edtBCC",
       [](QWidget* frm) {
         QTest::keyClicks(frm->findChild<QPlainTextEdit*>("edtBCC"), "x<x@z.example>;");
         return PressOk(frm);
       },
       1, u"", u"", u"x<x@z.example>;"},
      {"field 0 focuses To, OK with empty boxes answers 1", 0, "edtTo", PressOk, 1, u"", u"", u""},
      {"field 7 focuses To, Cancel answers 0", 7, "edtTo",
       [](QWidget* frm) {
         QTest::keyClicks(frm->findChild<QPlainTextEdit*>("edtTo"), "typed;");
         QTest::mouseClick(frm->findChild<QPushButton*>("btnCancel"), Qt::LeftButton);
         return false;
       },
       0, u"<untouched>", u"<untouched>", u"<untouched>"},
      {"cc field, closing the window answers 0", 2, "edtCC",
       [](QWidget* frm) {
         frm->close();
         return false;
       },
       0, u"<untouched>", u"<untouched>", u"<untouched>"},
      {"contacts from the file, non-ASCII names intact", 1, "edtTo",
       [](QWidget* frm) {
         auto* search = frm->findChild<QLineEdit*>("edtSearch");
         QTest::keyClicks(search, "li@");
         QTest::keyClick(search, Qt::Key_Return);
         search->clear();
         QTest::keyClicks(search, "ann");
         QTest::mouseClick(frm->findChild<QPushButton*>("btnCC"), Qt::LeftButton);
         return PressOk(frm);
       },
       1, u"李雷<li@mail.example>;", u"Ann Lee<ann@zentra.example>;", u""},
  };
  // Each case arms its script before the call, because show blocks until the selector is gone. The
  // timer therefore fires inside the library's loop.
  for (const TModalCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string focused;
    WhenSelectorOpens([&](QWidget* frm) {
      // Read before act runs, so it records the focus the window opened with.
      if (QWidget* f = frm->focusWidget()) focused = f->objectName().toStdString();
      c.act(frm);
    });
    // The sentinel lets the checks tell "left alone" apart from an empty string the library
    // returned. It also lets the loop below skip freeing memory the library does not own.
    char16_t untouched[] = u"<untouched>";
    char16_t* to = untouched;
    char16_t* cc = untouched;
    char16_t* bcc = untouched;
    uint8_t result = library_.show(owner_, c.field, &to, &cc, &bcc, 0);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(focused, c.focused);
    EXPECT_EQ(U16(to), c.to);
    EXPECT_EQ(U16(cc), c.cc);
    EXPECT_EQ(U16(bcc), c.bcc);
    // Once show has returned, no visible selector may remain.
    EXPECT_EQ(OpenSelector(), nullptr) << "the window is freed";
    // Only pointers the library replaced are freed. For example, the "field 0" case returns three
    // empty strings, and all three are freed and come back null.
    for (char16_t** text : {&to, &cc, &bcc}) {
      if (*text == untouched) continue;
      library_.freeText(text);
      EXPECT_EQ(*text, nullptr);
    }
  }
}

TEST_F(TavrinBookTest, DamagedOrMissingFileShowsAnEmptyBookAndStaysUntouched) {
  struct TFileCase {
    const char* name;
    const char* content;  // null: no file
  };
  // Three cases: no file, XML cut off mid-element, and a file with a different root element.
  const TFileCase cases[] = {{"missing", nullptr}, {"damaged", "<Contacts><Account"}, {"not a book", "<Other/>"}};
  for (const TFileCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(DataFile());
    if (c.content) WriteFileText(DataFile(), c.content);
    // This is a bare timer rather than WhenSelectorOpens, because that helper waits for tree rows
    // and an empty book never has any. Capturing by reference is fine because the timer fires
    // during show, within this loop iteration.
    QTimer::singleShot(0, [&] {
      QWidget* frm = nullptr;
      ASSERT_TRUE(QTest::qWaitFor([&] { return (frm = OpenSelector()) != nullptr; }));
      QTest::keyClicks(frm->findChild<QPlainTextEdit*>("edtTo"), "a@b.example;");
      PressOk(frm);
    });
    char16_t *to = nullptr, *cc = nullptr, *bcc = nullptr;
    EXPECT_EQ(library_.show(owner_, 1, &to, &cc, &bcc, 0), 1);
    EXPECT_EQ(U16(to), u"a@b.example;");
    // The library must not rewrite a file it could not read. The check compares it byte for byte.
    if (c.content) {
      EXPECT_EQ(ReadFileText(DataFile()), c.content);
    }
    // It also leaves no ".bad" copy next to the file.
    EXPECT_FALSE(FileExists(DataFile() + ".bad"));
    // After OK, cc and bcc also come back as handed-out strings, even though they are empty, so
    // all three are released.
    for (char16_t** text : {&to, &cc, &bcc}) library_.freeText(text);
  }
}

TEST_F(TavrinBookTest, OnlyHandedOutStringsAreFreed) {
  // The timer only fires once show runs its loop, so arming it before WriteContacts still finds
  // the contacts the helper waits for.
  WhenSelectorOpens([](QWidget* frm) {
    QTest::keyClicks(frm->findChild<QPlainTextEdit*>("edtCC"), "c@d.example;");
    PressOk(frm);
  });
  WriteContacts();
  char16_t *to = nullptr, *cc = nullptr, *bcc = nullptr;
  // Field 2 opens with the Cc box focused, which is where the script types.
  ASSERT_EQ(library_.show(owner_, 2, &to, &cc, &bcc, 0), 1);
  // A copy of a handed-out pointer frees once; the second call finds null.
  char16_t* copy = cc;
  library_.freeText(&cc);
  EXPECT_EQ(cc, nullptr);
  library_.freeText(&cc);
  EXPECT_EQ(cc, nullptr);
  library_.freeText(&copy);  // already freed: left alone, never freed twice
  EXPECT_NE(copy, nullptr);
  // Strings of someone else are left alone (freeing them would corrupt the heap).
  char16_t mine[] = u"mine";
  char16_t* foreign = mine;
  library_.freeText(&foreign);
  EXPECT_EQ(foreign, mine);
  // A null pointer-to-pointer is accepted without effect.
  library_.freeText(nullptr);
  library_.freeText(&to);
  library_.freeText(&bcc);
  EXPECT_EQ(to, nullptr);
  EXPECT_EQ(bcc, nullptr);
}

TEST_F(TavrinBookTest, MenuPostsTheChosenCommandToTheOwner) {
  struct TMenuCase {
    const char* name;
    int downs;  // 0: dismissed with Esc
    std::vector<std::pair<uint32_t, TWParam>> expected;
  };
  // A freshly popped menu has no highlighted entry, so one Down selects the first entry and two
  // select the second. Zero means Esc, and nothing is posted.
  const TMenuCase cases[] = {
      {"Outlook's book", 1, {{WM_COMMAND, MakeWParam(kOutlookAddressBookCommand, 0)}}},
      {"the service's book", 2, {{WM_COMMAND, MakeWParam(kZentraAddressBookCommand, 0)}}},
      {"dismissed", 0, {}},
  };
  for (const TMenuCase& c : cases) {
    SCOPED_TRACE(c.name);
    gOwnerMessages.clear();
    std::vector<std::string> texts;
    WhenMenuOpens(c.downs, &texts);
    // Returns once the menu has closed. The scripted keys ran inside its loop.
    library_.popup(owner_, 120, 340, kOutlookAddressBookCommand, kZentraAddressBookCommand);
    EXPECT_EQ(texts, (std::vector<std::string>{"Address Book...", "Zentra Address Book..."}));
    // The command comes through the owner's queue, after the menu closed.
    EXPECT_TRUE(gOwnerMessages.empty());
    // Delivers the queued messages to RecordingProc, so the chosen WM_COMMAND, if any, appears
    // only after this call.
    DispatchSimMessages();
    EXPECT_EQ(gOwnerMessages, c.expected);
  }
}

TEST_F(TavrinBookTest, MenuTextsComeFromTheLanguageFileBesideTheLibrary) {
  struct TLangCase {
    const char* name;
    const char* locale;
    bool withFiles;
    std::vector<std::string> expected;
  };
  const TLangCase cases[] = {
      {"Chinese locale", "zh_CN.UTF-8", true, {"通讯录...", "Zentra 通讯录..."}},
      {"no language file", "en_US.UTF-8", false,
       {"Lang:AddressBookMenu:AddressBook", "Lang:AddressBookMenu:AddressBookZentra"}},
  };
  // LANG is saved so it can be restored, or unset again, once each copy has loaded.
  const char* savedLang = getenv("LANG");
  std::string saved = savedLang ? savedLang : "";
  for (const TLangCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy of its own (another file) loads with its own language choice.
    std::string folder = dir_->Path() + "copy-" + std::to_string(&c - cases) + "/";
    fs::create_directories(folder);
    // The copy sits at a new path, because dlopen on the suite's path would return the copy
    // already loaded, which made its language choice at the suite's load.
    fs::copy_file(TAVRIN_BOOK_LIBRARY, folder + "libTavrinBook.so");
    if (c.withFiles)
      for (const char* lang : {"enUS.lng", "zhCN.lng"}) fs::copy_file(BinDir() + "/" + lang, folder + lang);
    // Set just before Load because the language is chosen at load. It is restored right after so
    // that later tests see the original environment.
    setenv("LANG", c.locale, 1);
    TBookLibrary copy;
    ASSERT_TRUE(copy.Load(folder + "libTavrinBook.so")) << dlerror();
    if (savedLang)
      setenv("LANG", saved.c_str(), 1);
    else
      unsetenv("LANG");
    std::vector<std::string> texts;
    WhenMenuOpens(0, &texts);
    // The command ids 1 and 2 are arbitrary: the menu is dismissed with Esc, so only the entry
    // texts are checked.
    copy.popup(owner_, 10, 10, 1, 2);
    EXPECT_EQ(texts, c.expected);
  }
}

TEST_F(TavrinBookTest, WritesNoLogAndNothingButTheFoldersItMakes) {
  WriteContacts();
  std::string before = ReadFileText(DataFile());
  WhenSelectorOpens([](QWidget* frm) { PressOk(frm); });
  char16_t *to = nullptr, *cc = nullptr, *bcc = nullptr;
  ASSERT_EQ(library_.show(owner_, 1, &to, &cc, &bcc, 0), 1);
  for (char16_t** text : {&to, &cc, &bcc}) library_.freeText(text);
  // Opening the book and pressing OK leaves the contacts file byte for byte as it was.
  EXPECT_EQ(ReadFileText(DataFile()), before);
  for (const auto& entry : fs::recursive_directory_iterator(dir_->Path())) {
    if (!entry.is_regular_file()) continue;
    std::string path = entry.path().string();
    // The copy-N folders come from the language test, which shares this suite folder and may have
    // run earlier. Any other regular file, such as a log under the temporary folder, fails the
    // test.
    bool ours = path == DataFile() || path.find("/copy-") != std::string::npos;
    EXPECT_TRUE(ours) << "unexpected file " << path;
  }
}

}  // namespace
