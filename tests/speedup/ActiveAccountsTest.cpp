// The process-wide active-accounts list: its life with the speed-up servers,
// reading while bridges add, and the log-ins that put accounts on it
// through the bridges against zentra-sim.
#include <json/json.h>

#include <algorithm>
#include <thread>

#include "AcceleratingServers.h"
#include "ActiveAccounts.h"
#include "BridgeParsers.h"
#include "SmtpCommands.h"
#include "MainThread.h"
#include "SpeedupFixture.h"
#include "StringUtils.h"
#include "ThreadSystem.h"
#include "TlsSession.h"

namespace {

std::vector<std::string> Accounts() {
  std::vector<std::string> accounts;
  ReadActiveAccounts(accounts);
  return accounts;
}

TEST(ActiveAccountsTest, TheListExistsFromCreateToDropAndReadsAreConsistentWhileNamesAreAdded) {
  DropActiveAccounts();
  std::vector<std::string> accounts{"stale"};
  EXPECT_FALSE(ReadActiveAccounts(accounts));
  EXPECT_TRUE(accounts.empty());
  EXPECT_FALSE(AddActiveAccount("nobody@zentra.example"));

  CreateActiveAccounts();
  EXPECT_TRUE(ReadActiveAccounts(accounts));
  EXPECT_TRUE(accounts.empty());
  EXPECT_FALSE(AddActiveAccount(""));

  // Four writers add 200 names each (every name twice), while the reader
  // keeps reading: every read is a prefix of the final list.
  constexpr int kWriters = 4, kNames = 200;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w)
    writers.emplace_back([w] {
      for (int i = 0; i < kNames; ++i) {
        std::string name = Format("w%d-%d@zentra.example", w, i);
        AddActiveAccount(name);
        AddActiveAccount(name);
      }
    });
  std::vector<std::vector<std::string>> reads;
  for (int r = 0; r < 200; ++r) {
    ASSERT_TRUE(ReadActiveAccounts(accounts));
    reads.push_back(accounts);
  }
  for (std::thread& t : writers) t.join();
  std::vector<std::string> all = Accounts();
  ASSERT_EQ(all.size(), static_cast<size_t>(kWriters * kNames));
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
  std::vector<std::string> final = Accounts();
  for (const auto& read : reads) {
    ASSERT_LE(read.size(), final.size());
    EXPECT_TRUE(std::equal(read.begin(), read.end(), final.begin()));
  }

  // A bridge holding the list when it is dropped adds to a list nobody shows.
  TRefPtr<IThreadStringList> held = GetActiveAccounts();
  DropActiveAccounts();
  EXPECT_TRUE(held->Add("late@zentra.example"));
  EXPECT_FALSE(ReadActiveAccounts(accounts));
  EXPECT_FALSE(GetActiveAccounts());
  // A new list starts empty.
  CreateActiveAccounts();
  EXPECT_EQ(Accounts(), std::vector<std::string>{});
  DropActiveAccounts();
}

TEST(ActiveAccountsTest, SmtpAuthUserNameTable) {
  struct TCase {
    std::string argument;
    std::vector<std::string> answers;
    std::string user;
  } cases[] = {
      // PLAIN: authorisation id, user, password; on the AUTH line or after 334.
      {"PLAIN AGRlbW9AemVudHJhLmV4YW1wbGUAZGVtbw==", {}, "demo@zentra.example"},
      {"plain", {"AGRlbW9AemVudHJhLmV4YW1wbGUAZGVtbw=="}, "demo@zentra.example"},
      {"PLAIN =", {"YWRtaW4AZGVtbwBwdw=="}, "demo"},  // "admin\0demo\0pw"
      {"PLAIN ZGVtbw==", {}, ""},                    // no NULs
      // LOGIN: the first answer, or the initial response.
      {"LOGIN", {"ZGVtb0B6ZW50cmEuZXhhbXBsZQ==", "ZGVtbw=="}, "demo@zentra.example"},
      {"LOGIN ZGVtbw==", {"c2VjcmV0"}, "demo"},
      {"LOGIN", {"*"}, ""},  // cancelled
      {"LOGIN", {"not base64!"}, ""},
      {"LOGIN", {}, ""},
      // CRAM-MD5: the user before the digest.
      {"CRAM-MD5", {"ZGVtbyAzYzk5YmE3ZmFjYjQ5NTNkYTg3MWVkOWVlYjk4YzY2Mg=="}, "demo"},
      {"CRAM-MD5", {"bm9zcGFjZQ=="}, ""},
      {"XOAUTH2 dXNlcj1kZW1v", {}, ""},
  };
  for (const TCase& c : cases) EXPECT_EQ(SmtpAuthUserName(c.argument, c.answers), c.user) << c.argument;
}

