// The contact tree: shape of the company book, the orphan and duplicate
// rules, deletes and renames with what observers hear, the contacts file
// written and read back, a damaged file, the account check at load, and two
// threads filling two accounts.
#include <gtest/gtest.h>
#include <pthread.h>

#include <thread>

#include "ContactMgr.h"
#include "ContactTestSupport.h"
#include "Language.h"
#include "support/TestSupport.h"

namespace {

// The account that most tests fill; observer events and tree descriptions include it.
const std::string kAcc = "ann@zentra.example";

// The two kind folders take their names from the language table, so expected trees are built from
// the same lookup rather than from fixed text.
std::string Biz() { return GetLangTextRaw("TContactMgr", "AddrBiz"); }
std::string Personal() { return GetLangTextRaw("TContactMgr", "AddrPersonal"); }

class ContactMgrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets a fresh manager on a file in its own folder, plus an observer that records
    // each event as a string.
    mgr_ = std::make_unique<TContactMgr>(dir_.Path() + "contacts.xml");
    observer_ = MakeRef<TRecordingObserver>();
    mgr_->AddObserver(observer_);
  }
  // Departments 1 (top) and 2 (under 1); colleague c1 in both, c2 in 2; one personal contact.
  void FillCompany() {
    mgr_->AddAccount(kAcc);
    // PTY_0 is the company kind folder's id, so Sales is filed directly under it.
    mgr_->AddFolder(kAcc, "PTY_1001", true, "PTY_0", "Sales");
    mgr_->AddFolder(kAcc, "PTY_1002", true, "PTY_1001", "North");
    mgr_->AddContact(kAcc, "c1", true, "c1@x", "Carl", "PTY_1001");
    // The same id added again under a different department becomes a second node; it is not
    // refused as a duplicate.
    mgr_->AddContact(kAcc, "c1", true, "c1@x", "Carl", "PTY_1002");
    mgr_->AddContact(kAcc, "c2", true, "c2@x", "Dora", "PTY_1002");
    mgr_->AddContact(kAcc, "p1", false, "p1@x", "Pat", kPersonalFolderId);
    // Ending the update produces the done event that closes the expected event list.
    mgr_->EndAccountUpdate(kAcc);
  }
  std::string Account() { return DescribeTree(mgr_->FindAccount(kAcc)); }

  TTestDir dir_;
  std::unique_ptr<TContactMgr> mgr_;
  TRefPtr<TRecordingObserver> observer_;
};

TEST_F(ContactMgrTest, CompanyBookBecomesDepartmentTree) {
  FillCompany();
  // Trees render as name(serverID)[children] in pre-order: Sales lists North before its own c1,
  // and the personal folder's id renders as 0.
  EXPECT_EQ(Account(), kAcc + "()[" + Biz() + "(PTY_0)[Sales(PTY_1001)[North(PTY_1002)[Carl(c1) Dora(c2)] Carl(c1)]] " +
                           Personal() + "(0)[Pat(p1)]]");
  // Code 0 marks an added item; AddAccount yields "added" and EndAccountUpdate yields "done".
  std::vector<std::string> expected = {"added " + kAcc, "item 0 PTY_1001 Sales", "item 0 PTY_1002 North",
                                       "item 0 c1 Carl", "item 0 c1 Carl", "item 0 c2 Dora", "item 0 p1 Pat",
                                       "done " + kAcc};
  EXPECT_EQ(observer_->Events(), expected);
  // Both nodes of c1 keep the department they were filed under.
  auto nodes = mgr_->FindContactItems("c1", mgr_->FindAccount(kAcc));
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0]->parentID, "PTY_1002");  // pre-order: North comes before Sales' own contacts
  EXPECT_EQ(nodes[1]->parentID, "PTY_1001");
  EXPECT_EQ(nodes[0]->Parent()->serverID, "PTY_1002");
}

