// Whole syncs from zentra-sim with the Outlook view attached: the books end
// up as vCard folders of the mail profile that khard reads.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <utility>
#include <iostream>

#include "ComActivation.h"
#include "ContactMgr.h"
#include "ContactSync.h"
#include "ContactTestSupport.h"
#include "IniFile.h"
#include "LogFile.h"
#include "OutlookViewer.h"
#include "RegistryStore.h"
#include "TavrinPath.h"
#include "TlsSession.h"
#include "support/SimProcess.h"
#include "support/TestSupport.h"

namespace {

const std::string kUser = "demo@zentra.example";

// With withU2 false, Jonas (U2) is dropped and only P1 and U1 remain, which takes the card count
// from 3 to 2.
std::string SimData(bool withU2) {
  std::string colleagues =
      R"({ "id": "U1", "LastName": "Park", "FirstName": "Lena", "Email1Address": "lena@zentra.example",
           "BusinessPhoneNumber": "+49 30 1234", "departments": ["1001"] })";
  if (withU2)
    colleagues += R"(, { "id": "U2", "LastName": "Berg", "Email1Address": "jonas@zentra.example", "departments": ["1002", "1003"] })";
  return R"({ "accounts": [
    { "address": "demo@zentra.example", "password": "demo",
      "contacts": [ { "id": "P1", "LastName": "Lopez", "Email1Address": "maria@example.net" } ] } ],
  "company": {
    "departments": [ { "id": "1001", "name": "Head Office", "parent": "0" },
                     { "id": "1002", "name": "Sales", "parent": "1001" },
                     { "id": "1003", "name": "Support", "parent": "1001" } ],
    "colleagues": [ )" + colleagues + R"( ] } })";
}

// Head Office 1001 over Sales 1002, Support 1003 and Lab 1004; Lena (U1)
// in 1001, Jonas (U2) in Sales and Support, Mia (U3) only in Lab.
struct TCompany {
  // All flags true gives four cards: P1, U1, U2, U3. Clearing lab removes 1004 together with Mia,
  // and clearing support removes 1003 and Jonas's second membership.
  bool lena = true, lab = true, support = true;
};
std::string SimCompany(const TCompany& c) {
  std::string departments = R"({ "id": "1001", "name": "Head Office", "parent": "0" },
                               { "id": "1002", "name": "Sales", "parent": "1001" })";
  if (c.support) departments += R"(, { "id": "1003", "name": "Support", "parent": "1001" })";
  if (c.lab) departments += R"(, { "id": "1004", "name": "Lab", "parent": "1001" })";
  std::string colleagues = std::string(R"({ "id": "U2", "LastName": "Berg", "Email1Address": "jonas@zentra.example",
                                            "departments": ["1002")") + (c.support ? R"(, "1003"] })" : "] }");
  if (c.lena)
    colleagues += R"(, { "id": "U1", "LastName": "Park", "Email1Address": "lena@zentra.example", "departments": ["1001"] })";
  if (c.lab)
    colleagues += R"(, { "id": "U3", "LastName": "Roth", "Email1Address": "mia@zentra.example", "departments": ["1004"] })";
  return R"({ "accounts": [
    { "address": "demo@zentra.example", "password": "demo",
      "contacts": [ { "id": "P1", "LastName": "Lopez", "Email1Address": "maria@example.net" } ] } ],
  "company": { "departments": [ )" + departments + R"( ], "colleagues": [ )" + colleagues + R"( ] } })";
}

// Reads stdout until EOF. A failed popen gives an empty string, and the exit status is ignored.
std::string RunCommand(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    ::pclose(pipe);
  }
  return out;
}

class OutlookSyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log opens first so that even a skipped or failing setup leaves a log that TearDown can
    // print.
    OpenLogAt(dir_.Path() + "Tavrin.log");
#ifndef EASLINK_LIBRARY
    GTEST_SKIP() << "Easlink is not built";
