// The sync engine: the category rule, contact conversion and applying change
// lists with the library's own objects, then whole syncs against a real
// zentra-sim over verified TLS (first sync, server-side edits picked up,
// refused passwords, reset, two accounts at once, a damaged contacts file).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <algorithm>
#include <iostream>
#include <set>
#include <map>
#include <thread>
#include <unordered_set>

#include "ComActivation.h"
#include "ContactMgr.h"
#include "ContactSync.h"
#include "ContactTestSupport.h"
#include "IniFile.h"
#include "Language.h"
#include "LogFile.h"
#include "RegistryStore.h"
#include "TavrinPath.h"
#include "TlsSession.h"
#include "support/SimProcess.h"
#include "support/TestSupport.h"

namespace {

std::string Biz() { return GetLangTextRaw("TContactMgr", "AddrBiz"); }
std::string Personal() { return GetLangTextRaw("TContactMgr", "AddrPersonal"); }

class ContactSyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    OpenLogAt(dir_.Path() + "Tavrin.log");
#ifndef EASLINK_LIBRARY
    GTEST_SKIP() << "Easlink is not built";
#else
    SetMachineHivePath(dir_.Path() + "HKLM.ini");
    ASSERT_TRUE(EnsureEaslinkRegistered(EASLINK_LIBRARY));
#endif
    tree_ = std::make_unique<TContactMgr>(dir_.Path() + "contacts.xml");
    observer_ = MakeRef<TRecordingObserver>();
    tree_->AddObserver(observer_);
    InitContactSync(tree_.get(), dir_.Path() + "sInfo.ini");
  }
  void TearDown() override {
    UnInitContactSync();
    SetMachineHivePath("");
    CloseLog();
    if (HasFailure()) std::cout << ReadFileText(dir_.Path() + "Tavrin.log");
  }

  TTestDir dir_;
  std::unique_ptr<TContactMgr> tree_;
  TRefPtr<TRecordingObserver> observer_;
};

TEST(SplitCategoryTest, Table) {
  struct TCase {
    const char* text;
    const char* head;
    const char* reference;
  } cases[] = {{"ADD:1001", "ADD", "PTY_1001"}, {"add:7", "ADD", "PTY_7"},       {"PARENT:0", "PARENT", "PTY_0"},
               {"Parent_12", "PARENT", "PTY_12"}, {"a_b:c", "A_B", "PTY_c"},     {"plain", "", "plain"},
               {":5", "", "PTY_5"},              {"ADD:", "ADD", "PTY_"}};
  for (const TCase& c : cases) {
    std::string head = "x", reference = "x";
    SplitCategory(c.text, head, reference);
    EXPECT_EQ(head, c.head) << c.text;
    EXPECT_EQ(reference, c.reference) << c.text;
  }
}

TEST_F(ContactSyncTest, ConversionCopiesPropertiesAndJoinsLists) {
  TRefPtr<IASRespAddCmd> add = AddCommand("u1", "Park", "lena@x", {"ADD:1", "ADD:2"}).As<IASRespAddCmd>();
  TRefPtr<IASApplicationData> data;
  add->get_ApplicationData(data.Receive());
  TRefPtr<IASContact> contact;
  data->get_Contact(contact.Receive());
  contact->put_JobTitle("Director");
  contact->put_Birthday(40000.5);
  contact->put_WeightedRank(7);
  contact->put_Contacts2_MMS("mms");
  contact->put_Contacts2_NickName("Len");
  TContactItem item;
  ASSERT_TRUE(ConvertAppDataToContactEx(data.get(), item));
  EXPECT_EQ(item.LastName, "Park");
  EXPECT_EQ(item.Email1Address, "lena@x");
  EXPECT_EQ(item.JobTitle, "Director");
  EXPECT_EQ(item.Birthday, 40000.5);
  EXPECT_EQ(item.Contacts2_NickName, "Len");
  EXPECT_EQ(item.Categories, "ADD:1ADD:2");
  // Left empty on purpose.
  EXPECT_EQ(item.Alias, "");
  EXPECT_EQ(item.WeightedRank, 0);
  EXPECT_EQ(item.Contacts2_MMS, "");

  EXPECT_FALSE(ConvertAppDataToContactEx(nullptr, item));
  TRefPtr<IASApplicationData> empty;
  CoCreate(CLSID_ASApplicationData, empty);
  EXPECT_FALSE(ConvertAppDataToContactEx(empty.get(), item));
}