TEST_F(ContactMgrTest, UnknownParentIdsByLength) {
  struct TCase {
    const char* parent;
    bool added;
  } cases[] = {{"PTY_7", true}, {"PTY_77", false}, {"PTY_123456", false}, {"0", true}};
  mgr_->AddAccount(kAcc);
  for (const TCase& c : cases) {
    // The d_ prefix keeps each case's own id apart from the parent ids being tried.
    std::string id = std::string("d_") + c.parent;
    mgr_->AddFolder(kAcc, id, true, c.parent, "dept");
    auto found = mgr_->FindContactItems(id, mgr_->FindAccount(kAcc));
    ASSERT_EQ(found.size(), c.added ? 1u : 0u) << c.parent;
    // A short unknown parent files the item under the company kind folder.
    if (c.added) {
      EXPECT_EQ(found[0]->Parent()->serverID, kCompanyFolderId) << c.parent;
    }
  }
  // Once known (even before its node exists elsewhere), a long id is accepted.
  mgr_->AddFolder(kAcc, "PTY_77", true, "PTY_0", "Later");
  mgr_->AddContact(kAcc, "c9", true, "", "Nine", "PTY_77");
  ASSERT_EQ(mgr_->FindContactItems("c9", mgr_->FindAccount(kAcc)).size(), 1u);
  EXPECT_EQ(mgr_->FindByServerId("c9", mgr_->GetRoot())->Parent()->name, "Later");
  // No account node: nothing is added.
  mgr_->AddContact("nobody@x", "c10", true, "", "Ten", "PTY_0");
  EXPECT_EQ(mgr_->FindByServerId("c10", mgr_->GetRoot()), nullptr);
}

TEST_F(ContactMgrTest, DeleteRemovesEveryNodeOfTheIdLastFirst) {
  FillCompany();
  observer_->Clear();
  // Both nodes of c1 are removed, and each one is reported with code 1.
  EXPECT_TRUE(mgr_->DeleteContactItem(kAcc, "c1"));
  std::vector<std::string> expected = {"item 1 c1 Carl", "item 1 c1 Carl"};
  EXPECT_EQ(observer_->Events(), expected);
  EXPECT_TRUE(mgr_->FindContactItems("c1", mgr_->GetRoot()).empty());
  EXPECT_EQ(Account(), kAcc + "()[" + Biz() + "(PTY_0)[Sales(PTY_1001)[North(PTY_1002)[Dora(c2)]]] " + Personal() +
                           "(0)[Pat(p1)]]");
  // A department goes with everything under it, its members told of first,
  // and its ids leave the index.
  observer_->Clear();
  // Removing PTY_1001 takes North and c2 with it. Events run deepest first, so observers hear of
  // children before the folder that held them.
  EXPECT_TRUE(mgr_->DeleteContactItem(kAcc, "PTY_1001"));
  EXPECT_EQ(observer_->Events(),
            (std::vector<std::string>{"item 1 c2 Dora", "item 1 PTY_1002 North", "item 1 PTY_1001 Sales"}));
  EXPECT_EQ(mgr_->FindByServerId("c2", mgr_->GetRoot()), nullptr);
  // An unknown account returns false, whereas an unknown id in a known account returns true.
  EXPECT_FALSE(mgr_->DeleteContactItem("nobody@x", "c2"));
  // Deleting an id that is not there reports nothing.
  observer_->Clear();
  EXPECT_TRUE(mgr_->DeleteContactItem(kAcc, "c1"));
  EXPECT_TRUE(observer_->Events().empty());
  // Ids once known stay known (a department deleted with its members, and a
  // whole account reset), so a late child of theirs is still filed, not refused.
  for (const char* id : {"c1", "c2", "PTY_1001", "PTY_1002"}) EXPECT_TRUE(mgr_->IsKnownServerId(id)) << id;
  // Resetting drops the whole account tree but leaves its ids, such as p1, known.
  mgr_->ResetAccount(kAcc);
  EXPECT_TRUE(mgr_->IsKnownServerId("p1"));
  EXPECT_FALSE(mgr_->IsKnownServerId("PTY_9999"));
  mgr_->AddAccount(kAcc);
  // PTY_1002 has no node after the reset, yet being known it is not refused, so c9 is still filed
  // somewhere under the re-added account.
  mgr_->AddContact(kAcc, "c9", true, "", "Late", "PTY_1002");
  EXPECT_NE(mgr_->FindByServerId("c9", mgr_->GetRoot()), nullptr);
}

