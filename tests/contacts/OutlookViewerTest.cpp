// The Outlook view and the account helper against the real MAPI host
// programs over the vCard profile in each test's own folder.
#include <dirent.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iostream>

#include "ComLocalServer.h"
#include "ContactMgr.h"
#include "ContactTestSupport.h"
#include "IniFile.h"
#include "LogFile.h"
#include "OutlookViewer.h"
#include "RVMAPIServiceIds.h"
#include "SettingHelper.h"
#include "TavrinPath.h"
#include "support/TestSupport.h"

namespace {


// Fixture giving each test its own folder (dir_) for the log, the host programs, the contact tree
// file and the view's state file; TearDown prints that log only when the test failed.
class OutlookViewerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Opened before anything else runs, so everything this test logs lands in its own folder and
    // TearDown can print all of it.
    OpenLogAt(dir_.Path() + "Tavrin.log");
    hosts_ = std::make_unique<TMapiHostEnv>(dir_.Path());
    // An ASSERT inside SetUp stops the test before its body runs, so no test works without
    // registered hosts.
    ASSERT_TRUE(hosts_->Registered());
    tree_ = std::make_unique<TContactMgr>(dir_.Path() + "contacts.xml");
    viewer_ = MakeRef<TOutlookViewer>(dir_.Path() + "sOLInfo.dat");
    // The view reads contacts through SetTree and hears each tree change through AddObserver; the
    // mirror tests below need both links.
    viewer_->SetTree(tree_.get());
    tree_->AddObserver(viewer_);
  }
  void TearDown() override {
    // tree_ goes first, while viewer_ and hosts_ still exist, since the tree was handed a raw
    // pointer link and an observer link to the view; hosts_ goes after the view.
    tree_.reset();
    viewer_.reset();
    hosts_.reset();
    CloseLog();
    // Passing runs stay quiet; only a failed test dumps its log to stdout.
    if (HasFailure()) std::cout << ReadFileText(dir_.Path() + "Tavrin.log");
  }
  // The vCard files of the account's folder, by entry id.
  std::vector<std::string> Cards(const std::string& account) {
    std::vector<std::string> ids;
    // The view's rows are kept per account: kAccFolderIdKey holds the folder id, and each server
    // id (such as "U1") holds an entry id, which is also the card's file name.
    std::string folder = viewer_->Info().Get(account, kAccFolderIdKey);
    // No folder id gives an empty list, as does a folder that cannot be opened; the ids come in
    // readdir order, so callers compare only counts.
    if (folder.empty()) return ids;
    if (DIR* d = ::opendir(FolderPath(folder).c_str())) {
      while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        // Only names longer than ".vcf" count, so "x.vcf" yields "x" while ".folder.json" and a
        // bare ".vcf" are skipped.
        if (name.size() > 4 && name.substr(name.size() - 4) == ".vcf") ids.push_back(name.substr(0, name.size() - 4));
      }
      ::closedir(d);
    }
    return ids;
  }
  std::string FolderPath(const std::string& folder) {
    // Ends in "/" so callers append file names directly.
    return dir_.Path() + "home/.local/share/Tavrin/profile/folders/" + folder + "/";
  }
  // Maps a server id to its entry id through the view's rows, then reads "<entry id>.vcf"; an
  // unknown server id gives "" without touching the disk, which the tests use to check that a
  // contact has no card.
  std::string Card(const std::string& account, const std::string& serverId) {
    std::string folder = viewer_->Info().Get(account, kAccFolderIdKey);
    std::string id = viewer_->Info().Get(account, serverId);
    return id.empty() ? "" : ReadFileText(FolderPath(folder) + id + ".vcf");
  }
  // Brackets the changes with AddAccount and EndAccountUpdate, as a sync run does; the checks
  // after each Apply rely on the view having handled the whole bracket.
  void Apply(const std::string& account, const std::function<void()>& changes) {
    tree_->AddAccount(account);
    changes();
    tree_->EndAccountUpdate(account);
  }

  // Temporary folder per test; every path in the tests is built on it.
  TTestDir dir_;
  std::unique_ptr<TMapiHostEnv> hosts_;
  std::unique_ptr<TContactMgr> tree_;
  // Ref-counted, since the tree holds the same object as an observer.
  TRefPtr<TOutlookViewer> viewer_;
};