TEST_F(ContactSyncTest, ApplyBuildsDepartmentsAndFollowsChanges) {
  auto account = NewAccount("ann@x");
  auto changes = NewList();
  changes->Add(AddCommand("PTY_1001", "Sales", "", {"PARENT:0"}).get());
  changes->Add(AddCommand("PTY_1002", "North", "", {"PARENT:1001"}).get());
  changes->Add(AddCommand("PTY_2001", "Orphan", "", {"PARENT:9999"}).get());  // long unknown parent
  changes->Add(AddCommand("PTY_2002", "Short", "", {"PARENT:9"}).get());      // short unknown parent
  changes->Add(AddCommand("u1", "Carl", "c@x", {"ADD:1001", "ADD:1002"}).get());
  changes->Add(AddCommand("u2", "Dora", "d@x", {"OTHER:1001", "ADD:1002"}).get());
  changes->Add(TRefPtr<IASVariant>(NewList().As<IASVariant>()).get());  // not an item: nil, skipped
  ASSERT_TRUE(ApplyRemoteChange(account.get(), true, changes.get()));
  auto personal = NewList();
  personal->Add(AddCommand("p1", "Pat", "p@x").get());
  ASSERT_TRUE(ApplyRemoteChange(account.get(), false, personal.get()));
  EXPECT_EQ(DescribeTree(tree_->FindAccount("ann@x")),
            "ann@x()[" + Biz() + "(PTY_0)[Sales(PTY_1001)[North(PTY_1002)[Carl(u1) Dora(u2)] Carl(u1)] Short(PTY_2002)] " +
                Personal() + "(0)[Pat(p1)]]");

  // A colleague in two departments deleted, a department renamed, a contact changed.
  observer_->Clear();
  auto later = NewList();
  later->Add(DeleteCommand("u1").get());
  later->Add(ChangeCommand("PTY_1002", "South", "ignored@x").get());
  later->Add(ChangeCommand("u2", "Dorothy", "dd@x").get());
  later->Add(DeleteCommand("p-unknown").get());
  ASSERT_TRUE(ApplyRemoteChange(account.get(), true, later.get()));
  EXPECT_EQ(observer_->Count("item 1 u1"), 2);
  EXPECT_EQ(DescribeTree(tree_->FindAccount("ann@x")),
            "ann@x()[" + Biz() + "(PTY_0)[Sales(PTY_1001)[South(PTY_1002)[Dorothy(u2)]] Short(PTY_2002)] " +
                Personal() + "(0)[Pat(p1)]]");
  TContactRec* south = tree_->FindByServerId("PTY_1002", tree_->GetRoot());
  EXPECT_EQ(south->email, "");  // a department carries no address
  EXPECT_EQ(south->parentID, "PTY_1001");
  EXPECT_EQ(tree_->FindByServerId("u2", tree_->GetRoot())->email, "dd@x");

  EXPECT_FALSE(ApplyRemoteChange(account.get(), true, NewList().get()));
  EXPECT_FALSE(ApplyRemoteChange(nullptr, true, later.get()));
}

TEST_F(ContactSyncTest, RepeatedAddsReplaceAndAWholeDownloadRemovesWhatIsGone) {
  auto account = NewAccount("ann@x");
  auto first = NewList();
  first->Add(AddCommand("PTY_1001", "Sales", "", {"PARENT:0"}).get());
  first->Add(AddCommand("PTY_1002", "North", "", {"PARENT:1001"}).get());
  first->Add(AddCommand("u1", "Carl", "c@x", {"ADD:1001", "ADD:1002"}).get());
  first->Add(AddCommand("u2", "Dora", "d@x", {"ADD:1002"}).get());
  ASSERT_TRUE(ApplyRemoteChange(account.get(), true, first.get()));
  std::string once = DescribeTree(tree_->FindAccount("ann@x"));

  // The same download again (its state was lost): nothing doubles, a new
  // name is taken over in place, and the departments keep their members.
  auto again = NewList();
  again->Add(AddCommand("PTY_1001", "Sales", "", {"PARENT:0"}).get());
  again->Add(AddCommand("PTY_1002", "North", "", {"PARENT:1001"}).get());
  again->Add(AddCommand("u1", "Carl", "c@x", {"ADD:1001", "ADD:1002"}).get());
  again->Add(AddCommand("u2", "Dora", "d@x", {"ADD:1002"}).get());
  observer_->Clear();
  std::unordered_set<const TContactRec*> placed;
  ASSERT_TRUE(ApplyRemoteChange(account.get(), true, again.get(), &placed));
  EXPECT_EQ(DescribeTree(tree_->FindAccount("ann@x")), once);
  EXPECT_EQ(observer_->Count("item 0"), 0) << "nothing was added twice";
  EXPECT_EQ(placed.size(), 5u);
  EXPECT_EQ(tree_->RemoveNodesNotIn("ann@x", true, placed), 0);

  // A whole download without u1 and without the department North, but
  // with u2 still filed there: u1 goes everywhere, North stays for u2.
  auto later = NewList();
  later->Add(AddCommand("PTY_1001", "Sales", "", {"PARENT:0"}).get());
  later->Add(AddCommand("u2", "Dorothy", "d@x", {"ADD:1002"}).get());
  placed.clear();
  ASSERT_TRUE(ApplyRemoteChange(account.get(), true, later.get(), &placed));
  observer_->Clear();
  EXPECT_EQ(tree_->RemoveNodesNotIn("ann@x", true, placed), 2);
  EXPECT_EQ(observer_->Count("item 1 u1"), 2);
  EXPECT_EQ(DescribeTree(tree_->FindAccount("ann@x")),
            "ann@x()[" + Biz() + "(PTY_0)[Sales(PTY_1001)[North(PTY_1002)[Dorothy(u2)]]]]");
  // The personal book is another book: untouched by the company's download.
  EXPECT_EQ(tree_->RemoveNodesNotIn("ann@x", false, {}), 0);
  EXPECT_EQ(tree_->RemoveNodesNotIn("nobody@x", true, {}), 0);
}

