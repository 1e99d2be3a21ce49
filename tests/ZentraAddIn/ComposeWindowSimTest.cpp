// The compose-window address book against the simulated mail program: the
// inspector object's life, the To/Cc/Bcc menu of the real address-book
// library, the address book driven as a user would, and what reaches the
// mail item (the simulated program's journal).
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <functional>
#include <string>
#include <vector>

#include "ComposeTestSupport.h"
#include "InspectorHelper.h"
#include "OlkInspector.h"
#include "SimOutlook.h"
#include "TavrinBook.h"
#include "WindowSystem.h"

namespace {

using namespace compose_test;

// Counts non-overlapping matches, resuming after each one: "aaaa" holds "aa" twice.
size_t CountOf(const std::string& text, const std::string& word) {
  size_t count = 0;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + word.size())) ++count;
  return count;
}

class ComposeWindowSimTest : public ::testing::Test {
 protected:
  // Start returns early once the folder exists, so every suite shares one loaded library copy and
  // one log.
  static void SetUpTestSuite() { TComposeEnvironment::Start(); }
  // Closing every window first lets the count check that each close undid its subclassing.
  void TearDown() override {
    for (const auto& inspector : outlook_.Inspectors()) outlook_.CloseInspector(*inspector);
    EXPECT_EQ(InspectorHelper::SubclassedWindowCount(), 0);
  }

  // The object returned by Create is dropped here; the inspector's event connection keeps it alive
  // until the window closes.
  TRefPtr<olk::TSimInspector> OpenCompose() {
    TRefPtr<olk::TSimInspector> inspector = outlook_.NewInspector();
    COlkInspector::Create(TRefPtr<olk::IInspector>(inspector.get()));
    return inspector;
  }
  bool Subclassed(const olk::TSimInspector& inspector) const {
    // A window counts as set up when its current procedure is the add-in's compose procedure.
    return GetSimWindowProc(inspector.Container()) == InspectorHelper::ComposeWindowProc;
  }

  olk::TSimOutlook outlook_{"14.0.4760.1000", 1033};
};

TEST_F(ComposeWindowSimTest, InspectorObjectLivesUntilCloseAndSubclassesOnce) {
  // The log is read before and after, so only the entries this test causes are checked.
  std::string before = TComposeEnvironment::Log();
  TRefPtr<olk::TSimInspector> inspector = OpenCompose();
  EXPECT_EQ(inspector->SinkCount(), 1u) << "kept alive by its event connection";
  EXPECT_TRUE(Subclassed(*inspector));
  inspector->RaiseActivate();
  // Two activations after creation must not subclass again, so the count stays at one.
  inspector->RaiseActivate();
  EXPECT_EQ(InspectorHelper::SubclassedWindowCount(), 1);
  // Chained once: Outlook's entry reaches the mail program's handling once.
  const size_t mark = outlook_.Journal().size();
  std::vector<std::string> entries;
  // Chooses the menu's first entry, Outlook's own address book.
  book_test::WhenMenuOpens(1, &entries);
  ASSERT_TRUE(inspector->PressButton(olk::kSimToButton));
  DispatchSimMessages();
  // A single journal entry shows that the button message reached the simulated program's handling
  // once, not once per chained procedure.
  EXPECT_EQ(outlook_.JournalSince(mark), (std::vector<std::string>{"outlook address book To"}));
  std::string log = TComposeEnvironment::Log().substr(before.size());
  EXPECT_EQ(CountOf(log, "[INFO~]: COlkInspector\r\n"), 1u) << log;
  EXPECT_EQ(CountOf(log, "~COlkInspector"), 0u) << log;

  before = TComposeEnvironment::Log();
  // Closing ends the event connection, which releases the last reference and runs the destructor,
  // logged once.
  outlook_.CloseInspector(*inspector);
  EXPECT_EQ(inspector->SinkCount(), 0u);
  EXPECT_FALSE(IsSimWindow(inspector->Container()));
  EXPECT_EQ(InspectorHelper::SubclassedWindowCount(), 0);
  log = TComposeEnvironment::Log().substr(before.size());
  EXPECT_EQ(CountOf(log, "[INFO~]: ~COlkInspector\r\n"), 1u) << log;
}

