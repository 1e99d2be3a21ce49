/*
 * Tests the settings store kept in an INI file. A fresh start writes every key with its default,
 * and values that are out of range or unparsable fall back to defaults. Passwords are stored
 * scrambled with keys taken from the settings. Every write keeps keys the store does not use and
 * changes another writer made meanwhile. Counters are 64-bit, and threads and a second process
 * adding to them lose nothing; the change handler runs outside the store's lock. The fixture
 * resets the account list, consumer domain and scramble key after each test because the whole
 * process shares them.
 */
#include "StorageManager.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "AccountThreadList.h"
#include "Encrypt.h"
#include "TavrinPath.h"
#include "support/TestSupport.h"

namespace {

// The load result is ignored, so callers see whatever was read and their read calls fall back to
// the defaults they pass.
TIniFile ReadIni(const std::string& path) {
  TIniFile ini;
  ini.LoadFromFile(path, TIniBadFilePolicy::LeaveInPlace);
  return ini;
}

// Each test gets its own data folder; the process-wide account list and
// scrambling key go back to their defaults afterwards.
class StorageManagerTest : public ::testing::Test {
 protected:
  // Accounts are cleared first, then the consumer domain is taken from default TServiceSettings,
  // and the empty argument returns the scramble key to its default.
  void TearDown() override {
    GetAccountList().ClearAccounts();
    GetAccountList().SetConsumerDomain(FirstConsumerDomain(TServiceSettings()));
    SetDefaultScrambleKey("");
  }
  std::string Ini() const { return GetIniFileName(); }