TEST_F(ContactSyncTest, ContactsAreListedUnderTheNameTheServerGivesForDisplay) {
  struct TCase {
    const char* FileAs;
    const char* FirstName;
    const char* LastName;
    const char* Listed;
  } const cases[] = {
      {"Lopez, Maria", "Maria", "Lopez", "Lopez, Maria"},  // the server's own choice wins
      {"", "Maria", "Lopez", "Maria Lopez"},
      {"  ", " Maria ", "Lopez ", "Maria Lopez"},          // blanks alone are no name
      {"", "", "Meyer", "Meyer"},                          // as before: surname only
      {"", "Cher", "", "Cher"},
      {"", "", "", ""},
  };
  for (const TCase& c : cases) {
    TContactItem item;
    item.FileAs = c.FileAs;
    item.FirstName = c.FirstName;
    item.LastName = c.LastName;
    EXPECT_EQ(ContactDisplayName(item), c.Listed) << c.FileAs << "|" << c.FirstName << "|" << c.LastName;
  }
  // Through a sync: added to both books and changed later.
  auto account = NewAccount("ann@x");
  auto named = [](const char* id, const char* first, const char* last, const char* email,
                  std::vector<std::string> categories) {
    TRefPtr<IASVariant> add = AddCommand(id, last, email, categories);
    TRefPtr<IASApplicationData> data;
    add.As<IASRespAddCmd>()->get_ApplicationData(data.Receive());
    TRefPtr<IASContact> contact;
    data->get_Contact(contact.Receive());
    contact->put_FirstName(first);
    return add;
  };
  auto company = NewList();
  company->Add(AddCommand("PTY_1001", "Sales", "", {"PARENT:0"}).get());
  company->Add(named("u1", "Anna", "Meyer", "anna@x", {"ADD:1001"}).get());
  company->Add(named("u2", "Jonas", "Meyer", "jonas@x", {"ADD:1001"}).get());
  ASSERT_TRUE(ApplyRemoteChange(account.get(), true, company.get()));
  auto personal = NewList();
  personal->Add(named("p1", "Maria", "Lopez", "maria@x", {}).get());
  ASSERT_TRUE(ApplyRemoteChange(account.get(), false, personal.get()));
  EXPECT_EQ(DescribeTree(tree_->FindAccount("ann@x")), "ann@x()[" + Biz() +
                                                           "(PTY_0)[Sales(PTY_1001)[Anna Meyer(u1) Jonas Meyer(u2)]] " +
                                                           Personal() + "(0)[Maria Lopez(p1)]]");
}

TEST_F(ContactSyncTest, ResetLocalDataForgetsStateAndContacts) {
  auto account = NewAccount("ann@x");
  TContactStorage* storage = GetContactStorage();
  storage->SetCollectionId("ann@x", true, "5");
  storage->SetSyncKey("ann@x", true, "12");
  storage->SetHasBizAddr("ann@x", false);
  storage->SetSyncKey("bob@x", false, "3");
  auto changes = NewList();
  changes->Add(AddCommand("p1", "Pat", "p@x").get());
  ApplyRemoteChange(account.get(), false, changes.get());
  ResetLocalData(account.get());
  EXPECT_EQ(tree_->FindAccount("ann@x"), nullptr);
  EXPECT_EQ(storage->GetCollectionId("ann@x", true), "");
  EXPECT_EQ(storage->GetSyncKey("ann@x", true), "");
  EXPECT_TRUE(storage->GetHasBizAddr("ann@x"));
  EXPECT_EQ(storage->GetSyncKey("bob@x", false), "3");
  TIniFile ini;
  ASSERT_EQ(ini.LoadFromFile(dir_.Path() + "sInfo.ini"), TIniLoadResult::Loaded);
  EXPECT_FALSE(ini.SectionExists("ann@x"));
  EXPECT_EQ(ini.ReadString("bob@x", "PersonalSyncKey", ""), "3");
  ResetLocalData(nullptr);  // nothing happens
}

std::string SimData(const std::string& extraDepartment, const std::string& salesName, bool withU2,
                    const std::string& extraColleague) {
  std::string colleagues =
      R"({ "id": "U1", "LastName": "Park", "Email1Address": "lena@zentra.example", "departments": ["1001"] })";
  if (withU2)
    colleagues += R"(, { "id": "U2", "LastName": "Berg", "Email1Address": "jonas@zentra.example", "departments": ["1002", "1003"] })";
  colleagues += extraColleague;
  return R"({ "accounts": [
    { "address": "demo@zentra.example", "password": "demo",
      "contacts": [ { "id": "P1", "LastName": "Lopez", "Email1Address": "maria@example.net" },
                    { "id": "P2", "LastName": "Becker", "Email1Address": "tom@example.org" } ] },
    { "address": "second@zentra.example", "password": "two",
      "contacts": [ { "id": "P1", "LastName": "Only", "Email1Address": "only@example.net" } ] },
    { "address": "solo@zentra.example", "password": "solo", "companyBook": false },
    { "address": "third@zentra.example", "password": "three",
      "contacts": [ { "id": "P1", "LastName": "Third", "Email1Address": "t3@example.net" } ] },
    { "address": "fourth@zentra.example", "password": "four",
      "contacts": [ { "id": "P1", "LastName": "Fourth", "Email1Address": "t4@example.net" } ] } ],
  "company": {
    "departments": [ { "id": "1001", "name": "Head Office", "parent": "0" },
                     { "id": "1002", "name": ")" + salesName + R"(", "parent": "1001" },
                     { "id": "1003", "name": "Support", "parent": "1001" })" + extraDepartment + R"( ],
    "colleagues": [ )" + colleagues + R"( ] } })";
}