const std::string kUser = "demo@zentra.example";

TEST_F(OutlookViewerTest, ContactNodesAreMirroredIntoTheAccountsFolder) {
  Apply(kUser, [&] {
    tree_->AddFolder(kUser, "PTY_1001", true, "PTY_0", "Head Office");
    tree_->AddContact(kUser, "U1", true, "lena@zentra.example", "Park", "PTY_1001");
    tree_->AddContact(kUser, "U2", true, "jonas.berg@zentra.example", "", "PTY_1001");
    tree_->AddContact(kUser, "U3", true, "no-at-sign", "", "PTY_1001");
  });
  // The view makes the account's folder on first use and names it after the account in
  // .folder.json.
  std::string folder = viewer_->Info().Get(kUser, kAccFolderIdKey);
  ASSERT_FALSE(folder.empty());
  EXPECT_NE(ReadFileText(FolderPath(folder) + ".folder.json").find("\"name\" : \"" + kUser + "\""), std::string::npos);
  EXPECT_EQ(Cards(kUser).size(), 3u);  // folders are not mirrored
  EXPECT_NE(Card(kUser, "U1").find("EMAIL;PREF=1:lena@zentra.example"), std::string::npos);
  EXPECT_NE(Card(kUser, "U1").find("N:Park;;;;"), std::string::npos);
  // An empty name becomes the part of the address before "@", in the tree as well.
  EXPECT_NE(Card(kUser, "U2").find("N:jonas.berg;;;;"), std::string::npos);
  EXPECT_EQ(tree_->FindByServerId("U2", tree_->FindAccount(kUser))->name, "jonas.berg");
  EXPECT_EQ(tree_->FindByServerId("U3", tree_->FindAccount(kUser))->name, "");

  // A colleague filed under a second department keeps one card.
  Apply(kUser, [&] {
    tree_->AddFolder(kUser, "PTY_1002", true, "PTY_1001", "Sales");
    // Same server id U1 under a second parent: the count stays 3, so cards are keyed by server id
    // and not by place in the tree.
    tree_->AddContact(kUser, "U1", true, "lena@zentra.example", "Park", "PTY_1002");
  });
  EXPECT_EQ(Cards(kUser).size(), 3u);

  // The existing card is rewritten, and both the address line and the name line change.
  Apply(kUser, [&] { tree_->ModifyContactItem(kUser, "U1", "lena.park@zentra.example", "Park-Lee"); });
  EXPECT_NE(Card(kUser, "U1").find("EMAIL;PREF=1:lena.park@zentra.example"), std::string::npos);
  EXPECT_NE(Card(kUser, "U1").find("N:Park-Lee;;;;"), std::string::npos);

  // The entry id is read before the delete, because afterwards the row is gone and the file name
  // could no longer be found.
  std::string u1 = viewer_->Info().Get(kUser, "U1");
  Apply(kUser, [&] { tree_->DeleteContactItem(kUser, "U1"); });
  EXPECT_EQ(Cards(kUser).size(), 2u);
  EXPECT_FALSE(FileExists(FolderPath(folder) + u1 + ".vcf"));
  EXPECT_EQ(viewer_->Info().Get(kUser, "U1"), "");
  // TakeApplyFailure is false because no write failed in any of the updates above.
  EXPECT_FALSE(viewer_->TakeApplyFailure(kUser));

  // Reset removes the folder and the account's rows.
  tree_->ResetAccount(kUser);
  // The folder on disk and the folder-id row both go.
  EXPECT_FALSE(FileExists(FolderPath(folder)));
  EXPECT_EQ(viewer_->Info().Get(kUser, kAccFolderIdKey), "");
  EXPECT_EQ(viewer_->Info().Get(kUser, "U2"), "");
}