  TTestDir dir_;
};

// Opening and closing a store with no file present writes the full default set. The Proxy section
// then holds only SettingType=1 and the Service section 11 keys, so adding or dropping a default
// changes these counts.
TEST_F(StorageManagerTest, FreshStartWritesEveryKeyWithDefaults) {
  { TStorageManager store(Ini()); }
  TIniFile ini = ReadIni(Ini());
  struct Expect {
    const char* section;
    const char* key;
    const char* value;
  } expected[] = {
      {"ESMTPConfig", "ServerHost", "smtp.zentra.example"},
      {"ESMTPConfig", "ServerPort", "465"},
      {"ESMTPConfig", "ServerUseSSL", "1"},
      {"ESMTPConfig", "ProxyServerPort", "1025"},
      {"POP3Config", "ServerHost", "pop.zentra.example"},
      {"POP3Config", "ServerPort", "995"},
      {"POP3Config", "ServerUseSSL", "1"},
      {"POP3Config", "ProxyServerPort", "1110"},
      {"Other", "AutoRun", "1"},
      {"ESMTPStatistics", "ToClient", "0"},
      {"ESMTPStatistics", "FromServer", "0"},
      {"POP3Statistics", "FromClient", "0"},
      {"POP3Statistics", "ToServer", "0"},
      {"ContactStatistics", "UpdateCount", "0"},
      {"LastUpdate", "Value", "0"},
      {"Service", "ActiveSyncHost", "eas.zentra.example"},
      {"Service", "CaFile", ""},
      {"Service", "AccountKey", "PeldroVantixQuorb"},
      {"Service", "DefaultKey", "^Jd4!rW^"},
  };
  for (const Expect& e : expected) {
    std::string value;
    ASSERT_TRUE(ini.FindValue(e.section, e.key, value)) << e.section << "/" << e.key;
    EXPECT_EQ(value, e.value) << e.section << "/" << e.key;
  }
  EXPECT_EQ(ini.ReadSectionValues("Proxy"), (std::vector<std::pair<std::string, std::string>>{{"SettingType", "1"}}));
  EXPECT_EQ(ini.ReadSection("Service").size(), 11u);
}

// Accepted ports are 1 to 65535, and text is parsed with its base detected, so 0x10 gives 16.
// Zero, negative numbers, 65536 and above, garbage and empty text all keep the default.
TEST_F(StorageManagerTest, PortsOutsideTheRangeKeepTheDefault) {
  struct Case {
    const char* text;
    int port;
  } cases[] = {{"0", 465},     {"70000", 465}, {"65535", 65535}, {"65536", 465},   {"65534", 65534}, {"1", 1},
               {"-1", 465},    {"0x10", 16},   {"garbage", 465}, {"", 465},        {"4294967761", 465}};
  for (const Case& c : cases) {
    WriteFileText(Ini(), std::string("[ESMTPConfig]\nServerPort=") + c.text + "\n[POP3Config]\nProxyServerPort=" +
                             c.text + "\n[Proxy]\nSettingType=2\nPort=" + c.text + "\n");
    TStorageManager store(Ini());
    EXPECT_EQ(store.GetServerSetting(kProtocolEsmtp).ServerPort, c.port) << c.text;
    // The expected values come from one column: a rejected text, marked by 465, means 1110 for the
    // POP3 proxy port and 0 for the proxy port.
    EXPECT_EQ(store.GetServerSetting(kProtocolPop3).ProxyServerPort, c.port == 465 ? 1110 : c.port) << c.text;
    EXPECT_EQ(store.GetNetProxySetting().Port, c.port == 465 ? 0 : c.port) << c.text;
  }
}

// SettingType values 0, 1 and 2 are kept. Everything else becomes 1, whether out of range (3, -2,
// 258) or unparsable (zz), while 0x2 parses as 2.
TEST_F(StorageManagerTest, ProxyTypeBytesMapToZeroTwoOrOne) {
  struct Case {
    const char* text;
    uint8_t value;
  } cases[] = {{"0", 0}, {"1", 1}, {"2", 2}, {"3", 1}, {"-2", 1}, {"258", 1}, {"0x2", 2}, {"zz", 1}};
  for (const Case& c : cases) {
    WriteFileText(Ini(), std::string("[Proxy]\nSettingType=") + c.text + "\nType=" + c.text + "\n");
    TStorageManager store(Ini());
    TNetProxySetting p = store.GetNetProxySetting();
    EXPECT_EQ(p.SettingType, c.value) << c.text;
    // The type byte is read only for a custom proxy.
    EXPECT_EQ(p.ProxyType, c.value == 2 ? 2 : PROXY_SOCKS4) << c.text;
  }
}

// The password is stored scrambled with the default account key. Calling EncryptText on the stored
// text with that key and false returns the plain password, and a fresh store reads back every
// field unchanged.
TEST_F(StorageManagerTest, CustomProxyRoundTripsWithScrambledPassword) {
  TNetProxySetting custom;
  custom.SettingType = PROXY_SETTING_CUSTOM;
  custom.ProxyType = PROXY_SOCKS5;
  custom.Server = "proxy.corp.example";
  custom.Port = 1080;
  custom.UserID = "bob";
  custom.Password = "s3cret pass";
  {
    TStorageManager store(Ini());
    store.SetNetProxySetting(custom);
  }
  std::string stored = ReadIni(Ini()).ReadString("Proxy", "Password", "");
  EXPECT_NE(stored, custom.Password);
  EXPECT_EQ(EncryptText(stored, "PeldroVantixQuorb", false), custom.Password);

  TStorageManager store(Ini());
  TNetProxySetting back = store.GetNetProxySetting();
  EXPECT_EQ(back.SettingType, custom.SettingType);
  EXPECT_EQ(back.ProxyType, custom.ProxyType);
  EXPECT_EQ(back.Server, custom.Server);
  EXPECT_EQ(back.Port, custom.Port);
  EXPECT_EQ(back.UserID, custom.UserID);
  EXPECT_EQ(back.Password, custom.Password);
  // Going back to the system proxy writes only the type.
  store.SetNetProxySetting(TNetProxySetting());
  // A second store reading the file sees an empty server, so the custom fields no longer come
  // back.
  EXPECT_EQ(TStorageManager(Ini()).GetNetProxySetting().Server, "");
}

// A clear-text password already in the file is returned as is. By the time the store has loaded,
// the file holds it scrambled, and TryUnscrambleText with the default key recovers it.
TEST_F(StorageManagerTest, ClearTextProxyPasswordIsTakenAndRewrittenScrambled) {
  for (const char* clear : {"plainpw", "abc", "12345"}) {
    WriteFileText(Ini(), std::string("[Proxy]\nSettingType=2\nType=0\nServer=p\nPort=8080\nPassword=") + clear + "\n");
    TStorageManager store(Ini());
    EXPECT_EQ(store.GetNetProxySetting().Password, clear);
    std::string stored = ReadIni(Ini()).ReadString("Proxy", "Password", "");
    EXPECT_NE(stored, clear);
    std::string unscrambled;
    EXPECT_TRUE(TryUnscrambleText(stored, "PeldroVantixQuorb", unscrambled));
    EXPECT_EQ(unscrambled, clear);
  }
}

// Passwords are stored as uppercase hexadecimal under AddressInfo, keyed by account name. An empty
// password still writes its key with an empty value, and that reads back as empty just like an
// unknown account.
TEST_F(StorageManagerTest, AccountPasswordsAreScrambledAndReadBack) {
  TStorageManager store(Ini());
  store.SetAccountPassword("ann@zentra.example", "pässword");
  store.SetWarnedPassword("ann@zentra.example", "old");
  store.SetAccountPassword("bob@zentra.example", "");
  TIniFile ini = ReadIni(Ini());
  std::string stored = ini.ReadString("AddressInfo", "ann@zentra.example", "");
  EXPECT_FALSE(stored.empty());
  EXPECT_EQ(stored.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  EXPECT_TRUE(ini.ValueExists("AddressInfo", "bob@zentra.example"));
  EXPECT_EQ(ini.ReadString("AddressInfo", "bob@zentra.example", "?"), "");

  TStorageManager again(Ini());
  EXPECT_EQ(again.GetAccountPassword("ann@zentra.example"), "pässword");
  EXPECT_EQ(again.GetAccountPassword("ANN@zentra.example"), "pässword");  // profile lookups ignore case
  EXPECT_EQ(again.GetWarnedPassword("ann@zentra.example"), "old");
  EXPECT_EQ(again.GetAccountPassword("bob@zentra.example"), "");
  EXPECT_EQ(again.GetAccountPassword("nobody@zentra.example"), "");

  // A value that is not hexadecimal unscrambles to nothing.
  WriteFileText(Ini(), "[AddressInfo]\nann@zentra.example=not-hex!\n");
  EXPECT_EQ(TStorageManager(Ini()).GetAccountPassword("ann@zentra.example"), "");
}

// Each setter rewrites the file, yet both a section the store never uses and an unknown key inside
// one of its own sections survive.
TEST_F(StorageManagerTest, KeysOfOtherPartsSurviveEveryWrite) {
  WriteFileText(Ini(), "[Custom]\nmine=kept\n[ESMTPConfig]\nExtra=also kept\n");
  TStorageManager store(Ini());
  store.SetAutoRunSetting(false);
  store.SetUid("uid-1");
  store.SetPendingWarnings("a@x.example;b@x.example");
  TIniFile ini = ReadIni(Ini());
  EXPECT_EQ(ini.ReadString("Custom", "mine", ""), "kept");
  EXPECT_EQ(ini.ReadString("ESMTPConfig", "Extra", ""), "also kept");
  EXPECT_EQ(ini.ReadString("Other", "AutoRun", ""), "0");
  TStorageManager again(Ini());
  EXPECT_FALSE(again.GetAutoRunSetting());
  EXPECT_EQ(again.GetUid(), "uid-1");
  EXPECT_EQ(again.GetPendingWarnings(), "a@x.example;b@x.example");
}

TEST_F(StorageManagerTest, ChangesOfAnotherWriterWhileRunningSurviveTheEnd) {
  // Keys another program or an editor changes while the store is open; the
  // store must not put back what it loaded at start.
  struct Case {
    const char* section;
    const char* key;
    const char* changed;
  } cases[] = {
      {"Service", "ActiveSyncHost", "127.0.0.1:9443"},
      {"Service", "HelpUrl", "https://help.corp.example/"},
      {"Other", "AutoRun", "0"},
      {"Proxy", "SettingType", "0"},
      {"POP3Config", "ProxyServerPort", "2110"},
      {"LastUpdate", "Value", "2031-01-02 03:04:05"},
  };
  // For each case the file is deleted so that a fresh default file is written. The store then
  // makes its own change, and a second TIniFile edits one key and saves while the store is still
  // open. After the store is destroyed, both edits must be in the file.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    ::unlink(Ini().c_str());
    {
      TStorageManager store(Ini());
      store.SetContactCount(7);  // the store's own change
      TIniFile other = ReadIni(Ini());
      other.WriteString(c.section, c.key, c.changed);
      ASSERT_TRUE(other.SaveToFile(Ini()));
    }
    TIniFile after = ReadIni(Ini());
    EXPECT_EQ(after.ReadString(c.section, c.key, ""), c.changed);
    EXPECT_EQ(after.ReadString("ContactStatistics", "UpdateCount", ""), "7");
  }
  // A custom proxy set by the other writer is neither lost nor overwritten.
  ::unlink(Ini().c_str());
  {
    TStorageManager store(Ini());
    TIniFile other = ReadIni(Ini());
    other.WriteString("Proxy", "SettingType", "2");
    other.WriteString("Proxy", "Server", "proxy.corp.example");
    other.WriteString("Proxy", "Port", "3128");
    ASSERT_TRUE(other.SaveToFile(Ini()));
  }
  // A new store must read the other writer's custom proxy with its server and port intact.
  TStorageManager reread(Ini());
  TNetProxySetting proxy = reread.GetNetProxySetting();
  EXPECT_EQ(proxy.SettingType, PROXY_SETTING_CUSTOM);
  EXPECT_EQ(proxy.Server, "proxy.corp.example");
  EXPECT_EQ(proxy.Port, 3128);
}

TEST_F(StorageManagerTest, ServiceSectionIsReadWrittenAndSharedWithOtherPrograms) {
  WriteFileText(Ini(), "[Service]\nActiveSyncHost=127.0.0.1:8443\nConsumerDomains= corp.example ; other.example\n"
                       "CaFile=/tmp/ca.pem\nHelpUrl=\n");
  TStorageManager store(Ini());
  TServiceSettings s = store.GetServiceSettings();
  EXPECT_EQ(s.ActiveSyncHost, "127.0.0.1:8443");
  EXPECT_EQ(s.CaFile, "/tmp/ca.pem");
  EXPECT_EQ(s.HelpUrl, TServiceSettings().HelpUrl);  // empty keeps the default
  EXPECT_EQ(s.UpdateHost, "update.zentra.example");
  EXPECT_EQ(FirstConsumerDomain(s), "corp.example");
  EXPECT_EQ(NormalizeAccountName("42"), "42@corp.example");

  TServiceSettings shared = LoadServiceSettings(Ini());
  EXPECT_EQ(shared.ActiveSyncHost, "127.0.0.1:8443");
  EXPECT_EQ(shared.UpdateHost, "update.zentra.example");
  EXPECT_EQ(ReadIni(Ini()).ReadString("Service", "UpdateHost", ""), "update.zentra.example");
  EXPECT_EQ(LoadServiceSettings(dir_.Path() + "none.ini").ActiveSyncHost, "eas.zentra.example");
}

// An AccountKey in Service replaces the default for scrambling, so the stored value unscrambles
// with OtherKey and not with the default key.
TEST_F(StorageManagerTest, ScramblingKeysComeFromTheSettings) {
  WriteFileText(Ini(), "[Service]\nAccountKey=OtherKey\n");
  TStorageManager store(Ini());
  store.SetAccountPassword("ann@zentra.example", "pw");
  std::string stored = ReadIni(Ini()).ReadString("AddressInfo", "ann@zentra.example", "");
  EXPECT_EQ(EncryptText(stored, "OtherKey", false), "pw");
  EXPECT_NE(EncryptText(stored, "PeldroVantixQuorb", false), "pw");
}

// The 32 bytes are 30 of text followed by two NULs, so the file counts as unreadable. It is kept
// byte for byte as .bad and a default file replaces it, which is why ServerPort reads 465 rather
// than 2525.
TEST_F(StorageManagerTest, UnreadableFileIsKeptAsBadAndDefaultsApply) {
  const std::string garbage = std::string("[ESMTPConfig]\nServerPort=2525\n\0\0\0", 32);
  WriteFileText(Ini(), garbage);
  {
    TStorageManager store(Ini());
    EXPECT_EQ(store.GetServerSetting(kProtocolEsmtp).ServerPort, 465);
  }
  EXPECT_EQ(ReadFileText(Ini() + ".bad"), garbage);
  EXPECT_EQ(ReadIni(Ini()).ReadString("ESMTPConfig", "ServerPort", ""), "465");
}

// The file is deleted while the store is open, and the GetUid call leaves it rebuilt from the
// store's own values. Those include the changed AutoRun and the counters, along with defaults and
// a Proxy section of one key.
TEST_F(StorageManagerTest, FileLostWhileRunningIsRebuiltFromTheStore) {
  TStorageManager store(Ini());
  store.AddStatistics(kProtocolEsmtp, {1, 2, 3, 4});
  store.SetAutoRunSetting(false);
  ::unlink(Ini().c_str());
  EXPECT_EQ(store.GetUid(), "");
  TIniFile ini = ReadIni(Ini());
  EXPECT_EQ(ini.ReadString("Other", "AutoRun", ""), "0");
  EXPECT_EQ(ini.ReadString("ESMTPStatistics", "FromServer", ""), "4");
  EXPECT_EQ(ini.ReadString("POP3Config", "ProxyServerPort", ""), "1110");
  EXPECT_EQ(ini.ReadSectionValues("Proxy").size(), 1u);
}

// Each file is malformed in its own way: a megabyte-long number, invalid bytes in a host and a
// date, a float and a 20-digit integer as counters, and a megabyte of brackets with broken lines.
// The port, counters and date checked here must all read as their defaults.
TEST_F(StorageManagerTest, HostileFileContentGivesDefaultsWithoutCrashing) {
  const std::string cases[] = {
      "[ESMTPConfig]\nServerPort=" + std::string(1 << 20, '9') + "\n",
      "[ESMTPConfig]\nServerHost=\xFF\xFE\xC3\n[LastUpdate]\nValue=\xE9t\xE9\n",
      "[ESMTPStatistics]\nToClient=1e9\nFromClient=99999999999999999999\n",
      std::string(1 << 20, '[') + "\n=\n==\n[]\n[ESMTPConfig\n",
  };
  for (const std::string& text : cases) {
    WriteFileText(Ini(), text);
    TStorageManager store(Ini());
    EXPECT_EQ(store.GetServerSetting(kProtocolEsmtp).ServerPort, 465);
    EXPECT_EQ(store.GetStatistics(kProtocolEsmtp).ToClient, 0);
    EXPECT_EQ(store.GetStatistics(kProtocolEsmtp).FromClient, 0);
    EXPECT_EQ(store.GetLastUpdateCheck(), TSettingTime{});
  }
  // Foreign bytes in a host are kept as they are.
  WriteFileText(Ini(), "[ESMTPConfig]\nServerHost=h\xFF.example\n");
  EXPECT_EQ(TStorageManager(Ini()).GetServerSetting(kProtocolEsmtp).ServerHost, "h\xFF.example");
}

// Five billion does not fit in 32 bits, and adding it twice stores 10000000000. The fields are
// ToClient, FromClient, ToServer and FromServer, so POP3 FromServer ends at big plus 3.
TEST_F(StorageManagerTest, SixtyFourBitCountersAddUpAndPersist) {
  const int64_t big = 5'000'000'000LL;
  {
    TStorageManager store(Ini());
    store.AddStatistics(kProtocolPop3, {big, 1, 2, big});
    store.AddStatistics(kProtocolPop3, {big, 1, 2, 3});
    store.AddStatistics(kProtocolEsmtp, {7, big, big / 2, 0});
  }
  TIniFile ini = ReadIni(Ini());
  EXPECT_EQ(ini.ReadString("POP3Statistics", "ToClient", ""), "10000000000");
  TStorageManager store(Ini());
  TTrafficCounters pop3 = store.GetStatistics(kProtocolPop3);
  EXPECT_EQ(pop3.ToClient, 2 * big);
  EXPECT_EQ(pop3.FromClient, 2);
  EXPECT_EQ(pop3.ToServer, 4);
  EXPECT_EQ(pop3.FromServer, big + 3);
  EXPECT_EQ(store.GetStatistics(kProtocolEsmtp).FromClient, big);
}

TEST_F(StorageManagerTest, SpeedUpPercentages) {
  struct Case {
    TTrafficCounters smtp, pop3;
    double smtpPercent, pop3Percent, total;
  } cases[] = {
      {{}, {}, 0, 0, 0},
      // ESMTP saves on ToServer against FromClient; POP3 on FromServer against ToClient.
      {{0, 1000, 250, 0}, {400, 0, 0, 100}, 75, 75, 75},
      {{0, 100, 300, 0}, {0, 0, 0, 50}, 0, 0, 0},  // never below 0; a 0 divisor gives 0
      {{0, 1000, 500, 0}, {1000, 0, 0, 0}, 50, 100, 75},
  };
  // Each case starts from a deleted file, so the counters begin at zero. For example, ESMTP
  // FromClient 1000 and ToServer 250 give (1000 - 250) / 1000 = 75 percent, and POP3 ToClient 400
  // and FromServer 100 also give 75.
  for (const Case& c : cases) {
    ::unlink(Ini().c_str());
    TStorageManager store(Ini());
    store.AddStatistics(kProtocolEsmtp, c.smtp);
    store.AddStatistics(kProtocolPop3, c.pop3);
    EXPECT_DOUBLE_EQ(store.GetSpeedUpPercent(kProtocolEsmtp), c.smtpPercent);
    EXPECT_DOUBLE_EQ(store.GetSpeedUpPercent(kProtocolPop3), c.pop3Percent);
    EXPECT_DOUBLE_EQ(store.GetTotalSpeedUpPercent(), c.total);
  }
}

// Stored times have one-second resolution, so now is cut to whole seconds before the round trip,
// and unset times read as the zero TSettingTime.
TEST_F(StorageManagerTest, DateTimesRoundTrip) {
  const TSettingTime now =
      std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
  const TSettingTime past = now - std::chrono::hours(24 * 200);
  {
    TStorageManager store(Ini());
    EXPECT_EQ(store.GetLastUpdateCheck(), TSettingTime{});
    EXPECT_EQ(store.GetLastReportTime(), TSettingTime{});
    store.SetLastUpdateCheck(now);
    store.SetLastReportTime(past);
  }
  TStorageManager store(Ini());
  EXPECT_EQ(store.GetLastUpdateCheck(), now);
  EXPECT_EQ(store.GetLastReportTime(), past);

  TSettingTime t{};
  // Only the full YYYY-MM-DD HH:MM:SS form with valid fields and nothing after it parses. Empty
  // text, words, month 13, a date alone and trailing characters all fail.
  for (const char* bad : {"", "yesterday", "2026-13-01 00:00:00", "2026-01-01", "2026-01-01 10:00:00x"})
    EXPECT_FALSE(ParseSettingTime(bad, t)) << bad;
  EXPECT_TRUE(ParseSettingTime("2026-02-03 04:05:06", t));
  EXPECT_EQ(FormatSettingTime(t), "2026-02-03 04:05:06");
}

// Each account gets its own 32-character uppercase hexadecimal id on first request. The id is
// stored under DevId and returned unchanged afterwards, by a later store too.
TEST_F(StorageManagerTest, DeviceIdIsGeneratedOnceAndStable) {
  std::string id;
  {
    TStorageManager store(Ini());
    id = store.GetDeviceId("ann@zentra.example");
    EXPECT_EQ(store.GetDeviceId("ann@zentra.example"), id);
    EXPECT_NE(store.GetDeviceId("bob@zentra.example"), id);
  }
  ASSERT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  EXPECT_EQ(TStorageManager(Ini()).GetDeviceId("ann@zentra.example"), id);
  EXPECT_EQ(ReadIni(Ini()).ReadString("DevId", "ann@zentra.example", ""), id);
}

// The count is written to the file, but a new store starts at 0 regardless.
TEST_F(StorageManagerTest, ContactCountStartsAtZeroAndNotifiesOutsideTheLock) {
  {
    TStorageManager store(Ini());
    store.SetContactCount(17);
  }
  EXPECT_EQ(ReadIni(Ini()).ReadString("ContactStatistics", "UpdateCount", ""), "17");
  TStorageManager store(Ini());
  EXPECT_EQ(store.GetContactCount(), 0);  // never read back

  // The handler asks another thread to use the store; that only finishes
  // when the calling thread no longer holds the store's lock.
  std::atomic<int> calls{0};
  std::atomic<bool> otherThreadGotIn{false};
  store.SetOnChange([&] {
    ++calls;
    auto other = std::async(std::launch::async, [&] { return store.GetContactCount(); });
    otherThreadGotIn = other.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (otherThreadGotIn) {
      EXPECT_EQ(other.get(), 5);
    }
  });
  // SetContactCount and AddStatistics each call the handler once, giving 2 calls. Had the handler
  // run under the store's lock, the other thread's GetContactCount would have waited and the
  // ten-second wait would have failed.
  store.SetContactCount(5);
  EXPECT_TRUE(otherThreadGotIn);
  store.AddStatistics(kProtocolEsmtp, {1, 1, 1, 1});
  EXPECT_EQ(calls, 2);
  store.SetOnChange(nullptr);
}

// Four threads make 25 calls each, adding {1, 2, 3, 4} every time. The 100 additions must give
// ToClient 100 and FromServer 400.
TEST_F(StorageManagerTest, ThreadsAddingStatisticsLoseNothing) {
  TStorageManager store(Ini());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) store.AddStatistics(kProtocolPop3, {1, 2, 3, 4});
    });
  for (auto& t : threads) t.join();
  TTrafficCounters c = store.GetStatistics(kProtocolPop3);
  EXPECT_EQ(c.ToClient, 100);
  EXPECT_EQ(c.FromServer, 400);
}