class ContactSyncSimTest : public ContactSyncTest {
 protected:
  void SetUp() override {
    ContactSyncTest::SetUp();
    if (IsSkipped()) return;
    data_ = dir_.Path() + "data.json";
    WriteFileText(data_, SimData("", "Sales", true, ""));
    if (!FileExists(SimProgram())) GTEST_SKIP() << "zentra-sim is not built";
    std::vector<std::string> args = {"--data", data_};
    for (const std::string& a : SimArgs()) args.push_back(a);
    ASSERT_TRUE(sim_.Start(dir_.Path() + "sim", args)) << sim_.Output();
    SetTlsExtraCaFile(sim_.CaFile());
    // The loaded library reads the extra root from the settings file, as in the tray program.
    TIniFile settings;
    settings.WriteString("Service", "CaFile", sim_.CaFile());
    ASSERT_TRUE(settings.SaveToFile(GetIniFileName()));
  }
  void TearDown() override {
    SetTlsExtraCaFile("");
    ContactSyncTest::TearDown();
  }
  virtual std::vector<std::string> SimArgs() { return {}; }
  TRefPtr<IASAccountInfo> Account(const std::string& user, const std::string& password) {
    return NewAccount(user, password, sim_.ActiveSyncHost());
  }
  // Syncs and returns the change count; -1 when the sync failed.
  int Sync(const std::string& user, const std::string& password, std::vector<std::string>* rejected = nullptr) {
    int count = 0;
    bool ok = SyncContacts(Account(user, password).get(), count, [&](const std::string& a, const std::string& p) {
      if (rejected) rejected->push_back(a + "/" + p);
    });
    return ok ? count : -1;
  }
  std::string Books(const std::string& user) { return DescribeTree(tree_->FindAccount(user)); }

  std::string data_;
  TSimProcess sim_;
};

// What an account's tree holds: contact and folder nodes, and how many
// nodes repeat a server id already under the same parent (must be none).
struct TTally {
  int contacts = 0;
  int folders = 0;
  int doubled = 0;
};

TTally Tally(TContactMgr& tree, const std::string& user) {
  auto lock = tree.LockTree();
  TTally tally;
  TContactRec* account = tree.FindAccount(user);
  std::vector<TContactRec*> pending;
  if (account) pending.push_back(account);
  while (!pending.empty()) {
    TContactRec* node = pending.back();
    pending.pop_back();
    std::set<std::string> ids;
    for (TContactRec* c = node->FirstChild(); c; c = c->NextSibling()) {
      if (!ids.insert(c->serverID).second) ++tally.doubled;
      (c->kind == ckContact ? tally.contacts : tally.folders)++;
      pending.push_back(c);
    }
  }
  return tally;
}

// `n` more colleagues (ids U1000 on) in the head office, as data-file members.
std::string MoreColleagues(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    std::string id = std::to_string(1000 + i);
    out += R"(, { "id": "U)" + id + R"(", "LastName": "N)" + id + R"(", "Email1Address": "n)" + id +
           R"(@zentra.example", "departments": ["1001"] })";
  }
  return out;
}