TEST_F(OutlookViewerTest, ResetOfAFolderNeverCreatedOnlyDropsTheRows) {
  // Only a U9 row is set and no kAccFolderIdKey, so the view has no folder to delete.
  viewer_->Info().Set("never@zentra.example", "U9", "0123");
  tree_->ResetAccount("never@zentra.example");
  EXPECT_EQ(viewer_->Info().Get("never@zentra.example", "U9"), "");
  // Checked only up to the opening quote, so the line matches whatever folder id, here none, is
  // logged.
  EXPECT_NE(ReadFileText(dir_.Path() + "Tavrin.log").find("ResetAccount: folderId = '"), std::string::npos);
}

TEST_F(OutlookViewerTest, AKilledHostLosesNothingOnceTheChangesComeAgain) {
  // Adds U1 to U3 again, as a retried sync would; it is used after the failure below.
  auto changes = [&] {
    for (const char* id : {"U1", "U2", "U3"})
      tree_->AddContact(kUser, id, true, std::string(id) + "@zentra.example", id, "PTY_0");
  };
  tree_->AddAccount(kUser);
  tree_->AddContact(kUser, "U1", true, "U1@zentra.example", "U1", "PTY_0");
  // At least one host must be running, because U1 just went through one.
  ASSERT_GE(hosts_->KillHosts(), 1);
  tree_->AddContact(kUser, "U2", true, "U2@zentra.example", "U2", "PTY_0");  // hits the dead host
  tree_->AddContact(kUser, "U3", true, "U3@zentra.example", "U3", "PTY_0");  // a new host takes it
  tree_->EndAccountUpdate(kUser);
  // The failure is reported once and then cleared, so the next call returns false.
  EXPECT_TRUE(viewer_->TakeApplyFailure(kUser));
  EXPECT_FALSE(viewer_->TakeApplyFailure(kUser));
  // U1 and U3 are mirrored; U2 was lost with the dead host.
  EXPECT_EQ(Cards(kUser).size(), 2u);

  // The same changes again (the sync kept its key): every contact once,
  // although the tree tells nothing of adds it already holds.
  Apply(kUser, changes);
  EXPECT_FALSE(viewer_->TakeApplyFailure(kUser));
  // Three and not four: U1 and U3, which were already mirrored, are not written again.
  EXPECT_EQ(Cards(kUser).size(), 3u);
  for (const char* id : {"U1", "U2", "U3"}) EXPECT_NE(Card(kUser, id).find(std::string("N:") + id), std::string::npos);
}

// Every card of the profile, whatever folder holds it.
size_t AllCards(const std::string& testDir) {
  size_t n = 0;
  std::error_code error;
  // The error_code form makes a missing folder store end the walk without throwing, giving 0; the
  // walk goes into every folder, so cards left in old folders are counted too.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(
           testDir + "home/.local/share/Tavrin/profile/folders/", error))
    n += entry.path().extension() == ".vcf";
  return n;
}