#else
    hosts_ = std::make_unique<TMapiHostEnv>(dir_.Path());
    ASSERT_TRUE(hosts_->Registered());
    ASSERT_TRUE(EnsureEaslinkRegistered(EASLINK_LIBRARY));
    data_ = dir_.Path() + "data.json";
    WriteFileText(data_, SimData(true));
    // The test is skipped, not failed, when the simulator does not start. Its CA is trusted both
    // in this process and in the ini file.
    if (!sim_.Start(dir_.Path() + "sim", {"--data", data_})) GTEST_SKIP() << "zentra-sim did not start: " << sim_.Output();
    SetTlsExtraCaFile(sim_.CaFile());
    TIniFile settings;
    settings.WriteString("Service", "CaFile", sim_.CaFile());
    ASSERT_TRUE(settings.SaveToFile(GetIniFileName()));
    tree_ = std::make_unique<TContactMgr>(dir_.Path() + "contacts.xml");
    viewer_ = MakeRef<TOutlookViewer>(dir_.Path() + "sOLInfo.dat");
    viewer_->SetTree(tree_.get());
    tree_->AddObserver(viewer_);
    InitContactSync(tree_.get(), dir_.Path() + "sInfo.ini");
    // The mirror check reports false when the viewer holds an apply failure for the account.
    // TakeApplyFailure consumes that failure, and the lambda holds its own reference to the
    // viewer.
    SetMirrorCheck([viewer = viewer_](const std::string& a) { return !viewer->TakeApplyFailure(a); });
#endif
  }
  void TearDown() override {
    // Runs roughly in reverse of SetUp: the check that holds the viewer goes first, and sync is
    // uninitialised before the tree it was given is destroyed.
    SetMirrorCheck({});
    UnInitContactSync();
    tree_.reset();
    viewer_.reset();
    sim_.Stop();
    hosts_.reset();
    SetTlsExtraCaFile("");
    CloseLog();
    // The log is dumped only for a failed test.
    if (HasFailure()) std::cout << ReadFileText(dir_.Path() + "Tavrin.log");
  }
  bool Sync() {
    int count = 0;
    // Builds a fresh account for every call and ignores the count.
    return SyncContacts(NewAccount(kUser, "demo", sim_.ActiveSyncHost()).get(), count, {});
  }
  std::string Folder() {
    std::string id = viewer_->Info().Get(kUser, kAccFolderIdKey);
    // Empty while no folder id is recorded for the account. Otherwise the path lies under the
    // test's own home.
    return id.empty() ? "" : dir_.Path() + "home/.local/share/Tavrin/profile/folders/" + id + "/";
  }
  size_t CardCount() {
    size_t n = 0;
    if (DIR* d = ::opendir(Folder().c_str())) {
      while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        // Counts names longer than four characters that end in ".vcf". A missing folder gives 0.
        n += name.size() > 4 && name.substr(name.size() - 4) == ".vcf";
      }
      ::closedir(d);
    }
    return n;
  }
  std::string Khard(const std::string& action) {
    std::string config = dir_.Path() + "khard.conf";
    // The config is rewritten on each call so that khard follows the new folder after a reset.
    WriteFileText(config, "[addressbooks]\n[[zentra]]\npath = " + Folder() + "\n\n[general]\ndefault_action = list\n");
    // HOME points at the test home, and stderr is merged so that khard's errors show in the
    // failure message.
    return RunCommand("HOME='" + dir_.Path() + "home' khard -c '" + config + "' " + action + " --parsable 2>&1");
  }

  TTestDir dir_;
  std::unique_ptr<TMapiHostEnv> hosts_;
  std::string data_;
  TSimProcess sim_;
  std::unique_ptr<TContactMgr> tree_;
  TRefPtr<TOutlookViewer> viewer_;
};

TEST_F(OutlookSyncTest, SyncedBooksBecomeOneVCardPerPersonThatKhardLists) {
  ASSERT_TRUE(Sync());
  ASSERT_FALSE(Folder().empty());
  // One personal contact and two colleagues; the colleague in two departments once.
  EXPECT_EQ(CardCount(), 3u);
  std::string emails = Khard("email");
  // The parsable output is "email<TAB>name". Jonas has no first name, so only "Berg" follows.
  for (const char* line : {"lena@zentra.example\tLena Park", "jonas@zentra.example\tBerg", "maria@example.net\tLopez"})
    EXPECT_NE(emails.find(line), std::string::npos) << line << "\n" << emails;
  EXPECT_NE(Khard("list").find("Berg"), std::string::npos);

  // Deleted on the server: its card goes.
  WriteFileText(data_, SimData(false));
  ASSERT_TRUE(Sync());
  EXPECT_EQ(CardCount(), 2u);
  EXPECT_EQ(Khard("email").find("jonas@zentra.example"), std::string::npos);
  // The viewer also drops U2's entry id.
  EXPECT_EQ(viewer_->Info().Get(kUser, "U2"), "");

  // Reset Contacts removes the folder.
  std::string folder = Folder();
  ResetLocalData(NewAccount(kUser, "demo", sim_.ActiveSyncHost()).get());
  EXPECT_FALSE(FileExists(folder));
  EXPECT_EQ(viewer_->Info().Get(kUser, kAccFolderIdKey), "");
  // And the next sync brings everything back into a new folder.
  ASSERT_TRUE(Sync());
  // Still 2, because the data still lacks U2.
  EXPECT_EQ(CardCount(), 2u);
}

