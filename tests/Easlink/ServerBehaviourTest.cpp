// The library against zentra-sim switched to behave as real ActiveSync
// servers do: items in the priming answer, provisioning, empty answers, busy
// and moved-mailbox answers, expired sync keys. Every case syncs the company
// book from scratch and must end with each item exactly once.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "ActiveSyncProtocol.h"
#include "ActiveSyncStatus.h"
#include "EaslinkTestSupport.h"
#include "TlsSession.h"
#include "support/SimProcess.h"
#include "support/TestSupport.h"

namespace {

// What one SyncCollection call on the company book leaves for the checks: the key to continue
// with, the server ids of the commands in arrival order, and the error list; a command that is not
// an add still takes a slot as "(not an add)", so counts stay comparable.
struct TSyncRun {
  std::string key;
  std::vector<std::string> ids;  // server ids of the add commands, in order
  TRefPtr<IASVariantList> errors;
};

// The recorded requests of one device, in arrival order.
std::vector<std::string> RecordsOf(const std::string& stateDir, const std::string& deviceId) {
  std::vector<std::string> files;
  // The error_code overload keeps a missing requests directory from throwing; the loop then sees
  // no entries and an empty vector comes back.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(stateDir + "/requests", ec))
    files.push_back(entry.path().string());
  // Directory iteration order is unspecified, so arrival order here rests on the file names
  // sorting in the order the requests were written.
  std::sort(files.begin(), files.end());
  std::vector<std::string> records;
  for (const std::string& file : files) {
    std::string text = ReadFileText(file);
    // The id has to sit alone on its line between two newlines, so a record of "dev10" is not
    // taken for "dev1".
    if (text.find("\nDeviceId: " + deviceId + "\n") != std::string::npos) records.push_back(text);
  }
  return records;
}

class ServerBehaviourTest : public ::testing::Test {
 protected:
  // Each test starts its own sim with 120 colleagues, trusts that sim's CA, and primes the company
  // book once with no switches set; the sorted ids of that run are the list every later case must
  // reproduce.
  void SetUp() override {
    if (!FileExists(SimProgram())) GTEST_SKIP() << "zentra-sim is not built";
    ASSERT_TRUE(sim_.Start(dir_.Path() + "sim", {"--directory-size", "120"})) << sim_.Output();
    SetTlsExtraCaFile(sim_.CaFile());
    // The reference: what a plain server sends a new device.
    auto account = Account("reference");
    company_ = CompanyId(account.get());
    ASSERT_FALSE(company_.empty());
    TSyncRun reference = Sync(account.get(), "0");
    ASSERT_EQ(Count(reference.errors.get()), 0);
    reference_ = reference.ids;
    std::sort(reference_.begin(), reference_.end());
    ASSERT_GT(reference_.size(), 120u);  // colleagues and their departments
  }
  void TearDown() override { SetTlsExtraCaFile(""); }

  // A fresh account object per call, so a policy key or server url stored by one sync cannot carry
  // into the next case; the device id is what RecordsOf filters on.
  TRefPtr<TASAccountInfo> Account(const std::string& deviceId) {
    TRefPtr<TASAccountInfo> a(new TASAccountInfo());
    a->fServerUrl = sim_.ActiveSyncHost();
    a->fUseSSL = 1;
    a->fUsername = "demo@zentra.example";
    a->fPassword = "demo";
    a->fDeviceId = deviceId;
    return a;
  }

  // Returns the server id of the first collection whose type is 14, or an empty string when there
  // is none; entries that are not collection infos, such as errors, are skipped. This folder
  // request is also the device's first command, so provisioning is triggered here in the
  // provisioning cases.
  std::string CompanyId(IASAccountInfo* account) {
    TRefPtr<IASVariantList> folders;
    protocol_->GetCollectionInfo(account, folders.Receive());
    for (int i = 0; i < Count(folders.get()); ++i) {
      auto info = Item<IASCollectionInfo>(folders.get(), i);
      int32_t type = 0;
      std::string id;
      if (!info) continue;
      info->get_CollectionType(&type);
      info->get_ServerId(&id);
      if (type == 14) return id;
    }
    return "";
  }

  // Only add commands yield real ids; the responses list is received and then dropped.
  TSyncRun Sync(IASAccountInfo* account, const std::string& key) {
    TSyncRun run;
    TRefPtr<IASVariantList> changes, responses;
    protocol_->SyncCollection(account, company_, key, nullptr, &run.key, changes.Receive(), responses.Receive(),
                              run.errors.Receive());
    for (int i = 0; i < Count(changes.get()); ++i) {
      auto add = Item<IASRespAddCmd>(changes.get(), i);
      std::string id;
      if (add) add->get_ServerId(&id);
      run.ids.push_back(add ? id : "(not an add)");
    }
    return run;
  }