TEST_F(OutlookViewerTest, ADamagedStoreIsMendedAndNoWriteFailsSilently) {
  // A folder id of the kind rows from an older installation hold; no folder by that name exists in
  // this test's store.
  const std::string migratedFolder = "0000000038A1BB1005E5101AA1BB08002B2A56C200006D737073742E646C6C00000000004E495441F9BFB80100AA0037D96E0000";
  // Each case damages the store after U1 and U2 are mirrored; the same recovery is expected after
  // every case.
  struct TCase {
    const char* name;
    std::function<void(const std::string& folderPath)> damage;  // after U1 and U2 are mirrored
  } cases[] = {
      {"folder deleted", [&](const std::string& path) { std::filesystem::remove_all(path); }},
      {".folder.json missing",
       [&](const std::string& path) {
         ::unlink((path + ".folder.json").c_str());
         hosts_->KillHosts();  // nor known to a host that read it before
       }},
      // Rows carried over from an older installation name nothing here.
      {"migrated folder id",
       [&](const std::string& path) {
         // With the folder gone and the rows replaced, neither the folder id nor U1's entry id
         // names anything on disk.
         std::filesystem::remove_all(path);
         viewer_->Info().Set(kUser, kAccFolderIdKey, migratedFolder);
         viewer_->Info().Set(kUser, "U1", "00000000C2E0F5B6A4E2B54C8D1F0B1A0700A1B2C3D4E5F6");
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from no folder and no rows, whatever the previous case left.
    tree_->ResetAccount(kUser);
    Apply(kUser, [&] {
      tree_->AddContact(kUser, "U1", true, "u1@zentra.example", "U1", "PTY_0");
      tree_->AddContact(kUser, "U2", true, "u2@zentra.example", "U2", "PTY_0");
    });
    std::string before = viewer_->Info().Get(kUser, kAccFolderIdKey);
    ASSERT_EQ(Cards(kUser).size(), 2u);
    c.damage(FolderPath(before));
    // The next change finds the folder unusable, makes a new one and writes
    // every contact of the tree into it.
    Apply(kUser, [&] {
      tree_->ModifyContactItem(kUser, "U1", "u1@zentra.example", "U1 new");
      tree_->AddContact(kUser, "U3", true, "u3@zentra.example", "U3", "PTY_0");
    });
    EXPECT_FALSE(viewer_->TakeApplyFailure(kUser));
    std::string after = viewer_->Info().Get(kUser, kAccFolderIdKey);
    // A new folder id; the damaged one is not reused.
    EXPECT_NE(after, before);
    EXPECT_EQ(Cards(kUser).size(), 3u);
    // U2 is not in the second Apply, so its card shows that the whole tree is rewritten and not
    // only the changed contacts.
    for (const char* id : {"U1", "U2", "U3"}) EXPECT_NE(Card(kUser, id), "") << id;
    EXPECT_NE(Card(kUser, "U1").find("N:U1 new;"), std::string::npos);
  }

  // A card that cannot be written anywhere (here the folder store is no
  // folder; a full or read-only disk alike) fails the apply, with a log line.
  std::string store = dir_.Path() + "home/.local/share/Tavrin/profile/folders";
  Apply(kUser, [&] {
    // The store is replaced by a plain file inside the bracket, after AddAccount, so both adds
    // meet it.
    std::filesystem::remove_all(store);
    WriteFileText(store, "not a folder");
    tree_->AddContact(kUser, "U4", true, "u4@zentra.example", "U4", "PTY_0");
    tree_->AddContact(kUser, "U5", true, "u5@zentra.example", "U5", "PTY_0");
  });
  EXPECT_TRUE(viewer_->TakeApplyFailure(kUser));
  // The log line names the account whose write failed.
  EXPECT_NE(ReadFileText(dir_.Path() + "Tavrin.log").find("a contact cannot be written into the folder (" + kUser),
            std::string::npos);
  // Once the store is back, the same changes again bring every card.
  ::unlink(store.c_str());
  Apply(kUser, [&] {
    tree_->AddContact(kUser, "U4", true, "u4@zentra.example", "U4", "PTY_0");
    tree_->AddContact(kUser, "U5", true, "u5@zentra.example", "U5", "PTY_0");
  });
  EXPECT_FALSE(viewer_->TakeApplyFailure(kUser));
  EXPECT_EQ(Cards(kUser).size(), 5u);
  // Exactly five in the whole profile, so no card is duplicated in another folder and none is left
  // from the damage cases.
  EXPECT_EQ(AllCards(dir_.Path()), 5u);
}

TEST_F(OutlookViewerTest, ACardAlreadyWrittenIsNotWrittenTwice) {
  Apply(kUser, [&] { tree_->AddContact(kUser, "U1", true, "u1@zentra.example", "U1", "PTY_0"); });
  // A host that wrote the card and died before answering: the card is
  // there, the view has no entry id for it.
  viewer_->Info().Delete(kUser, "U1");
  tree_->AddAccount(kUser);
  ASSERT_GE(hosts_->KillHosts(), 1);
  tree_->AddContact(kUser, "U2", true, "u2@zentra.example", "U2", "PTY_0");  // hits the dead host
  tree_->EndAccountUpdate(kUser);
  // U2 went to the dead host, so this apply failed.
  EXPECT_TRUE(viewer_->TakeApplyFailure(kUser));
  // The changes again: every contact once.
  Apply(kUser, [&] { tree_->AddContact(kUser, "U2", true, "u2@zentra.example", "U2", "PTY_0"); });
  EXPECT_FALSE(viewer_->TakeApplyFailure(kUser));
  // Two and not three: U1's existing card is found and not written again.
  EXPECT_EQ(Cards(kUser).size(), 2u);
  EXPECT_EQ(AllCards(dir_.Path()), 2u);
  // U1 has an entry id row again.
  EXPECT_NE(Card(kUser, "U1"), "");
}

TEST_F(OutlookViewerTest, ANameCannotForgeAnAddressInTheCard) {
  Apply(kUser, [&] {
    // The name carries CR LF and text shaped like card properties; it must not add lines of its
    // own to the card.
    tree_->AddContact(kUser, "U1", true, "bob@zentra.example", "Bob\r\nIMAddress:x\r\nEMAIL:evil@x.example", "PTY_0");
  });
  std::string card = Card(kUser, "U1");
  ASSERT_NE(card, "");
  // The real address keeps its own line.
  EXPECT_NE(card.find("EMAIL;PREF=1:bob@zentra.example\r\n"), std::string::npos);
  // No line begins with "EMAIL:", so the name's text did not turn into an address line.
  EXPECT_EQ(card.find("\nEMAIL:"), std::string::npos) << card;
  // Nor did the name's IMAddress text become an IMPP line.
  EXPECT_EQ(card.find("IMPP"), std::string::npos) << card;
}

TEST_F(OutlookViewerTest, ResetWithoutAHostDeletesTheFolderAtTheNextSync) {
  Apply(kUser, [&] {
    tree_->AddContact(kUser, "U1", true, "u1@zentra.example", "U1", "PTY_0");
    tree_->AddContact(kUser, "U2", true, "u2@zentra.example", "U2", "PTY_0");
  });
  // The old folder id is kept to check, after the next sync, that its folder is gone.
  std::string old = viewer_->Info().Get(kUser, kAccFolderIdKey);
  ::unlink((dir_.Path() + "home/.config/Tavrin/registry/HKCU.ini").c_str());
  tree_->ResetAccount(kUser);
  EXPECT_EQ(viewer_->Info().Get(kUser, "U1"), "");
  // The rows go at once, but the folder stays on disk.
  EXPECT_TRUE(FileExists(FolderPath(old)));
  // The host is back: the sync after the reset brings every contact again,
  // into a new folder, and the old one goes first.
  hosts_ = std::make_unique<TMapiHostEnv>(dir_.Path());
  ASSERT_TRUE(hosts_->Registered());
  Apply(kUser, [&] {
    tree_->AddContact(kUser, "U1", true, "u1@zentra.example", "U1", "PTY_0");
    tree_->AddContact(kUser, "U2", true, "u2@zentra.example", "U2", "PTY_0");
  });
  // The next sync removes the old folder before it mirrors into a new one.
  EXPECT_FALSE(FileExists(FolderPath(old)));
  EXPECT_EQ(Cards(kUser).size(), 2u);
  EXPECT_EQ(AllCards(dir_.Path()), 2u);
  // The row that marks a pending folder delete is empty once the old folder is gone.
  EXPECT_EQ(viewer_->Info().Get(kUser, kPendingFolderDeleteKey), "");
}

TEST_F(OutlookViewerTest, WithoutAHostNothingIsMirroredAndNothingFails) {
  ::unlink((dir_.Path() + "home/.config/Tavrin/registry/HKCU.ini").c_str());
  Apply(kUser, [&] { tree_->AddContact(kUser, "U1", true, "u1@zentra.example", "U1", "PTY_0"); });
  // With no host, nothing is written and yet the apply does not count as failed.
  EXPECT_FALSE(viewer_->TakeApplyFailure(kUser));
  EXPECT_EQ(viewer_->Info().Get(kUser, "U1"), "");
  // The tree still keeps the contact under its given name.
  EXPECT_EQ(tree_->FindByServerId("U1", tree_->FindAccount(kUser))->name, "U1");
}

TEST_F(OutlookViewerTest, OutlookTypeThreeSelectsThe64BitHost) {
  hosts_->SetOutlookProgram("/proc/self/exe");  // this 64-bit program stands for Outlook
  TMapiHostLink link;
  ASSERT_TRUE(link.ConnectMapiHost());
  // Type 3 goes together with the 64-bit host's socket file.
  EXPECT_EQ(GetKnownOutlookType(), 3);
  EXPECT_TRUE(FileExists(LocalServerSocketPath(kMapiHost64.classId)));
  link.Release();
  // After Release the host ends and its socket file disappears; WaitFor polls until it is gone.
  EXPECT_TRUE(WaitFor([&] { return !FileExists(LocalServerSocketPath(kMapiHost64.classId)); }));

  // Clears the known type, so the next connect looks at the program again.
  ForgetOutlookType();
  hosts_->SetOutlookProgram(dir_.Path() + "missing.exe");
  ASSERT_TRUE(link.ConnectMapiHost());
  // A missing program gives type 0 and starts the 32-bit host, not the 64-bit one.
  EXPECT_EQ(GetKnownOutlookType(), 0);
  EXPECT_TRUE(FileExists(LocalServerSocketPath(kMapiHost32.classId)));
  EXPECT_FALSE(FileExists(LocalServerSocketPath(kMapiHost64.classId)));
}

// Outlook's accounts for the helper: the profile's own accounts.json.
void WriteProfileAccounts(const std::string& testDir) {
  std::string profile = testDir + "home/.local/share/Tavrin/profile/";
  // An ASSERT in a void helper returns only from the helper, not from the test.
  ASSERT_EQ(std::system(("mkdir -p '" + profile + "'").c_str()), 0);
  // Five accounts: POP, two IMAP, ActiveSync and HTTP; the quotes in "Pop \"Work\"" come back in
  // the log line checked later.
  WriteFileText(profile + "accounts.json", R"({"accounts":[
    {"szEmailID":"pop@zentra.example","szAccountName":"Pop \"Work\"","szAccountType":"POP/SMTP",
     "szOutgoingServer":"SMTP.Zentra.Example","szIncomingServer":"pop.zentra.example","lIncomingPort":995,
     "lIncomingSSL":1,"lOutgoingPort":465,"lOutgoingSSL":1,"lOutgoingUseAuthentication":1},
    {"szEmailID":"imap@zentra.example","szAccountName":"Imap","szAccountType":"IMAP/SMTP",
     "szOutgoingServer":"smtp.zentra-mail.example","szIncomingServer":"imap.zentra-mail.example","lIncomingPort":993},
    {"szEmailID":"me@gmail.example","szAccountName":"Private","szAccountType":"IMAP/SMTP",
     "szOutgoingServer":"smtp.gmail.example","szIncomingServer":"imap.gmail.example"},
    {"szEmailID":"eas@zentra.example","szAccountName":"Eas","szAccountType":"Exchange ActiveSync",
     "szIncomingServer":"eas.zentra.example"},
    {"szEmailID":"x@zentra.example","szAccountName":"Other","szAccountType":"HTTP",
     "szOutgoingServer":"smtp.zentra.example"}]})");
}

