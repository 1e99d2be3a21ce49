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
#include "support/TestSupport.h"

namespace {

class TSimProcess {
 public:
  TSimProcess(const std::string& stateDir, const std::vector<std::string>& extra) {
    std::string exe = BinDir() + "/zentra-sim";
    if (!FileExists(exe)) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      std::vector<std::string> args = {exe, "--state", stateDir};
      args.insert(args.end(), extra.begin(), extra.end());
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::execv(exe.c_str(), argv.data());
      ::_exit(127);
    }
  }
  ~TSimProcess() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  TSimProcess(const TSimProcess&) = delete;
  TSimProcess& operator=(const TSimProcess&) = delete;
  bool Started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

class SimIntegrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state_ = dir_.Path() + "sim";
    sim_ = std::make_unique<TSimProcess>(state_, std::vector<std::string>{"--directory-size", "260"});
    if (!sim_->Started()) GTEST_SKIP() << "zentra-sim is not built";
    ASSERT_TRUE(WaitFor([&] { return FileExists(state_ + "/endpoints.ini"); }, std::chrono::seconds(30)));
    TIniFile ini;
    ini.LoadFromFile(state_ + "/endpoints.ini");
    host_ = ini.ReadString("Service", "ActiveSyncHost", "");
    SetTlsExtraCaFile(ini.ReadString("Service", "CaFile", ""));
    ASSERT_FALSE(host_.empty());
  }
  void TearDown() override { SetTlsExtraCaFile(""); }

  TRefPtr<TASAccountInfo> Account(const std::string& password = "demo") {
    TRefPtr<TASAccountInfo> a(new TASAccountInfo());
    a->fServerUrl = host_;
    a->fUseSSL = 1;
    a->fUsername = "demo@zentra.example";
    a->fPassword = password;
    return a;
  }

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
  std::unique_ptr<TSimProcess> sim_;
};

TEST_F(SimIntegrationTest, FoldersAndCompanyBookSyncOverHttps) {
  TRefPtr<TActiveSyncProtocol> protocol(new TActiveSyncProtocol());
  TRefPtr<IASVariantList> folders;
  ASSERT_EQ(protocol->GetCollectionInfo(Account().get(), folders.Receive()), S_OK);
  ASSERT_GT(Count(folders.get()), 0);
  std::string company = CollectionOfType(folders.get(), 14);
  ASSERT_FALSE(company.empty());
  ASSERT_FALSE(CollectionOfType(folders.get(), 9).empty());

  std::string key;
  TRefPtr<IASVariantList> changes, responses, errors;
  ASSERT_EQ(protocol->SyncCollection(Account().get(), company, "0", nullptr, &key, changes.Receive(),
                                     responses.Receive(), errors.Receive()),
            S_OK);
  EXPECT_EQ(Count(errors.get()), 0);
  EXPECT_FALSE(key.empty());
  EXPECT_NE(key, "0");
  // 260 colleagues and their departments arrive over several windows of 100.
  EXPECT_GE(Count(changes.get()), 260);
  int contacts = 0;
  for (int i = 0; i < Count(changes.get()); ++i) {
    TRefPtr<IASVariant> item;
    changes->GetAt(i, item.Receive());
    auto add = item.As<IASRespAddCmd>();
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
    if (id.rfind("PTY_", 0) != 0) ++contacts;
  }
  EXPECT_EQ(contacts, 260);

  // Nothing changed since: the stored key brings no commands.
  std::string next;
  ASSERT_EQ(protocol->SyncCollection(Account().get(), company, key, nullptr, &next, changes.Receive(),
                                     responses.Receive(), errors.Receive()),
            S_OK);
  EXPECT_EQ(Count(errors.get()), 0);
  EXPECT_EQ(Count(changes.get()), 0);
}

TEST_F(SimIntegrationTest, WrongPasswordIsReportedAs401) {
  TRefPtr<TActiveSyncProtocol> protocol(new TActiveSyncProtocol());
  TRefPtr<IASVariantList> folders;
  ASSERT_EQ(protocol->GetCollectionInfo(Account("wrong").get(), folders.Receive()), S_OK);
  ASSERT_EQ(Count(folders.get()), 1);
  TRefPtr<IASVariant> item;
  folders->GetAt(0, item.Receive());
  int32_t status = 0;
  item.As<IASErrorInfo>()->get_Status(&status);
  EXPECT_EQ(status, 401);

  std::string key;
  TRefPtr<IASVariantList> changes, responses, errors;
  protocol->SyncCollection(Account("wrong").get(), "anything", "0", nullptr, &key, changes.Receive(),
                           responses.Receive(), errors.Receive());
  ASSERT_EQ(Count(errors.get()), 1);
  errors->GetAt(0, item.Receive());
  item.As<IASErrorInfo>()->get_Status(&status);
  EXPECT_EQ(status, 401);
}

}  // namespace