TEST_F(ContactMgrTest, ModifyRenamesEveryNodeAndKeepsChildren) {
  FillCompany();
  observer_->Clear();
  // Code 2 marks a change; the renamed department keeps both of its children.
  EXPECT_TRUE(mgr_->ModifyContactItem(kAcc, "PTY_1002", "", "South"));
  EXPECT_TRUE(mgr_->ModifyContactItem(kAcc, "c1", "new@x", "Carla"));
  std::vector<std::string> expected = {"item 2 PTY_1002 South", "item 2 c1 Carla", "item 2 c1 Carla"};
  EXPECT_EQ(observer_->Events(), expected);
  EXPECT_EQ(Account(), kAcc + "()[" + Biz() + "(PTY_0)[Sales(PTY_1001)[South(PTY_1002)[Carla(c1) Dora(c2)] Carla(c1)]] " +
                           Personal() + "(0)[Pat(p1)]]");
  // The first node found for c1 carries the new email.
  EXPECT_EQ(mgr_->FindByServerId("c1", mgr_->GetRoot())->email, "new@x");
  EXPECT_FALSE(mgr_->ModifyContactItem("nobody@x", "c1", "", ""));
}

TEST_F(ContactMgrTest, ResultsFollowTreeOrderNotArrivalOrder) {
  mgr_->AddAccount(kAcc);
  mgr_->AddFolder(kAcc, "PTY_1001", true, "PTY_0", "A");
  mgr_->AddFolder(kAcc, "PTY_1002", true, "PTY_0", "B");
  mgr_->AddFolder(kAcc, "PTY_1003", true, "PTY_1001", "A1");
  // Arrives in B first, then in A's sub-department, then in A itself.
  mgr_->AddContact(kAcc, "x", true, "", "inB", "PTY_1002");
  mgr_->AddContact(kAcc, "x", true, "", "inA1", "PTY_1003");
  mgr_->AddContact(kAcc, "x", true, "", "inA", "PTY_1001");
  std::vector<std::string> names;
  for (TContactRec* n : mgr_->FindContactItems("x", mgr_->GetRoot())) names.push_back(n->name);
  // Results follow the tree's pre-order, whatever order the items arrived in: A's subtree, with A1
  // before A's own contacts, then B.
  EXPECT_EQ(names, (std::vector<std::string>{"inA1", "inA", "inB"}));
  // FindByServerId returns the first match in that same order.
  EXPECT_EQ(mgr_->FindByServerId("x", mgr_->FindAccount(kAcc))->name, "inA1");
  // Scoped to a subtree.
  names.clear();
  // Starting from PTY_1002's node limits the search to B's subtree.
  for (TContactRec* n : mgr_->FindContactItems("x", mgr_->FindByServerId("PTY_1002", mgr_->GetRoot())))
    names.push_back(n->name);
  EXPECT_EQ(names, (std::vector<std::string>{"inB"}));
}

// An id filed in several places, then left in one, then in none and filed
// again, is found exactly where it still is.
TEST_F(ContactMgrTest, AnIdLeftInFewerPlacesIsFoundWhereItStillIs) {
  mgr_->AddAccount(kAcc);
  mgr_->AddFolder(kAcc, "PTY_1001", true, "PTY_0", "A");
  mgr_->AddFolder(kAcc, "PTY_1002", true, "PTY_0", "B");
  mgr_->AddContact(kAcc, "x", true, "", "inA", "PTY_1001");
  mgr_->AddContact(kAcc, "x", true, "", "inB", "PTY_1002");
  auto names = [&] {
    std::vector<std::string> out;
    for (TContactRec* n : mgr_->FindContactItems("x", mgr_->GetRoot())) out.push_back(n->name);
    return out;
  };
  EXPECT_EQ(names(), (std::vector<std::string>{"inA", "inB"}));
  ASSERT_TRUE(mgr_->DeleteContactItem(kAcc, "PTY_1001"));  // the department with its copy of x
  EXPECT_EQ(names(), (std::vector<std::string>{"inB"}));
  EXPECT_EQ(mgr_->FindByServerId("x", mgr_->FindAccount(kAcc))->name, "inB");
  mgr_->AddFolder(kAcc, "PTY_1003", true, "PTY_0", "C");
  mgr_->AddContact(kAcc, "x", true, "", "inC", "PTY_1003");
  // The new copy inC comes after inB because C was added under PTY_0 after B.
  EXPECT_EQ(names(), (std::vector<std::string>{"inB", "inC"}));
  ASSERT_TRUE(mgr_->DeleteContactItem(kAcc, "x"));
  EXPECT_TRUE(names().empty());
  // The id stays known after its last node is gone, so filing it again under PTY_1002 is accepted.
  EXPECT_TRUE(mgr_->IsKnownServerId("x"));
  mgr_->AddContact(kAcc, "x", true, "", "back", "PTY_1002");
  EXPECT_EQ(names(), (std::vector<std::string>{"back"}));
}