TEST_F(ComposeWindowSimTest, ActivateSetsUpAWindowThatWasNotThereAtCreation) {
  // While GetWindow fails, neither creation nor the first activation can reach the window; once
  // failures are cleared, the next activation subclasses it.
  outlook_.FailMember("Inspector.GetWindow");
  TRefPtr<olk::TSimInspector> inspector = OpenCompose();
  EXPECT_FALSE(Subclassed(*inspector));
  inspector->RaiseActivate();
  EXPECT_FALSE(Subclassed(*inspector));
  outlook_.ClearFailures();
  inspector->RaiseActivate();
  EXPECT_TRUE(Subclassed(*inspector));
}

TEST_F(ComposeWindowSimTest, FailedEventConnectionIsLoggedAndTheWindowStillSetUp) {
  // If Advise fails the object is left unconnected, but it is still created and the window is
  // still subclassed.
  outlook_.FailMember("Inspector.Advise");
  const std::string before = TComposeEnvironment::Log();
  TRefPtr<olk::TSimInspector> inspector = outlook_.NewInspector();
  TRefPtr<COlkInspector> object = COlkInspector::Create(TRefPtr<olk::IInspector>(inspector.get()));
  ASSERT_TRUE(object);
  EXPECT_FALSE(object->Connected());
  EXPECT_TRUE(Subclassed(*inspector));
  // Without an event connection the test holds the only reference, so resetting it destroys the
  // object.
  object.reset();
  const std::string log = TComposeEnvironment::Log().substr(before.size());
  // Exactly one error entry, written from the inspector object's source file.
  EXPECT_EQ(CountOf(log, "OlkInspector.cpp("), 1u) << log;
  EXPECT_EQ(CountOf(log, "~COlkInspector"), 1u) << log;
}

// One address-book run: the button and menu choice, the user's script in the selector, the members
// made to fail, and the journal and error count expected.
struct TFlowCase {
  const char* name;
  int button;
  int menuDowns;                          // 1 Outlook's entry, 2 the service's, 0 dismissed
  std::function<void(QWidget*)> user;     // in the address book; null: it must not open
  std::vector<std::string> failMembers;   // of the simulated program
  std::vector<std::string> journal;       // "%" stands for the item's entry id
  size_t failures;                        // error entries logged
};

// Clears the search box, types the text and presses Return, as a user searches.
void Search(QWidget* frm, const char* text) {
  auto* search = frm->findChild<QLineEdit*>("edtSearch");
  ASSERT_TRUE(search);
  search->clear();
  QTest::keyClicks(search, text);
  QTest::keyClick(search, Qt::Key_Return);
}

// The three journal entries for one recipient that is added, typed and resolved.
std::vector<std::string> Added(const std::string& address, const char* type) {
  return {"recipient add % " + address, "recipient type % " + address + " " + type,
          "recipient resolve % " + address + " yes"};
}