// True when the simulator has recorded a request it leaves unanswered.
bool HangingRequestRecorded(const std::string& stateDir) {
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(stateDir + "/requests", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    if (ReadFileText(it->path().string()).find("AnswerStatus: 0\n") != std::string::npos) return true;
  return false;
}

TEST_F(ContactSyncSimTest, FaultPartwayThroughAPagedSyncAppliesWhatArrivedOnceAndTheNextSyncGoesOn) {
  const std::string user = "demo@zentra.example";
  const std::string control = dir_.Path() + "sim/control";
  // 2 personal contacts, Park, Berg in two departments; 250 more colleagues come in 3 pages.
  const int before = 2 + 3, added = 250;
  struct {
    const char* fault;  // fail-sync-page value
    bool ok;            // the faulty sync's result
    bool refreshed;     // it downloaded the book anew
    int arrived;        // new colleagues in the tree after it
  } cases[] = {
      {"2:500", false, false, 100},
      {"2:hang", false, false, 100},  // ended by a stop request
      {"2:status=3", true, true, added},
      {"1:status=3", true, true, added},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    std::filesystem::remove(control);
    ResetLocalData(Account(user, "").get());
    WriteFileText(data_, SimData("", "Sales", true, ""));
    ASSERT_EQ(Sync(user, "demo"), 7);
    WriteFileText(data_, SimData("", "Sales", true, MoreColleagues(added)));
    WriteFileText(control, std::string("fail-sync-page=") + c.fault + "\n");

    TSyncStop stop;
    TSyncRunInfo info;
    info.stop = &stop;
    int count = 0;
    bool ok = false;
    std::atomic<bool> done{false};
    std::thread sync([&] {
      ok = SyncContacts(Account(user, "demo").get(), count, {}, &info);
      done = true;
    });
    if (std::string(c.fault).find("hang") != std::string::npos) {
      EXPECT_TRUE(WaitFor([&] { return HangingRequestRecorded(dir_.Path() + "sim"); }, std::chrono::seconds(30)));
      stop.Stop();
    }
    EXPECT_TRUE(WaitFor([&] { return done.load(); }, std::chrono::seconds(30))) << "the sync did not end";
    sync.join();
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(info.refreshed, c.refreshed);
    EXPECT_EQ(info.failure.empty(), c.ok) << info.failure;
    TTally tally = Tally(*tree_, user);
    EXPECT_EQ(tally.contacts, before + c.arrived);
    EXPECT_EQ(tally.doubled, 0);

    // The next sync brings the rest, once.
    std::filesystem::remove(control);
    EXPECT_EQ(Sync(user, "demo"), added - c.arrived);
    tally = Tally(*tree_, user);
    EXPECT_EQ(tally.contacts, before + added);
    EXPECT_EQ(tally.doubled, 0);
    EXPECT_EQ(Sync(user, "demo"), 0);
    TContactMgr restarted(dir_.Path() + "contacts.xml");
    ASSERT_TRUE(restarted.LoadContacts());
    EXPECT_EQ(DescribeTree(restarted.FindAccount(user)), Books(user));
  }
}

TEST_F(ContactSyncSimTest, LostSyncStateNeitherDoublesNorKeepsWhatTheServerDeleted) {
  const std::string user = "demo@zentra.example";
  ASSERT_EQ(Sync(user, "demo"), 7);
  std::string whole = Books(user);
  // "sInfo.ini" lost (and, in a second round, unreadable) while "contacts.xml" stays.
  for (const char* lost : {"", "[demo@zentra.example\nBizSyncKey"}) {
    SCOPED_TRACE(*lost ? "unreadable" : "missing");
    UnInitContactSync();
    std::filesystem::remove(dir_.Path() + "sInfo.ini");
    if (*lost) WriteFileText(dir_.Path() + "sInfo.ini", lost);
    InitContactSync(tree_.get(), dir_.Path() + "sInfo.ini");
    EXPECT_EQ(Sync(user, "demo"), 7) << "downloaded whole";
    EXPECT_EQ(Books(user), whole);
    EXPECT_EQ(Tally(*tree_, user).doubled, 0);
  }
  // Lost again while the server deleted Berg (in two departments): he goes.
  UnInitContactSync();
  std::filesystem::remove(dir_.Path() + "sInfo.ini");
  InitContactSync(tree_.get(), dir_.Path() + "sInfo.ini");
  WriteFileText(data_, SimData("", "Sales", false, ""));
  EXPECT_EQ(Sync(user, "demo"), 2 + 4 + 2) << "6 items sent again, Berg's 2 nodes removed";
  EXPECT_EQ(Books(user), "demo@zentra.example()[" + Personal() + "(0)[Lopez(P1) Becker(P2)] " + Biz() +
                             "(PTY_0)[Head Office(PTY_1001)[Sales(PTY_1002) Support(PTY_1003) Park(U1)]]]");
}

TEST_F(ContactSyncSimTest, FirstSyncThenServerEditsArePickedUp) {
  // 2 personal contacts + 3 departments + 2 colleagues: a colleague in two departments counts once.
  EXPECT_EQ(Sync("demo@zentra.example", "demo"), 7);
  EXPECT_EQ(Books("demo@zentra.example"),
            "demo@zentra.example()[" + Personal() + "(0)[Lopez(P1) Becker(P2)] " + Biz() +
                "(PTY_0)[Head Office(PTY_1001)[Sales(PTY_1002)[Berg(U2)] Support(PTY_1003)[Berg(U2)] Park(U1)]]]");
  TContactStorage* storage = GetContactStorage();
  EXPECT_EQ(storage->GetCollectionId("demo@zentra.example", false), "4");
  EXPECT_EQ(storage->GetCollectionId("demo@zentra.example", true), "5");
  EXPECT_FALSE(storage->GetSyncKey("demo@zentra.example", true).empty());
  EXPECT_NE(ReadFileText(dir_.Path() + "contacts.xml").find("serverID=\"U2\" parentID=\"PTY_1003\""),
            std::string::npos);

  // Nothing changed: nothing to apply.
  EXPECT_EQ(Sync("demo@zentra.example", "demo"), 0);

  // A department renamed, U2 (in two departments) deleted, a department and a colleague added.
  WriteFileText(data_, SimData(R"(, { "id": "1004", "name": "Labs", "parent": "1002" })", "Sales & Marketing", false,
                               R"(, { "id": "U3", "LastName": "Neu", "Email1Address": "neu@zentra.example", "departments": ["1004"] })"));
  observer_->Clear();
  EXPECT_EQ(Sync("demo@zentra.example", "demo"), 4);
  EXPECT_EQ(observer_->Count("item 1 U2"), 2);
  EXPECT_EQ(Books("demo@zentra.example"),
            "demo@zentra.example()[" + Personal() + "(0)[Lopez(P1) Becker(P2)] " + Biz() +
                "(PTY_0)[Head Office(PTY_1001)[Sales & Marketing(PTY_1002)[Labs(PTY_1004)[Neu(U3)]] Support(PTY_1003) "
                "Park(U1)]]]");

  // What was saved comes back after a restart, and later deletes still work.
  TContactMgr restarted(dir_.Path() + "contacts.xml");
  ASSERT_TRUE(restarted.LoadContacts());
  EXPECT_EQ(DescribeTree(restarted.GetRoot()), DescribeTree(tree_->GetRoot()));
}

TEST_F(ContactSyncSimTest, OneFolderListServesBothBooksSoTheServerKeepsTheirKeys) {
  // A server that voids the device's sync keys whenever it asks for the folder list anew.
  WriteFileText(dir_.Path() + "sim/control", "folder-reset=1\n");
  ASSERT_EQ(Sync("demo@zentra.example", "demo"), 7);
  // One change in each book.
  std::string data = SimData("", "Sales & Marketing", true, "");
  data.replace(data.find("\"Becker\""), 8, "\"Hahn\"");
  WriteFileText(data_, data);
  EXPECT_EQ(Sync("demo@zentra.example", "demo"), 2);
  EXPECT_EQ(Books("demo@zentra.example"),
            "demo@zentra.example()[" + Personal() + "(0)[Lopez(P1) Hahn(P2)] " + Biz() +
                "(PTY_0)[Head Office(PTY_1001)[Sales & Marketing(PTY_1002)[Berg(U2)] Support(PTY_1003)[Berg(U2)] "
                "Park(U1)]]]");
  int folderLists = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.Path() + "sim/requests"))
    folderLists += entry.path().filename().string().find("FolderSync") != std::string::npos;
  EXPECT_EQ(folderLists, 1);
}