TEST_F(ContactMgrTest, FileRoundTripKeepsEveryNodeAndParentIds) {
  FillCompany();
  // The name holds XML special characters, so saving must escape them and loading must restore
  // them.
  mgr_->AddContact(kAcc, "q", false, "", "Amp & <Quote\">", kPersonalFolderId);
  ASSERT_TRUE(mgr_->SaveContacts());
  std::string text = ReadFileText(dir_.Path() + "contacts.xml");
  // Each contact line carries its parentID, so a contact filed in two departments keeps both
  // filings in the file.
  EXPECT_NE(text.find("<Contact name=\"Carl\" email=\"c1@x\" serverID=\"c1\" parentID=\"PTY_1002\" />"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("<Account name=\"" + kAcc + "\">"), std::string::npos);
  EXPECT_NE(text.find("\n    <Folder"), std::string::npos);  // indented

  std::string before = DescribeTree(mgr_->GetRoot());
  TContactMgr reloaded(dir_.Path() + "contacts.xml");
  auto observer = MakeRef<TRecordingObserver>();
  reloaded.AddObserver(observer);
  ASSERT_TRUE(reloaded.LoadContacts());
  EXPECT_EQ(DescribeTree(reloaded.GetRoot()), before);
  // Five contact nodes: the two c1 nodes, c2, p1 and q; folders are not counted.
  EXPECT_EQ(reloaded.GetLoadedContactCount(), 5);
  EXPECT_EQ(reloaded.FindByServerId("q", reloaded.GetRoot())->name, "Amp & <Quote\">");
  EXPECT_EQ(reloaded.FindByServerId("c2", reloaded.GetRoot())->parentID, "PTY_1002");
  EXPECT_TRUE(reloaded.IsKnownServerId("PTY_1002"));
  // A delete after the restart frees both nodes as before it.
  EXPECT_TRUE(reloaded.DeleteContactItem(kAcc, "c1"));
  // Count matches event prefixes, so 2 means the reload restored lookup by id for both c1 nodes.
  EXPECT_EQ(observer->Count("item 1 c1"), 2);
  EXPECT_TRUE(reloaded.FindContactItems("c1", reloaded.GetRoot()).empty());
  // New items still find their departments.
  reloaded.AddContact(kAcc, "c3", true, "", "Eve", "PTY_1001");
  EXPECT_EQ(reloaded.FindByServerId("c3", reloaded.GetRoot())->Parent()->name, "Sales");
}

// A deep file loads and saves on a small stack: neither walk recurses.
TEST_F(ContactMgrTest, DeepTreeLoadsAndSavesOnASmallStack) {
  // Each folder opens inside the previous one, so the single contact sits 5000 levels deep.
  const int depth = 5000;
  std::string text = "<Contacts><Account name=\"" + kAcc + "\">";
  for (int i = 0; i < depth; ++i) text += "<Folder name=\"d\" serverID=\"PTY_" + std::to_string(i) + "\">";
  text += "<Contact name=\"deep\" serverID=\"u1\"/>";
  for (int i = 0; i < depth; ++i) text += "</Folder>";
  text += "</Account></Contacts>";
  WriteFileText(dir_.Path() + "contacts.xml", text);
  struct TRun {
    TContactMgr* mgr;
    bool loaded = false, saved = false;
  } run{mgr_.get()};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // A 256 KiB stack for the thread in which both the load and the save run.
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void* arg) -> void* {
                  auto* r = static_cast<TRun*>(arg);
                  r->loaded = r->mgr->LoadContacts();
                  // The save runs only after a successful load.
                  r->saved = r->loaded && r->mgr->SaveContacts();
                  return nullptr;
                },
                &run),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  ASSERT_TRUE(run.loaded);
  ASSERT_TRUE(run.saved);
  // The count is read after the join, once the thread has finished with the manager.
  EXPECT_EQ(mgr_->GetLoadedContactCount(), 1);
  TContactMgr reloaded(dir_.Path() + "contacts.xml");
  ASSERT_TRUE(reloaded.LoadContacts());
  TContactRec* deep = reloaded.FindByServerId("u1", reloaded.GetRoot());
  ASSERT_NE(deep, nullptr);
  int levels = 0;
  // Counting folder ancestors up to the account shows that every level survived the save and the
  // reload.
  for (TContactRec* p = deep->Parent(); p && p->kind == ckFolder; p = p->Parent()) ++levels;
  EXPECT_EQ(levels, depth);
}