std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST_F(ComposeWindowSimTest, AddressBookFlows) {
  // Builds a selector script that types text into one box and presses OK.
  auto typeAndOk = [](const char* box, const char* text) {
    return [box, text](QWidget* frm) {
      TypeInto(frm, box, QString::fromUtf8(text));
      Press(frm, "btnOK");
    };
  };
  const std::vector<TFlowCase> cases = {
      {"To, Outlook's entry: Outlook's own address book for To", olk::kSimToButton, 1, nullptr, {},
       {"outlook address book To"}, 0},
      {"Bcc, Outlook's entry", olk::kSimBccButton, 1, nullptr, {}, {"outlook address book Bcc"}, 0},
      {"menu dismissed: nothing", olk::kSimCcButton, 0, nullptr, {}, {}, 0},
      {"To, the service's entry, two contacts picked: two resolved To recipients", olk::kSimToButton, 2,
       [](QWidget* frm) {
         // One contact is found by name and one by address; the expected journal shows both added
         // as To with their display names.
         Search(frm, "ann");
         Search(frm, "li@");
         Press(frm, "btnOK");
       },
       {},
       Join({Added("Ann Lee<ann@zentra.example>", "To"), Added("李雷<li@mail.example>", "To")}),
       0},
      {"from Cc, To and Bcc filled: To and BCC recipients", olk::kSimCcButton, 2,
       [](QWidget* frm) {
         TypeInto(frm, "edtTo", "a@x.example;");
         TypeInto(frm, "edtBCC", "b@y.example;");
         Press(frm, "btnOK");
       },
       {}, Join({Added("a@x.example", "To"), Added("b@y.example", "Bcc")}), 0},
      {"blanks and an empty piece: exactly two", olk::kSimToButton, 2, typeAndOk("edtTo", " a@x ; ; b@y "), {},
       Join({Added("a@x", "To"), Added("b@y", "To")}), 0},
      {"cancelled: nothing added", olk::kSimBccButton, 2,
       [](QWidget* frm) {
         TypeInto(frm, "edtBCC", "b@y.example;");
         Press(frm, "btnCancel");
       },
       {}, {}, 0},
      {"no MAPI session: logged, the book still works", olk::kSimCcButton, 2, typeAndOk("edtCC", "c@z.example;"),
       {"NameSpace.get_MAPIOBJECT"}, Added("c@z.example", "Cc"), 1},
      {"no session at all: logged, the book still works", olk::kSimCcButton, 2, typeAndOk("edtCC", "c@z.example;"),
       {"Inspector.get_Session"}, Added("c@z.example", "Cc"), 1},
      {"no current item: logged, nothing added", olk::kSimToButton, 2, typeAndOk("edtTo", "a@x;"),
       {"Inspector.get_CurrentItem"}, {}, 1},
      {"no recipients: logged, nothing added", olk::kSimToButton, 2, typeAndOk("edtTo", "a@x;"),
       {"MailItem.get_Recipients"}, {}, 1},
      {"every add fails: each piece logged", olk::kSimToButton, 2, typeAndOk("edtTo", "a@x;b@y;"),
       {"Recipients.Add"}, {}, 2},
      {"type and resolve fail: added as they are, logged", olk::kSimToButton, 2, typeAndOk("edtTo", "a@x;"),
       {"Recipient.put_Type", "Recipient.Resolve"}, {"recipient add % a@x"}, 2},
      {"unresolvable name stays as added", olk::kSimToButton, 2, typeAndOk("edtTo", "Ann;"), {},
       {"recipient add % Ann", "recipient type % Ann To", "recipient resolve % Ann no"}, 0},
  };
  for (const TFlowCase& c : cases) {
    SCOPED_TRACE(c.name);
    TRefPtr<olk::TSimInspector> inspector = OpenCompose();
    // Failures are set after the window is open, so the window itself is set up normally.
    for (const std::string& member : c.failMembers) outlook_.FailMember(member);
    const std::string logBefore = TComposeEnvironment::Log();
    const size_t mark = outlook_.Journal().size();

    std::vector<std::string> entries;
    book_test::WhenMenuOpens(c.menuDowns, &entries);
    ASSERT_TRUE(inspector->PressButton(c.button));
    // Both entries are offered whichever button was pressed.
    EXPECT_EQ(entries, (std::vector<std::string>{"Address Book...", "Zentra Address Book..."}));
    EXPECT_TRUE(outlook_.JournalSince(mark).empty()) << "the button itself goes no further";
    bool opened = false;
    if (c.user) {
      book_test::WhenSelectorOpens([&](QWidget* frm) {
        opened = true;
        c.user(frm);
      });
    }
    // The selector opens during dispatch, and the script runs inside it.
    DispatchSimMessages();
    EXPECT_EQ(opened, c.user != nullptr);

    std::vector<std::string> expected;
    for (std::string line : c.journal) {
      // Only the first % of a line is replaced; each expected line holds at most one.
      if (size_t at = line.find('%'); at != std::string::npos) line.replace(at, 1, inspector->Item().EntryID());
      expected.push_back(line);
    }
    EXPECT_EQ(outlook_.JournalSince(mark), expected);
    const std::string log = TComposeEnvironment::Log().substr(logBefore.size());
    EXPECT_EQ(CountOf(log, "FAILED!! GetLastError: "), c.failures) << log;
    // Failures are cleared before closing, so that closing itself does not fail.
    outlook_.ClearFailures();
    outlook_.CloseInspector(*inspector);
  }
}

