// The library against zentra-sim's ActiveSync host over verified HTTPS: the
// folder list, a first sync with paging, an incremental sync and a refused
// password, as the tray program's sync engine runs them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include "ActiveSyncProtocol.h"
#include "EaslinkTestSupport.h"
#include "IniFile.h"
#include "TlsSession.h"
#include "support/SimProcess.h"
#include "support/TestSupport.h"

namespace {

// Runs against a sim with 260 colleagues; the host is kept so each Account built points at this
// sim.
class SimIntegrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state_ = dir_.Path() + "sim";
    if (!FileExists(SimProgram())) GTEST_SKIP() << "zentra-sim is not built";
    ASSERT_TRUE(sim_.Start(state_, {"--directory-size", "260"})) << sim_.Output();
    host_ = sim_.ActiveSyncHost();
    SetTlsExtraCaFile(sim_.CaFile());
  }
  void TearDown() override { SetTlsExtraCaFile(""); }

  // No device id is set, unlike in the server behaviour tests.
  TRefPtr<TASAccountInfo> Account(const std::string& password = "demo") {
    TRefPtr<TASAccountInfo> a(new TASAccountInfo());
    a->fServerUrl = host_;
    a->fUseSSL = 1;
    a->fUsername = "demo@zentra.example";
    a->fPassword = password;
    return a;
  }

  // Returns the server id of the first collection of the given type, or an empty string; entries
  // that are not collection infos are skipped.
  std::string CollectionOfType(IASVariantList* folders, int type) {
    for (int i = 0; i < Count(folders); ++i) {
      TRefPtr<IASVariant> item;
      folders->GetAt(i, item.Receive());
      auto info = item.As<IASCollectionInfo>();
      int32_t t = 0;
      std::string id;
      if (!info) continue;
      info->get_CollectionType(&t);
      info->get_ServerId(&id);
      if (t == type) return id;
    }
    return "";
  }

  TTestDir dir_;
  std::string state_, host_;
  TSimProcess sim_;
};

TEST_F(SimIntegrationTest, FoldersAndCompanyBookSyncOverHttps) {
  TRefPtr<TActiveSyncProtocol> protocol(new TActiveSyncProtocol());
  TRefPtr<IASVariantList> folders;
  ASSERT_EQ(protocol->GetCollectionInfo(Account().get(), folders.Receive()), S_OK);
  ASSERT_GT(Count(folders.get()), 0);
  std::string company = CollectionOfType(folders.get(), 14);
  ASSERT_FALSE(company.empty());
  // Besides the type-14 folder used as the company book, a type-9 folder must also be listed.
  ASSERT_FALSE(CollectionOfType(folders.get(), 9).empty());

  std::string key;
  TRefPtr<IASVariantList> changes, responses, errors;
  ASSERT_EQ(protocol->SyncCollection(Account().get(), company, "0", nullptr, &key, changes.Receive(),
                                     responses.Receive(), errors.Receive()),
            S_OK);
  EXPECT_EQ(Count(errors.get()), 0);
  EXPECT_FALSE(key.empty());
  // The answer must carry a key of its own, not the priming key "0" sent with the request.
  EXPECT_NE(key, "0");
  // 260 colleagues and their departments arrive over several windows of 100.
  EXPECT_GE(Count(changes.get()), 260);
  int contacts = 0;
  for (int i = 0; i < Count(changes.get()); ++i) {
    TRefPtr<IASVariant> item;
    changes->GetAt(i, item.Receive());
    auto add = item.As<IASRespAddCmd>();
    // Every change must be an add holding contact data with a last name; the ASSERTs stop at the
    // first entry that is not.
    ASSERT_TRUE(add);
    TRefPtr<IASApplicationData> data;
    add->get_ApplicationData(data.Receive());
    ASSERT_TRUE(data);
    TRefPtr<IASContact> contact;
    data->get_Contact(contact.Receive());
    ASSERT_TRUE(contact);
    std::string name;
    contact->get_LastName(&name);
    EXPECT_FALSE(name.empty());
    std::string id;
    add->get_ServerId(&id);
    // Ids that begin with "PTY_" are left out of the count, which must then be exactly the 260
    // colleagues.
    if (id.rfind("PTY_", 0) != 0) ++contacts;
  }
  EXPECT_EQ(contacts, 260);

  // Nothing changed since: the stored key brings no commands.
  std::string next;
  // The same list holders are reused for the incremental sync; the key returned in next is not
  // checked.
  ASSERT_EQ(protocol->SyncCollection(Account().get(), company, key, nullptr, &next, changes.Receive(),
                                     responses.Receive(), errors.Receive()),
            S_OK);
  EXPECT_EQ(Count(errors.get()), 0);
  EXPECT_EQ(Count(changes.get()), 0);
}

TEST_F(SimIntegrationTest, WrongPasswordIsReportedAs401) {
  TRefPtr<TActiveSyncProtocol> protocol(new TActiveSyncProtocol());
  TRefPtr<IASVariantList> folders;
  // A refused password still gives S_OK; the 401 comes back as the only entry of the folder list.
  ASSERT_EQ(protocol->GetCollectionInfo(Account("wrong").get(), folders.Receive()), S_OK);
  ASSERT_EQ(Count(folders.get()), 1);
  TRefPtr<IASVariant> item;
  folders->GetAt(0, item.Receive());
  int32_t status = 0;
  item.As<IASErrorInfo>()->get_Status(&status);
  EXPECT_EQ(status, 401);

  std::string key;
  TRefPtr<IASVariantList> changes, responses, errors;
  // The collection id is arbitrary, yet the single error must still carry 401.
  protocol->SyncCollection(Account("wrong").get(), "anything", "0", nullptr, &key, changes.Receive(),
                           responses.Receive(), errors.Receive());
  ASSERT_EQ(Count(errors.get()), 1);
  errors->GetAt(0, item.Receive());
  item.As<IASErrorInfo>()->get_Status(&status);
  EXPECT_EQ(status, 401);
}

}  // namespace