// zentra-sim with two accounts, so that each protocol's log-in shows.
bool StartSimWithTwoAccounts(TSimPeer& sim, const std::string& dir) {
  Json::Value root;
  for (const char* name : {"demo", "mail"}) {
    Json::Value account;
    account["address"] = std::string(name) + "@zentra.example";
    account["password"] = std::string(name) + "-secret";
    account["companyBook"] = false;
    account["mailbox"] = Json::Value(Json::arrayValue);
    root["accounts"].append(account);
  }
  Json::StreamWriterBuilder builder;
  WriteFileText(dir + "two.json", Json::writeString(builder, root));
  if (!sim.Start(dir + "sim", {"--data", dir + "two.json"})) return false;
  SetTlsExtraCaFile(sim.CaFile());
  return true;
}

}  // namespace

TEST_F(TSpeedupTest, AcceptedLogInsThroughTheBridgesListTheirAccountsWhileTheServersExist) {
  TThreadSystemScope threads;
  ASSERT_TRUE(StartSimWithTwoAccounts(sim_, dir_.Path()));
  int pop3Local = FreeLoopbackPort(), smtpLocal = FreeLoopbackPort();
  UseSimForBothServers(pop3Local, smtpLocal);
  DropActiveAccounts();
  {
    TAcceleratingServers servers(store_.get());
    int started = 0;
    servers.OnServersStarted = [&] { ++started; };
    std::vector<std::string> accounts{"stale"};
    EXPECT_TRUE(ReadActiveAccounts(accounts));  // created with the servers, empty
    EXPECT_TRUE(accounts.empty());
    servers.StartServers();
    ASSERT_TRUE(threads.Main()->RunUntil([&] { return started > 0; }, std::chrono::seconds(20)));

    // Refused log-ins list nothing.
    {
      TRawClient pop3;
      ASSERT_TRUE(pop3.Connect(pop3Local));
      pop3.Line();
      pop3.SendLine("USER demo@zentra.example");
      pop3.Line();
      pop3.SendLine("PASS wrong");
      EXPECT_EQ(pop3.Line().substr(0, 4), "-ERR");
      EXPECT_EQ(pop3.Rest(), "");
      TRawClient smtp;
      ASSERT_TRUE(smtp.Connect(smtpLocal));
      smtp.Line();
      smtp.SendLine("AUTH PLAIN AG1haWxAemVudHJhLmV4YW1wbGUAd3Jvbmc=");  // mail@zentra.example / wrong
      EXPECT_EQ(smtp.Line().substr(0, 4), "535 ");
      // A refused log-in leaves the session open for another try.
      smtp.SendLine("QUIT");
      EXPECT_EQ(smtp.Line().substr(0, 4), "221 ");
      EXPECT_EQ(smtp.Rest(), "");
    }
    EXPECT_TRUE(Accounts().empty());

    // POP3: the user name of an accepted USER/PASS.
    TRawClient pop3;
    ASSERT_TRUE(pop3.Connect(pop3Local));
    pop3.Line();
    pop3.SendLine("USER demo@zentra.example");
    pop3.Line();
    pop3.SendLine("PASS demo-secret");
    EXPECT_EQ(pop3.Line().substr(0, 3), "+OK");
    EXPECT_TRUE(WaitFor([] { return Accounts() == std::vector<std::string>{"demo@zentra.example"}; }));

    // ESMTP: the user of an accepted AUTH LOGIN, after the POP3 one.
    TRawClient smtp;
    ASSERT_TRUE(smtp.Connect(smtpLocal));
    smtp.Line();
    smtp.SendLine("AUTH LOGIN");
    smtp.Line();
    smtp.SendLine("bWFpbEB6ZW50cmEuZXhhbXBsZQ==");  // mail@zentra.example
    smtp.Line();
    smtp.SendLine("bWFpbC1zZWNyZXQ=");  // mail-secret
    EXPECT_EQ(smtp.Line().substr(0, 4), "235 ");
    std::vector<std::string> both = {"demo@zentra.example", "mail@zentra.example"};
    EXPECT_TRUE(WaitFor([&] { return Accounts() == both; }));

    // The same account again (the other protocol, a new session): no repeat.
    TRawClient again;
    ASSERT_TRUE(again.Connect(smtpLocal));
    again.Line();
    again.SendLine("AUTH PLAIN AGRlbW9AemVudHJhLmV4YW1wbGUAZGVtby1zZWNyZXQ=");  // demo / demo-secret
    EXPECT_EQ(again.Line().substr(0, 4), "235 ");
    again.SendLine("QUIT");
    again.Line();
    pop3.SendLine("QUIT");
    pop3.Line();
    smtp.SendLine("QUIT");
    smtp.Line();
    EXPECT_TRUE(WaitFor([&] {
      return !servers.Pop3Server()->HasClients() && !servers.EsmtpServer()->HasClients();
    }));
    EXPECT_EQ(Accounts(), both);
  }
  // Freed with the servers.
  std::vector<std::string> accounts;
  EXPECT_FALSE(ReadActiveAccounts(accounts));
  EXPECT_FALSE(GetActiveAccounts());
}