TEST_F(ContactMgrTest, ReadingIgnoresCaseAndUnknownParts) {
  WriteFileText(dir_.Path() + "contacts.xml",
                "<?xml version=\"1.0\"?>\n<CONTACTS NAME=\"Books\"><account Name=\"a@x\" extra=\"1\">"
                "<FOLDER serverid=\"PTY_0\" name=\"co\"><Unknown/><contact SERVERID=\"c\" ParentId=\"PTY_0\" "
                "EMAIL=\"c@x\" name=\"C\"/></FOLDER></account><Contact serverID=\"stray\"/></CONTACTS>");
  ASSERT_TRUE(mgr_->LoadContacts());
  // Element and attribute names match regardless of case, and unknown elements and attributes are
  // skipped. The root's name attribute becomes the root node's name. The stray contact outside any
  // account is not loaded, which is why the count is 1.
  EXPECT_EQ(DescribeTree(mgr_->GetRoot()), "Books()[a@x()[co(PTY_0)[C(c)]]]");
  EXPECT_EQ(mgr_->FindByServerId("c", mgr_->GetRoot())->email, "c@x");
  EXPECT_EQ(mgr_->GetLoadedContactCount(), 1);
}

TEST_F(ContactMgrTest, DamagedFileIsKeptAsideAndMissingFileLeavesTreeEmpty) {
  // A missing file loads nothing but is not reported as damaged.
  EXPECT_FALSE(mgr_->LoadContacts());
  EXPECT_FALSE(mgr_->FileWasDamaged());
  // Three damaged shapes: an unclosed document, text that is not XML, and a root element other
  // than Contacts.
  for (const char* text : {"<Contacts><Account name=\"a\">", "not xml at all", "<Other/>"}) {
    WriteFileText(dir_.Path() + "contacts.xml", text);
    TContactMgr mgr(dir_.Path() + "contacts.xml");
    EXPECT_FALSE(mgr.LoadContacts()) << text;
    EXPECT_TRUE(mgr.FileWasDamaged()) << text;
    // The damaged file is moved aside to .bad, so nothing remains under the original name.
    EXPECT_FALSE(FileExists(dir_.Path() + "contacts.xml"));
    EXPECT_EQ(ReadFileText(dir_.Path() + "contacts.xml.bad"), text);
    // The next save writes a fresh file and leaves the kept copy alone.
    ASSERT_TRUE(mgr.SaveContacts());
    EXPECT_EQ(ReadFileText(dir_.Path() + "contacts.xml.bad"), text);
  }
}