TEST_F(ContactSyncSimTest, PolicyKeyAndMovedMailboxAreKeptPerAccount) {
  sim_.SetSwitches("provision=1\nmoved=1");
  ASSERT_EQ(Sync("demo@zentra.example", "demo"), 7);
  TContactStorage* storage = GetContactStorage();
  std::string policyKey = storage->GetPolicyKey("demo@zentra.example");
  std::string movedTo = "localhost:" + std::to_string(sim_.ActiveSyncPort());
  EXPECT_FALSE(policyKey.empty());
  EXPECT_EQ(storage->GetMovedTo("demo@zentra.example", sim_.ActiveSyncHost()), movedTo);
  EXPECT_EQ(storage->GetPolicyKey("second@zentra.example"), "");
  // The next sync goes straight to the new host with the stored key: the
  // simulator would answer 449 or 451 otherwise, and it counts requests.
  size_t before = std::distance(std::filesystem::directory_iterator(sim_.StateDir() + "/requests"),
                                std::filesystem::directory_iterator());
  EXPECT_EQ(Sync("demo@zentra.example", "demo"), 0);
  size_t after = std::distance(std::filesystem::directory_iterator(sim_.StateDir() + "/requests"),
                               std::filesystem::directory_iterator());
  EXPECT_EQ(after - before, 2u);  // one Sync per book, nothing refused
  EXPECT_EQ(storage->GetPolicyKey("demo@zentra.example"), policyKey);
  // A move applies only while the service setting names the host it moved from.
  EXPECT_EQ(storage->GetMovedTo("demo@zentra.example", "elsewhere.example:443"), "");
}

TEST_F(ContactSyncSimTest, RefusedPasswordReportsEachBookWithTheStoredPassword) {
  std::vector<std::string> rejected;
  EXPECT_EQ(Sync("demo@zentra.example", "wrong", &rejected), -1);
  EXPECT_EQ(rejected, (std::vector<std::string>{"demo@zentra.example/wrong", "demo@zentra.example/wrong"}));
  EXPECT_EQ(tree_->FindAccount("demo@zentra.example"), nullptr);
  // The right password later syncs everything.
  EXPECT_EQ(Sync("demo@zentra.example", "demo"), 7);
}

TEST_F(ContactSyncSimTest, AServerWithoutACompanyFolderHasNoCompanyBookAndThatIsNoFailure) {
  // Servers such as SOGo list no company folder: every sync succeeds, at
  // the first and at every later round, with the personal book alone.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(Sync("solo@zentra.example", "solo"), 0);
    EXPECT_FALSE(GetContactStorage()->GetHasBizAddr("solo@zentra.example"));
    EXPECT_EQ(GetContactStorage()->GetCollectionId("solo@zentra.example", false), "4");
  }
  std::string log = ReadFileText(dir_.Path() + "Tavrin.log");
  EXPECT_NE(log.find("solo@zentra.example has no company address book"), std::string::npos);
  EXPECT_EQ(log.find("SyncContacts: solo@zentra.example failed"), std::string::npos);
}

TEST_F(ContactSyncSimTest, ResetStartsTheAccountOver) {
  ASSERT_EQ(Sync("demo@zentra.example", "demo"), 7);
  ResetLocalData(Account("demo@zentra.example", "").get());
  EXPECT_EQ(tree_->FindAccount("demo@zentra.example"), nullptr);
  EXPECT_EQ(Sync("demo@zentra.example", "demo"), 7);
  EXPECT_EQ(tree_->FindContactItems("U2", tree_->GetRoot()).size(), 2u);
}

TEST_F(ContactSyncSimTest, TwoAccountsAtOnceAndAResetMeanwhile) {
  int first = 0, second = 0;
  std::thread a([&] { first = Sync("demo@zentra.example", "demo"); });
  std::thread b([&] { second = Sync("second@zentra.example", "two"); });
  // A reset of a third account while they run waits its turn and loses nothing of theirs.
  ResetLocalData(Account("other@zentra.example", "").get());
  a.join();
  b.join();
  EXPECT_EQ(first, 7);
  EXPECT_EQ(second, 6);
  EXPECT_FALSE(IsSyncRunning());
  EXPECT_EQ(tree_->FindContactItems("U2", tree_->FindAccount("demo@zentra.example")).size(), 2u);
  EXPECT_EQ(tree_->FindContactItems("U2", tree_->FindAccount("second@zentra.example")).size(), 2u);
  EXPECT_EQ(tree_->FindByServerId("P1", tree_->FindAccount("second@zentra.example"))->name, "Only");
  TContactMgr restarted(dir_.Path() + "contacts.xml");
  ASSERT_TRUE(restarted.LoadContacts());
  EXPECT_EQ(restarted.GetLoadedContactCount(), 2 + 3 + 1 + 3);
}