TEST_F(OutlookSyncTest, AWholeDownloadRemovesTheCardsOfWhatTheServerNoLongerHas) {
  struct TCase {
    const char* name;
    TCompany later;
    std::vector<std::string> cards;  // server ids with a card afterwards
  } cases[] = {
      {"without a colleague", {false, true, true}, {"P1", "U2", "U3"}},
      // The department went with its only member.
      {"without a department", {true, false, true}, {"P1", "U1", "U2"}},
      // Jonas stays in Sales: his card stays.
      {"without one of two departments", {true, true, false}, {"P1", "U1", "U2", "U3"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileText(data_, SimCompany({}));
    ResetLocalData(NewAccount(kUser, "demo", sim_.ActiveSyncHost()).get());
    ASSERT_TRUE(Sync());
    ASSERT_EQ(CardCount(), 4u);
    // The server forgot the sync state (or "sInfo.ini" was lost): the
    // company book comes whole and what it lacks goes, cards included.
    WriteFileText(data_, SimCompany(c.later));
    // The true selects the company book, whose key is emptied; the personal book uses false.
    GetContactStorage()->SetSyncKey(kUser, true, "");
    ASSERT_TRUE(Sync());
    EXPECT_EQ(CardCount(), c.cards.size());
    for (const char* id : {"P1", "U1", "U2", "U3"}) {
      bool wanted = std::find(c.cards.begin(), c.cards.end(), id) != c.cards.end();
      std::string entry = viewer_->Info().Get(kUser, id);
      // Each id must have an entry exactly when it is expected, and that entry must name an
      // existing card file.
      EXPECT_EQ(!entry.empty(), wanted) << id;
      if (!entry.empty()) {
        EXPECT_TRUE(FileExists(Folder() + entry + ".vcf")) << id;
      }
    }
  }
}

TEST_F(OutlookSyncTest, AHostKilledDuringTheSyncLosesNothing) {
  // The host dies at its first contact: the sync fails and keeps its keys.
  std::atomic<bool> killed{false};
  struct TKiller : TInterfaced<IContactObserver> {
    std::function<void()> onFirstItem;
    void AccountAdded(const std::string&) override {}
    void AccountDone(const std::string&) override {}
    void AccountReset(const std::string&) override {}
    void ItemChanged(const std::string&, TContactRec*, TContactOperation) override {
      // exchange empties onFirstItem before calling it, so the hosts are killed at most once
      // however many items follow.
      if (onFirstItem) std::exchange(onFirstItem, nullptr)();
    }
  };
  auto killer = MakeRef<TKiller>();
  // killed turns true only if at least one host of this test was found and signalled.
  killer->onFirstItem = [&] { killed = hosts_->KillHosts() > 0; };
  // A tree of its own whose first observer ends the host before the view
  // mirrors the first contact.
  tree_ = std::make_unique<TContactMgr>(dir_.Path() + "contacts2.xml");
  // The killer is added before the viewer so that it runs ahead of the viewer's mirroring of the
  // first contact.
  tree_->AddObserver(killer);
  tree_->AddObserver(viewer_);
  viewer_->SetTree(tree_.get());
  // Sync is restarted so it works on the new tree.
  UnInitContactSync();
  InitContactSync(tree_.get(), dir_.Path() + "sInfo.ini");

  EXPECT_FALSE(Sync());
  EXPECT_TRUE(killed);
  // The failed sync kept no personal key, so the next sync downloads that book again.
  EXPECT_TRUE(GetContactStorage()->GetSyncKey(kUser, false).empty());  // the personal book comes again
  ASSERT_TRUE(Sync());
  EXPECT_FALSE(GetContactStorage()->GetSyncKey(kUser, false).empty());
  // Three cards: P1 plus U1 and U2 from SimData(true).
  EXPECT_EQ(CardCount(), 3u);
  EXPECT_NE(Khard("email").find("maria@example.net\tLopez"), std::string::npos);
}

}  // namespace