TEST_F(ContactMgrTest, ReadOnlyTreeNeverChangesTheFile) {
  const std::string file = dir_.Path() + "contacts.xml";
  FillCompany();
  ASSERT_TRUE(mgr_->SaveContacts());
  const std::string saved = ReadFileText(file);
  // Runs once with the good file and once with a damaged one. In read-only mode, saving, deleting
  // and the damaged-file move must all leave the disk untouched.
  for (const std::string& text : {saved, std::string("<Contacts><Account name=\"a\">")}) {
    WriteFileText(file, text);
    TContactMgr reader(file);
    reader.SetReadOnly(true);
    // A load still reports damage, but no .bad copy is made.
    EXPECT_EQ(reader.LoadContacts(), text == saved);
    EXPECT_EQ(reader.FileWasDamaged(), text != saved);
    reader.AddAccount("new@x");
    EXPECT_FALSE(reader.SaveContacts());
    reader.DeleteContactsFile();
    EXPECT_EQ(ReadFileText(file), text);
    EXPECT_FALSE(FileExists(file + ".bad"));
  }
}

TEST_F(ContactMgrTest, AccountsAreCheckedAgainstOutlookOnlyWhenAProfileExists) {
  // Consumer domains let a bare account name such as 12345 match a listed address whose domain is
  // one of them.
  mgr_->SetConsumerDomains({"zentra.example", "vip.zentra.example"});
  mgr_->AddAccount("12345");
  mgr_->AddAccount("gone@zentra.example");
  mgr_->AddAccount("Ann@Zentra.Example");
  ASSERT_TRUE(mgr_->SaveContacts());

  // No Outlook profile: every account survives the restart.
  TContactMgr noProfile(dir_.Path() + "contacts.xml");
  ASSERT_TRUE(noProfile.LoadContacts());
  EXPECT_EQ(noProfile.GetRoot()->ChildCount(), 3u);

  TContactMgr withProfile(dir_.Path() + "contacts.xml");
  withProfile.SetConsumerDomains({"zentra.example", "vip.zentra.example"});
  // The source fills in the listed accounts and returns whether a profile exists.
  withProfile.SetOutlookAccountSource([](std::vector<std::string>& accounts) {
    accounts = {"12345@VIP.zentra.example", "ann@zentra.example"};
    return true;
  });
  ASSERT_TRUE(withProfile.LoadContacts());
  std::vector<std::string> kept;
  for (TContactRec* acc : withProfile.GetRoot()->Children()) kept.push_back(acc->name);
  // gone@ is dropped. 12345 matches its listed address, whose domain differs only in case from a
  // consumer domain, and the mixed-case address matches the lower-case one.
  EXPECT_EQ(kept, (std::vector<std::string>{"12345", "Ann@Zentra.Example"}));

  struct TCase {
    const char* name;
    bool valid;
  } cases[] = {{"12345", true}, {"ANN@zentra.example", true}, {"ann", true}, {"12345@zentra.example", false},
               {"gone@zentra.example", false}, {"", false}};
  for (const TCase& c : cases) EXPECT_EQ(withProfile.IsValidAccount(c.name), c.valid) << c.name;
}

TEST_F(ContactMgrTest, AccountCheckAtLoadKeepsWhatTheProfileCannotSpeakFor) {
  mgr_->AddAccount("ann@zentra.example");
  mgr_->AddContact("ann@zentra.example", "p1", false, "p1@x", "Pat", kPersonalFolderId);
  mgr_->AddAccount("bob@zentra.example");
  ASSERT_TRUE(mgr_->SaveContacts());
  struct TCase {
    const char* name;
    bool profileExists;
    std::vector<std::string> profile, held;
    std::vector<std::string> kept, dropped;
  } cases[] = {
      // A profile that lists nothing (another mail program) drops nothing.
      {"empty profile", true, {}, {}, {"ann@zentra.example", "bob@zentra.example"}, {}},
      {"no profile", false, {}, {}, {"ann@zentra.example", "bob@zentra.example"}, {}},
      {"one listed", true, {"BOB@zentra.example"}, {}, {"bob@zentra.example"}, {"ann@zentra.example"}},
      // An account the tray holds a password for keeps its book.
      {"only in the passwords", true, {"bob@zentra.example"}, {"Ann@Zentra.Example"},
       {"ann@zentra.example", "bob@zentra.example"}, {}},
      {"neither", true, {"carl@zentra.example"}, {"dora@zentra.example"}, {},
       {"ann@zentra.example", "bob@zentra.example"}},
  };
  for (const TCase& c : cases) {
    TContactMgr tree(dir_.Path() + "contacts.xml");
    tree.SetOutlookAccountSource([&c](std::vector<std::string>& accounts) {
      accounts = c.profile;
      return c.profileExists;
    });
    // Held accounts are matched without regard to case, and they keep their book even when the
    // profile leaves them out.
    tree.SetHeldAccountSource([&c] { return c.held; });
    ASSERT_TRUE(tree.LoadContacts()) << c.name;
    std::vector<std::string> kept;
    for (TContactRec* acc : tree.GetRoot()->Children()) kept.push_back(acc->name);
    EXPECT_EQ(kept, c.kept) << c.name;
    // DroppedAccounts lists the removed accounts in file order.
    EXPECT_EQ(tree.DroppedAccounts(), c.dropped) << c.name;
    // Only ann's book holds a contact, so the count is 1 when ann survives and 0 otherwise; ann,
    // saved first, always comes first when kept.
    EXPECT_EQ(tree.GetLoadedContactCount(), kept.empty() || kept[0] != "ann@zentra.example" ? 0 : 1) << c.name;
  }
}