TEST_F(OutlookViewerTest, ServiceAccountsAreMarkedAndBackedUpOnce) {
  WriteProfileAccounts(dir_.Path());
  TServiceSettings service;
  service.ActiveSyncHost = "eas.zentra.example";
  // The list is split on ";"; the gmail.example servers are in neither domain, so "Private" is
  // only taken when marked.
  service.MakerDomains = "zentra.example;zentra-mail.example";
  TAccountList accounts;
  std::string backup = dir_.Path() + "OutlookBackup.ini";
  ApplyOutlookSettings(service, accounts, backup);
  std::vector<std::string> names;
  // Name and ServiceFlag are joined as "name/flag" to compare in one go.
  for (const TAccount& a : accounts.Snapshot()) names.push_back(a.Name + "/" + std::to_string(a.ServiceFlag));
  // "Private" is skipped because its servers lie outside the domains, and "Other" (HTTP) is not
  // taken either.
  EXPECT_EQ(names, (std::vector<std::string>{"pop@zentra.example/1", "imap@zentra.example/1", "eas@zentra.example/1"}));

  TIniFile ini;
  ASSERT_EQ(ini.LoadFromFile(backup), TIniLoadResult::Loaded);
  EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"Imap", "Eas"}));  // POP accounts are not backed up
  EXPECT_EQ(ini.ReadString("Imap", "szIncomingServer", ""), "imap.zentra-mail.example");
  EXPECT_EQ(ini.ReadString("Imap", "lIncomingPort", ""), "993");
  // All seven keys are written in this order, including ones this account's JSON does not have,
  // such as lIncomingSSL.
  EXPECT_EQ(ini.ReadSection("Imap"),
            (std::vector<std::string>{"szIncomingServer", "lIncomingPort", "lIncomingSSL", "szOutgoingServer",
                                      "lOutgoingPort", "lOutgoingSSL", "lOutgoingUseAuthentication"}));
  std::string first = ReadFileText(backup);
  std::string log = ReadFileText(dir_.Path() + "Tavrin.log");
  EXPECT_NE(log.find("Set outlook account (POP): Pop \"Work\"(pop@zentra.example)"), std::string::npos);
  EXPECT_NE(log.find("Skipping non-zkmail account: Private(me@gmail.example)"), std::string::npos);
  EXPECT_NE(log.find("Set outlook account (ActiveSync): Eas(eas@zentra.example)"), std::string::npos);

  // The second run changes nothing, even when the account has moved on.
  WriteProfileAccounts(dir_.Path());
  std::string profile = dir_.Path() + "home/.local/share/Tavrin/profile/accounts.json";
  std::string moved = ReadFileText(profile);
  // 19 is the length of "\"lIncomingPort\":993", so only the port's digits change.
  moved.replace(moved.find("\"lIncomingPort\":993"), 19, "\"lIncomingPort\":143");
  WriteFileText(profile, moved);
  ApplyOutlookSettings(service, accounts, backup);
  // The backup file is unchanged byte for byte.
  EXPECT_EQ(ReadFileText(backup), first);
  // No account is added twice.
  EXPECT_EQ(accounts.Count(), 3);

  // A marked account counts as the service's wherever its server is.
  TAccountList marked;
  // Marked before the run, with flag 1.
  marked.MarkServiceAccount("me@gmail.example", 1);
  ApplyOutlookSettings(service, marked, dir_.Path() + "second.ini");
  // Four: the three found by domain plus the marked one.
  EXPECT_EQ(marked.Count(), 4);
  TIniFile second;
  second.LoadFromFile(dir_.Path() + "second.ini");
  EXPECT_TRUE(second.SectionExists("Private"));
}