// Several accounts synced at once while the tree is read and saved from
// other threads (the selector, a reset): each account ends with its own
// books, nothing doubled. Run under the thread sanitizer as well.
TEST_F(ContactSyncSimTest, SeveralAccountsAtOnceWhileTheTreeIsReadAndSaved) {
  struct {
    const char* user;
    const char* password;
    int changes;  // personal contacts + 3 departments + 2 colleagues
  } accounts[] = {{"demo@zentra.example", "demo", 7},
                  {"second@zentra.example", "two", 6},
                  {"third@zentra.example", "three", 6},
                  {"fourth@zentra.example", "four", 6}};
  std::vector<int> results(std::size(accounts), -2);
  std::atomic<bool> syncing{true};
  std::vector<std::thread> threads;
  for (size_t i = 0; i < std::size(accounts); ++i)
    threads.emplace_back([&, i] { results[i] = Sync(accounts[i].user, accounts[i].password); });
  std::thread reader([&] {
    while (syncing.load()) {
      Tally(*tree_, "demo@zentra.example");
      tree_->SaveContacts();
    }
  });
  for (auto& t : threads) t.join();
  syncing = false;
  reader.join();
  for (size_t i = 0; i < std::size(accounts); ++i) {
    SCOPED_TRACE(accounts[i].user);
    EXPECT_EQ(results[i], accounts[i].changes);
    TTally tally = Tally(*tree_, accounts[i].user);
    EXPECT_EQ(tally.contacts, accounts[i].changes - 3 + 1);  // a colleague in two departments has two nodes
    EXPECT_EQ(tally.doubled, 0);
  }
  EXPECT_FALSE(IsSyncRunning());
}

TEST_F(ContactSyncSimTest, DamagedContactsFileBringsTheBooksAnew) {
  ASSERT_EQ(Sync("demo@zentra.example", "demo"), 7);
  UnInitContactSync();
  WriteFileText(dir_.Path() + "contacts.xml", "<Contacts><Account");
  tree_ = std::make_unique<TContactMgr>(dir_.Path() + "contacts.xml");
  EXPECT_FALSE(tree_->LoadContacts());
  InitContactSync(tree_.get(), dir_.Path() + "sInfo.ini");
  EXPECT_TRUE(FileExists(dir_.Path() + "contacts.xml.bad"));
  EXPECT_EQ(Sync("demo@zentra.example", "demo"), 7);
  EXPECT_EQ(tree_->FindContactItems("U2", tree_->GetRoot()).size(), 2u);
}

TEST_F(ContactSyncSimTest, ABookDroppedAtLoadComesBackWhole) {
  ASSERT_EQ(Sync("demo@zentra.example", "demo"), 7);
  ASSERT_GT(Sync("second@zentra.example", "two"), 0);
  std::string whole = DescribeTree(tree_->FindAccount("demo@zentra.example"));
  UnInitContactSync();
  // The mail profile lists only the second account and no password is held
  // for demo: its book leaves the tree at load, and its sync keys with it.
  tree_ = std::make_unique<TContactMgr>(dir_.Path() + "contacts.xml");
  tree_->SetOutlookAccountSource([](std::vector<std::string>& accounts) {
    accounts = {"second@zentra.example"};
    return true;
  });
  ASSERT_TRUE(tree_->LoadContacts());
  EXPECT_EQ(tree_->FindAccount("demo@zentra.example"), nullptr);
  EXPECT_NE(ReadFileText(dir_.Path() + "Tavrin.log").find("InvalidAcc:demo@zentra.example"), std::string::npos);
  InitContactSync(tree_.get(), dir_.Path() + "sInfo.ini");
  EXPECT_EQ(GetContactStorage()->GetSyncKey("demo@zentra.example", false), "");
  EXPECT_EQ(GetContactStorage()->GetSyncKey("demo@zentra.example", true), "");
  EXPECT_NE(GetContactStorage()->GetSyncKey("second@zentra.example", false), "");
  // The next sync brings the whole book, not only what changed since.
  EXPECT_EQ(Sync("demo@zentra.example", "demo"), 7);
  EXPECT_EQ(DescribeTree(tree_->FindAccount("demo@zentra.example")), whole);
}

// A company book of 260 generated colleagues: a first sync pages through it
// in windows of 100, and each answer is reported with the count so far.
class ContactSyncProgressTest : public ContactSyncSimTest {
 protected:
  std::vector<std::string> SimArgs() override { return {"--directory-size", "260"}; }
};

TEST_F(ContactSyncProgressTest, APagedFirstSyncReportsEachBookInOrderWithTheItemsArrivedSoFar) {
  struct Case {
    const char* what;
    bool firstSync;
  };
  for (const Case& c : {Case{"first sync", true}, Case{"nothing changed", false}}) {
    SCOPED_TRACE(c.what);
    std::vector<std::pair<bool, int>> reports;
    TSyncRunInfo info;
    info.progress = [&](bool company, int items) { reports.emplace_back(company, items); };
    int count = 0;
    ASSERT_TRUE(SyncContacts(Account("demo@zentra.example", "demo").get(), count, {}, &info)) << info.failure;
    ASSERT_GE(reports.size(), 2u);
    // The personal book first, then the company book, each starting at 0.
    EXPECT_EQ(reports.front(), std::make_pair(false, 0));
    auto firstCompany = std::find_if(reports.begin(), reports.end(), [](const auto& r) { return r.first; });
    ASSERT_NE(firstCompany, reports.end());
    EXPECT_EQ(firstCompany->second, 0);
    EXPECT_TRUE(std::all_of(firstCompany, reports.end(), [](const auto& r) { return r.first; }))
        << "no personal report after the company book began";
    // Counts only grow within a book, by at most one window of 100 per answer.
    int growingAnswers = 0;
    for (size_t i = 1; i < reports.size(); ++i) {
      if (reports[i].first != reports[i - 1].first) continue;
      int step = reports[i].second - reports[i - 1].second;
      EXPECT_GE(step, 0) << i;
      EXPECT_LE(step, 100) << i;
      if (step > 0 && reports[i].first) ++growingAnswers;
    }
    int personal = std::prev(firstCompany)->second;
    int company = reports.back().second;
    EXPECT_EQ(personal + company, count) << "the last reports are the changes applied";
    if (c.firstSync) {
      EXPECT_GE(company, 260);
      EXPECT_GE(growingAnswers, 3) << "the directory arrives over several pages";
    } else {
      EXPECT_EQ(count, 0);
      EXPECT_EQ(growingAnswers, 0);
    }
  }
}