TEST_F(ContactMgrTest, ResetAccountRemovesItSavesAndTellsObservers) {
  FillCompany();
  mgr_->AddAccount("other@x");
  observer_->Clear();
  // Reset emits added, reset and done for the account, and saves the file straight away.
  mgr_->ResetAccount(kAcc);
  EXPECT_EQ(mgr_->FindAccount(kAcc), nullptr);
  std::vector<std::string> expected = {"added " + kAcc, "reset " + kAcc, "done " + kAcc};
  EXPECT_EQ(observer_->Events(), expected);
  std::string text = ReadFileText(dir_.Path() + "contacts.xml");
  EXPECT_EQ(text.find(kAcc), std::string::npos);
  EXPECT_NE(text.find("other@x"), std::string::npos);
  // The account fills again from scratch.
  mgr_->AddAccount(kAcc);
  // c1 is accepted even though PTY_1001 has no node in the refilled account, because the id is
  // still known.
  mgr_->AddContact(kAcc, "c1", true, "", "Carl", "PTY_1001");
  EXPECT_EQ(mgr_->FindContactItems("c1", mgr_->GetRoot()).size(), 1u);
}

TEST_F(ContactMgrTest, TwoThreadsFillTwoAccounts) {
  // Each thread fills its own account with 20 departments of 50 contacts, deletes the even ids and
  // saves. Both threads share one manager, so the test relies on the manager guarding its own
  // state.
  auto fill = [&](const std::string& account) {
    mgr_->AddAccount(account);
    for (int d = 0; d < 20; ++d) {
      std::string dept = "PTY_" + std::to_string(1000 + d);
      mgr_->AddFolder(account, dept, true, "PTY_0", "D" + std::to_string(d));
      for (int c = 0; c < 50; ++c)
        mgr_->AddContact(account, "c" + std::to_string(d * 50 + c), true, "", "n", dept);
    }
    // Deleting the even ids leaves 500 contacts per account.
    for (int c = 0; c < 1000; c += 2) mgr_->DeleteContactItem(account, "c" + std::to_string(c));
    mgr_->SaveContacts();
  };
  std::thread a(fill, "a@x"), b(fill, "b@x");
  a.join();
  b.join();
  for (const char* account : {"a@x", "b@x"}) {
    TContactRec* acc = mgr_->FindAccount(account);
    ASSERT_TRUE(acc);
    // Contact ids repeat across the two accounts, so each lookup is scoped to one account's node.
    EXPECT_EQ(mgr_->FindContactItems("c1", acc).size(), 1u);
    EXPECT_TRUE(mgr_->FindContactItems("c2", acc).empty());
    // The account's first child holds all 20 departments.
    EXPECT_EQ(acc->FirstChild()->ChildCount(), 20u);
  }
  TContactMgr reloaded(dir_.Path() + "contacts.xml");
  ASSERT_TRUE(reloaded.LoadContacts());
  // 500 remaining contacts in each of two accounts; whichever save came last wrote both accounts.
  EXPECT_EQ(reloaded.GetLoadedContactCount(), 1000);
}

}  // namespace