  // Builds failure text such as " (2,8)" for one error of type 2 with status 8; every entry must
  // be an error info, since e is used without a null check.
  std::string ErrorsText(IASVariantList* errors) {
    std::string text;
    for (int i = 0; i < Count(errors); ++i) {
      auto e = Item<IASErrorInfo>(errors, i);
      int32_t type = 0, status = 0;
      e->get_ErrorType(&type);
      e->get_Status(&status);
      text += " (" + std::to_string(type) + "," + std::to_string(status) + ")";
    }
    return text;
  }

  TTestDir dir_;
  TSimProcess sim_;
  // One protocol object serves every sync and folder request of a test, across all of its cases.
  TRefPtr<TActiveSyncProtocol> protocol_{new TActiveSyncProtocol()};
  std::string company_;
  std::vector<std::string> reference_;
};

TEST_F(ServerBehaviourTest, FirstSyncBringsEveryItemExactlyOnce) {
  struct Case {
    const char* name;
    const char* switches;
    bool provisions;  // the device ends with a policy key
    bool moves;       // the account ends on "localhost"
  } cases[] = {
      {"items in the priming answer when asked for changes", "prime-items=1", false, false},
      {"items in the priming answer whatever the request", "prime-items=2", false, false},
      {"provisioning asked by HTTP 449", "provision=1", true, false},
      {"provisioning asked by Status 142", "provision=2", true, false},
      {"an empty answer when nothing changed", "empty-answers=1", false, false},
      {"busy answers with Retry-After", "unavailable=2\nretry-after=0", false, false},
      {"a moved mailbox", "moved=1", false, true},
  };
  int n = 0;
  // Each case runs as a new device dev1, dev2, …, so neither the sim's per-device state nor the
  // recorded requests of one case mix with another's.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string device = "dev" + std::to_string(++n);
    sim_.SetSwitches(c.switches);
    auto account = Account(device);
    // Also checks that the switches do not change which folder is found as the company book.
    ASSERT_EQ(CompanyId(account.get()), company_);
    TSyncRun first = Sync(account.get(), "0");
    EXPECT_EQ(Count(first.errors.get()), 0) << ErrorsText(first.errors.get());
    std::vector<std::string> ids = first.ids;
    std::sort(ids.begin(), ids.end());
    // Sorting both sides lets the order differ, while a duplicated or missing id still fails the
    // comparison.
    EXPECT_EQ(ids, reference_);
    // Nothing changed since: no command, no error, a key to go on with.
    TSyncRun second = Sync(account.get(), first.key);
    EXPECT_EQ(Count(second.errors.get()), 0) << ErrorsText(second.errors.get());
    EXPECT_TRUE(second.ids.empty());
    EXPECT_FALSE(second.key.empty());

    std::vector<std::string> records = RecordsOf(sim_.StateDir(), device);
    ASSERT_FALSE(records.empty());
    for (const std::string& r : records) {
      // The priming request asks for the key only.
      if (r.find("<SyncKey>0</SyncKey>") != std::string::npos && r.find("Command: Sync\n") == 0) {
        EXPECT_EQ(r.find("GetChanges"), std::string::npos) << r;
      }
    }
    std::string policyKey, server;
    account->get_PolicyKey(&policyKey);
    account->get_ServerUrl(&server);
    // The key must be set exactly when the case provisions and stay empty otherwise.
    EXPECT_EQ(!policyKey.empty(), c.provisions) << policyKey;
    if (c.provisions) {
      // Once provisioned, every request carries the key.
      EXPECT_NE(records.back().find("X-MS-PolicyKey: " + policyKey + "\n"), std::string::npos) << records.back();
      // The device's earliest record must be the FolderSync from CompanyId, meaning it sent a
      // normal command first and provisioned only when answered.
      EXPECT_NE(records.front().find("Command: FolderSync\n"), std::string::npos);
    }
    // In the moved case the account's server url must have been rewritten, e.g. to
    // "localhost:8443" for sim port 8443; in every other case it stays the sim's host.
    EXPECT_EQ(server, c.moves ? "localhost:" + std::to_string(sim_.ActiveSyncPort()) : sim_.ActiveSyncHost());
  }
}