TEST_F(OutlookViewerTest, TheTreesAccountCheckAsksTheHost) {
  WriteProfileAccounts(dir_.Path());
  std::vector<std::string> names;
  ASSERT_TRUE(GetOutlookAccountNames(names));
  // All five accounts are returned, whatever their type.
  EXPECT_EQ(names.size(), 5u);
  tree_->SetOutlookAccountSource(GetOutlookAccountNames);
  tree_->SetConsumerDomains({"zentra.example"});
  tree_->GetOLAccounts();
  // The check is no plain exact match: "POP@..." differs in case from the profile's address, and
  // "imap" is not a full address, yet both pass.
  EXPECT_TRUE(tree_->IsValidAccount("POP@zentra.example"));
  EXPECT_TRUE(tree_->IsValidAccount("imap"));
  EXPECT_FALSE(tree_->IsValidAccount("nobody@zentra.example"));

  // No host: no profile to check against.
  ::unlink((dir_.Path() + "home/.config/Tavrin/registry/HKCU.ini").c_str());
  EXPECT_FALSE(GetOutlookAccountNames(names));
  // The failed host start is logged under this name.
  EXPECT_NE(ReadFileText(dir_.Path() + "Tavrin.log").find("GetOLAccounts.MAPI_Initialize"), std::string::npos);
}