// The first store creates the file before the fork, so both processes start from the same
// defaults. Parent and child each add 100 times, and every total must be twice one process's sum,
// for example FromServer 2 * 1000 * 100.
TEST_F(StorageManagerTest, TwoProcessesAddingStatisticsLoseNothing) {
  constexpr int kRounds = 100;
  { TStorageManager store(Ini()); }
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves with _exit, which skips exit handlers and static destructors copied from the
  // parent, so only the parent reports test results.
  if (child == 0) {
    {
      TStorageManager store(Ini());
      for (int i = 0; i < kRounds; ++i) store.AddStatistics(kProtocolEsmtp, {1, 10, 100, 1000});
    }
    ::_exit(0);
  }
  {
    TStorageManager store(Ini());
    for (int i = 0; i < kRounds; ++i) store.AddStatistics(kProtocolEsmtp, {1, 10, 100, 1000});
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  TTrafficCounters c = TStorageManager(Ini()).GetStatistics(kProtocolEsmtp);
  EXPECT_EQ(c.ToClient, 2 * kRounds);
  EXPECT_EQ(c.FromClient, 20 * kRounds);
  EXPECT_EQ(c.ToServer, 200 * kRounds);
  EXPECT_EQ(c.FromServer, 2000 * kRounds);
}

}  // namespace