// With provision=2 in force, CompanyId provisions the first account; a second account with the
// same device id and a made-up key "999" must then get a new key during its sync, one that differs
// from both "999" and the first key.
TEST_F(ServerBehaviourTest, AStalePolicyKeyIsReplacedByProvisioningAgain) {
  sim_.SetSwitches("provision=2");
  auto account = Account("stale");
  ASSERT_EQ(CompanyId(account.get()), company_);
  std::string firstKey;
  account->get_PolicyKey(&firstKey);
  ASSERT_FALSE(firstKey.empty());
  // Another run of the program with a key the server no longer has in force.
  auto later = Account("stale");
  later->fPolicyKey = "999";
  TSyncRun run = Sync(later.get(), "0");
  EXPECT_EQ(Count(run.errors.get()), 0) << ErrorsText(run.errors.get());
  // Only the number of ids is compared with the reference, not the ids themselves.
  EXPECT_EQ(run.ids.size(), reference_.size());
  std::string secondKey;
  later->get_PolicyKey(&secondKey);
  EXPECT_FALSE(secondKey.empty());
  EXPECT_NE(secondKey, "999");
  EXPECT_NE(secondKey, firstKey);
}

// Each switch keeps the server answering in a way the library gives up on; the result must be
// exactly one error of the listed type and status, no adds, and no expired-key classification.
TEST_F(ServerBehaviourTest, AnswersThatAreNotFollowedStayErrors) {
  struct Case {
    const char* name;
    const char* switches;
    int32_t type, status;
  } cases[] = {
      {"a mailbox that moves for ever", "moved=2", aseSyncError, kHttpMailboxMoved},
      {"a server busy longer than the retries", "unavailable=9\nretry-after=0", aseSyncError, kHttpServiceUnavailable},
      {"a server error", "http-status=500", aseSyncError, 500},
      {"a folder the server cannot find", "collection-status=8", aseCollectionError, 8},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim_.SetSwitches(c.switches);
    auto account = Account("failing" + std::to_string(++n));
    TSyncRun run = Sync(account.get(), "0");
    ASSERT_EQ(Count(run.errors.get()), 1) << ErrorsText(run.errors.get());
    auto error = Item<IASErrorInfo>(run.errors.get(), 0);
    int32_t type = 0, status = 0;
    error->get_ErrorType(&type);
    error->get_Status(&status);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(status, c.status);
    EXPECT_FALSE(IsSyncKeyExpired(error.get()));
    EXPECT_TRUE(run.ids.empty());
  }
}

TEST_F(ServerBehaviourTest, UnknownSyncKeysAreReportedRecognisably) {
  // A key the server forgot (collection Status 3) and a top-level Status 3.
  struct Case {
    const char* name;
    const char* switches;
    int32_t type;
  } cases[] = {
      {"the server forgot every key", "expire-keys=1", aseCollectionError},
      {"a top-level Status 3", "sync-status=3\ncommands=Sync", aseSyncError},
  };
  int n = 0;
  // Every case first gets a valid key with no switches set, then sets its switch so that key is
  // refused on the next sync.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim_.SetSwitches("");
    auto account = Account("expiring" + std::to_string(++n));
    TSyncRun first = Sync(account.get(), "0");
    ASSERT_EQ(Count(first.errors.get()), 0);
    sim_.SetSwitches(c.switches);
    TSyncRun stale = Sync(account.get(), first.key);
    ASSERT_EQ(Count(stale.errors.get()), 1) << ErrorsText(stale.errors.get());
    auto error = Item<IASErrorInfo>(stale.errors.get(), 0);
    int32_t type = 0, status = 0;
    error->get_ErrorType(&type);
    error->get_Status(&status);
    EXPECT_EQ(type, c.type);
    // Both cases must report the invalid-key status and be classed as expired; only the error type
    // tells a collection-level refusal from a top-level one.
    EXPECT_EQ(status, kASSyncStatusInvalidSyncKey);
    EXPECT_TRUE(IsSyncKeyExpired(error.get()));
    EXPECT_TRUE(stale.ids.empty());
    // Priming again brings the whole book once more.
    sim_.SetSwitches("");
    TSyncRun again = Sync(account.get(), "0");
    EXPECT_EQ(Count(again.errors.get()), 0) << ErrorsText(again.errors.get());
    EXPECT_EQ(again.ids.size(), reference_.size());
  }

  // FolderSync Status 9.
  sim_.SetSwitches("sync-status=9\ncommands=FolderSync");
  TRefPtr<IASVariantList> folders;
  // GetCollectionInfo reports its failure inside the folder list itself, so a single error entry
  // is expected there.
  protocol_->GetCollectionInfo(Account("folders").get(), folders.Receive());
  ASSERT_EQ(Count(folders.get()), 1);
  auto error = Item<IASErrorInfo>(folders.get(), 0);
  ASSERT_TRUE(error);
  int32_t type = 0, status = 0;
  error->get_ErrorType(&type);
  error->get_Status(&status);
  EXPECT_EQ(type, aseSyncError);
  EXPECT_EQ(status, kASFolderSyncStatusInvalidSyncKey);
  EXPECT_TRUE(IsSyncKeyExpired(error.get()));
}

}  // namespace