TEST_F(OutlookViewerTest, TheAccountCheckAtLoadKeepsEveryBookTheProfileCannotSpeakFor) {
  TContactMgr saved(dir_.Path() + "books.xml");
  for (const char* account : {"wei@zentra.example", "sales@zentra.example", "kept@zentra.example"}) {
    // Three accounts, each with one personal contact, are saved to books.xml.
    saved.AddAccount(account);
    saved.AddContact(account, "P1", false, "p@x.example", "P", kPersonalFolderId);
  }
  ASSERT_TRUE(saved.SaveContacts());
  std::string tb = dir_.Path() + "home/.thunderbird/";
  struct TCase {
    const char* name;
    std::string prefs;  // empty: no Thunderbird profile at all
    // Accounts reported by the held source; kept lists the account names expected under the root
    // after loading, in order.
    std::vector<std::string> held;
    std::vector<std::string> kept;
  } cases[] = {
      // Nothing the host can read: every book stays.
      {"empty profile", "", {}, {"wei@zentra.example", "sales@zentra.example", "kept@zentra.example"}},
      // The second address of one account counts as an account.
      {"second identity",
       "user_pref(\"mail.accountmanager.accounts\", \"account1\");\n"
       "user_pref(\"mail.account.account1.server\", \"server1\");\n"
       "user_pref(\"mail.account.account1.identities\", \"id1,id2\");\n"
       "user_pref(\"mail.identity.id1.useremail\", \"wei@zentra.example\");\n"
       "user_pref(\"mail.identity.id2.useremail\", \"sales@zentra.example\");\n"
       "user_pref(\"mail.server.server1.hostname\", \"imap.zentra.example\");\n"
       "user_pref(\"mail.server.server1.type\", \"imap\");\n",
       {}, {"wei@zentra.example", "sales@zentra.example"}},
      {"account only in the tray's passwords",
       "user_pref(\"mail.accountmanager.accounts\", \"account1\");\n"
       "user_pref(\"mail.account.account1.server\", \"server1\");\n"
       "user_pref(\"mail.account.account1.identities\", \"id1\");\n"
       "user_pref(\"mail.identity.id1.useremail\", \"wei@zentra.example\");\n"
       "user_pref(\"mail.server.server1.hostname\", \"imap.zentra.example\");\n"
       "user_pref(\"mail.server.server1.type\", \"imap\");\n",
       {"kept@zentra.example"}, {"wei@zentra.example", "kept@zentra.example"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with no profile from the case before.
    std::filesystem::remove_all(tb);
    if (!c.prefs.empty()) {
      std::filesystem::create_directories(tb + "p.default");
      WriteFileText(tb + "profiles.ini", "[Profile0]\nName=default\nIsRelative=1\nPath=p.default\n");
      WriteFileText(tb + "p.default/prefs.js", c.prefs);
    }
    // A new tree for each case loads books.xml as saved above.
    TContactMgr tree(dir_.Path() + "books.xml");
    tree.SetReadOnly(true);
    tree.SetOutlookAccountSource(GetOutlookAccountNames);
    // Captured by reference, so each case's tree reports only that case's held accounts.
    tree.SetHeldAccountSource([&c] { return c.held; });
    ASSERT_TRUE(tree.LoadContacts());
    std::vector<std::string> kept;
    // The root's children are the account books left after the load's account check.
    for (TContactRec* acc : tree.GetRoot()->Children()) kept.push_back(acc->name);
    EXPECT_EQ(kept, c.kept);
  }
}

}  // namespace