TEST_F(ComposeWindowSimTest, WindowClosedWhileTheAddressBookIsOpen) {
  TRefPtr<olk::TSimInspector> inspector = OpenCompose();
  std::vector<std::string> entries;
  book_test::WhenMenuOpens(2, &entries);
  ASSERT_TRUE(inspector->PressButton(olk::kSimToButton));
  // The window is closed from inside the selector before OK, so the add-in goes back to a window
  // that no longer exists.
  book_test::WhenSelectorOpens([&](QWidget* frm) {
    outlook_.CloseInspector(*inspector);
    TypeInto(frm, "edtTo", "a@x.example;");
    Press(frm, "btnOK");
  });
  // The marks are taken after the setup, so only what dispatch does is compared.
  const size_t mark = outlook_.Journal().size();
  const size_t logMark = TComposeEnvironment::Log().size();
  DispatchSimMessages();
  EXPECT_FALSE(IsSimWindow(inspector->Container()));
  EXPECT_EQ(InspectorHelper::SubclassedWindowCount(), 0);
  // As in the mail program, a closed window's members fail: nothing is
  // added anywhere, the failure is logged and the returned texts are freed.
  EXPECT_TRUE(outlook_.JournalSince(mark).empty());
  // The item's recipient list is empty as well as the journal.
  EXPECT_TRUE(inspector->Item().Recipients().All().empty());
  const std::string log = TComposeEnvironment::Log().substr(logMark);
  EXPECT_NE(log.find("InspectorContactHelper.cpp("), std::string::npos) << log;
}

TEST_F(ComposeWindowSimTest, TwoComposeWindowsKeepTheirOwnButtonsAndItems) {
  TRefPtr<olk::TSimInspector> first = OpenCompose();
  TRefPtr<olk::TSimInspector> second = OpenCompose();
  // Each window is subclassed on its own.
  EXPECT_EQ(InspectorHelper::SubclassedWindowCount(), 2);
  const size_t mark = outlook_.Journal().size();
  std::vector<std::string> entries;
  book_test::WhenMenuOpens(2, &entries);
  ASSERT_TRUE(second->PressButton(olk::kSimBccButton));
  book_test::WhenSelectorOpens([](QWidget* frm) {
    TypeInto(frm, "edtBCC", "b@y.example;");
    Press(frm, "btnOK");
  });
  DispatchSimMessages();
  const std::string id = second->Item().EntryID();
  EXPECT_EQ(outlook_.JournalSince(mark),
            (std::vector<std::string>{"recipient add " + id + " b@y.example", "recipient type " + id + " b@y.example Bcc",
                                      "recipient resolve " + id + " b@y.example yes"}));
  ASSERT_EQ(second->Item().Recipients().All().size(), 1u);
  EXPECT_TRUE(second->Item().Recipients().All()[0]->Resolved());
  // The first window's item gets nothing from the second window's address book.
  EXPECT_TRUE(first->Item().Recipients().All().empty());
}

}  // namespace