// The company book of the simulator at directory size: 10,000 colleagues in
// about 200 departments, 102 pages of 100.
class ContactSyncKillTest : public ContactSyncSimTest {
 protected:
  std::vector<std::string> SimArgs() override { return {"--directory-size", "10000"}; }

  // Starts one sync of demo@zentra.example as a process of its own.
  pid_t StartDriver(const std::string& folder, const std::string& deviceId) {
    std::string exe = CONTACT_SYNC_DRIVER;
    std::vector<std::string> args = {exe,         folder + "contacts.xml", folder + "sInfo.ini", folder + "sync.log",
                                     sim_.ActiveSyncHost(), "demo@zentra.example",   "demo",               deviceId};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::execv(exe.c_str(), argv.data());
      ::_exit(127);
    }
    return pid;
  }
  // Exit status of a driver that runs to its end; -1 when it did not end in time.
  int WaitDriver(pid_t pid) {
    int status = 0;
    if (!WaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(120))) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  size_t RequestsRecorded() {
    size_t n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(dir_.Path() + "sim/requests", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
      ++n;
    return n;
  }
  static size_t Occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
};

// What a contacts file holds for an account, one line per node (its
// parent's server id, its own, its name and address), sorted: equal for two
// files that hold the same books, whatever their order.
std::vector<std::string> BookLines(const std::string& file, const std::string& user) {
  TContactMgr tree(file);
  std::vector<std::string> lines;
  if (!tree.LoadContacts()) return lines;
  auto lock = tree.LockTree();
  std::vector<TContactRec*> pending;
  if (TContactRec* account = tree.FindAccount(user)) pending.push_back(account);
  while (!pending.empty()) {
    TContactRec* node = pending.back();
    pending.pop_back();
    for (TContactRec* c = node->FirstChild(); c; c = c->NextSibling()) {
      lines.push_back(node->serverID + "/" + c->serverID + " " + c->name + " <" + c->email + ">");
      pending.push_back(c);
    }
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

TEST_F(ContactSyncKillTest, SyncKilledAtAnyPointLosesNothingAndDoublesNothing) {
  const std::string user = "demo@zentra.example";
  // The server's set: one sync of another device into a folder of its own.
  std::string reference = dir_.Path() + "reference/";
  std::filesystem::create_directories(reference);
  ASSERT_EQ(WaitDriver(StartDriver(reference, "reference")), 0) << ReadFileText(reference + "sync.log");
  std::vector<std::string> server = BookLines(reference + "contacts.xml", user);
  ASSERT_GT(server.size(), 10000u);

  // The device under test is killed at points along its first sync: while
  // paging early, midway and late, when the company book is being applied,
  // and once it is applied (saving, storing its key); then it runs to its end.
  std::string folder = dir_.Path() + "device/";
  std::filesystem::create_directories(folder);
  struct {
    const char* name;
    size_t requests;        // kill once this many more requests were answered
    const char* logLine;    // or once the log shows this line (this many times)
    size_t times;
  } points[] = {
      {"paging early", 8, nullptr, 0},
      {"paging midway", 55, nullptr, 0},
      {"paging late", 100, nullptr, 0},
      {"applying the company book", 0, "Apply 10", 1},
      // (the personal book is stored by now and brings no changes)
      {"after applying the company book", 0, "Finish apply remote change", 1},
  };
  for (const auto& point : points) {
    SCOPED_TRACE(point.name);
    size_t before = RequestsRecorded();
    size_t logBefore = Occurrences(ReadFileText(folder + "sync.log"), point.logLine ? point.logLine : "\x01");
    pid_t pid = StartDriver(folder, "device");
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(WaitFor(
        [&] {
          if (point.logLine)
            return Occurrences(ReadFileText(folder + "sync.log"), point.logLine) >= logBefore + point.times;
          return RequestsRecorded() >= before + point.requests;
        },
        std::chrono::seconds(60)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Whatever the file holds now is never more than the server's set, once.
    std::vector<std::string> held = BookLines(folder + "contacts.xml", user);
    EXPECT_EQ(std::adjacent_find(held.begin(), held.end()), held.end()) << "a node is doubled";
    EXPECT_TRUE(std::includes(server.begin(), server.end(), held.begin(), held.end()));
  }
  ASSERT_EQ(WaitDriver(StartDriver(folder, "device")), 0) << ReadFileText(folder + "sync.log");
  EXPECT_EQ(BookLines(folder + "contacts.xml", user), server);
  // And the next sync has nothing left to bring.
  ASSERT_EQ(WaitDriver(StartDriver(folder, "device")), 0);
  EXPECT_NE(ReadFileText(folder + "sync.log").rfind("driver: 0 changes, synced"), std::string::npos);
}

}  // namespace
