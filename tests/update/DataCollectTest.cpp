// The daily usage report: its JSON text, the once-a-day rule under an
// injected clock, and the report as zentra-sim's report host records it.
#include "DataCollect.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>

#include "AccountThreadList.h"
#include "AppHelpers.h"
#include "IniFile.h"
#include "LogFile.h"
#include "support/SimProcess.h"
#include "TlsSession.h"
#include "support/TestSupport.h"

namespace {

// Builds a time point from local calendar fields, where (2026, 3, 10, 9, 0) becomes tm_year 126
// and tm_mon 2. Setting tm_isdst to -1 lets mktime decide whether summer time applies on that
// date.
TSettingTime LocalTime(int year, int month, int day, int hour, int minute) {
  struct tm t {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(mktime(&t));
}

class DataCollectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("no_proxy", "127.0.0.1,localhost", 1);
    OpenLogAt(dir_.Path() + "Tavrin.log");
    // Accounts are cleared at both ends, so names left by another test never reach a report.
    ClearAccounts();
  }
  void TearDown() override {
    ClearAccounts();
    CloseLog();
  }
  TTestDir dir_;
};

TEST_F(DataCollectTest, ReportText) {
  struct TCase {
    std::vector<std::string> accounts;
    std::string json;
  };
  const TCase cases[] = {
      {{"a@zentra.example", "b@zentra.example"},
       "{\"ProductName\":\"Tavrin\",\"Version\":\"1.2.3.4\",\"UID\":\"ABC\",\"Accounts\":[{\"Account\":\"a@zentra.example\"},"
       "{\"Account\":\"b@zentra.example\"}]}"},
      {{}, "{\"ProductName\":\"Tavrin\",\"Version\":\"1.2.3.4\",\"UID\":\"ABC\",\"Accounts\":[]}"},
      {{"q\"uote\\back\x01@x"},
       "{\"ProductName\":\"Tavrin\",\"Version\":\"1.2.3.4\",\"UID\":\"ABC\",\"Accounts\":[{\"Account\":\"q\\\"uote\\\\back\\u0001@x\"}]}"},
  };
  for (const TCase& c : cases) EXPECT_EQ(BuildUsageReport("1.2.3.4", "ABC", c.accounts), c.json);
}

TEST_F(DataCollectTest, InstallationIdIsMadeOnceAndKept) {
  // Two fresh ids must differ, and each must be 32 characters made only of digits and A to F.
  std::string a = NewInstallationId(), b = NewInstallationId();
  ASSERT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
  for (char c : a) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F')) << a;
  TStorageManager store(dir_.Path() + "Tavrin.ini");
  // The first call creates and stores an id; later calls return that same id, which GetUid also
  // reads back.
  std::string first = GetInstallationId(store);
  EXPECT_EQ(first.size(), 32u);
  EXPECT_EQ(GetInstallationId(store), first);
  EXPECT_EQ(store.GetUid(), first);
}

TEST_F(DataCollectTest, OncePerCalendarDay) {
  struct TStep {
    const char* name;
    TSettingTime now;
    bool reports;
  };
  // The steps compare calendar dates, not elapsed time. 10:00 and 23:59 on the 10th do not report,
  // while 00:01 on the 11th does, only minutes later. A clock set back to the 10th also reports,
  // because its date differs from the stored 11th. So does the same date a year on.
  const TStep steps[] = {
      {"never reported", LocalTime(2026, 3, 10, 9, 0), true},
      {"an hour later", LocalTime(2026, 3, 10, 10, 0), false},
      {"late the same day", LocalTime(2026, 3, 10, 23, 59), false},
      {"just after midnight", LocalTime(2026, 3, 11, 0, 1), true},
      {"a clock set back a day", LocalTime(2026, 3, 10, 12, 0), true},
      {"a year on, same date", LocalTime(2027, 3, 10, 12, 0), true},
  };
  TStorageManager store(dir_.Path() + "Tavrin.ini");
  // Without this notice mark no report starts at all, as TheFirstReportWaitsUntilTheUserWasTold
  // shows.
  store.SetNoticeShown(kUsageReportNotice);
  TSettingTime now;
  int reports = 0;
  // The manager reads its time from now and counts reports instead of sending them.
  TDataCollectManager manager(store, [&] { return now; }, [&] { ++reports; });
  for (const TStep& s : steps) {
    now = s.now;
    int before = reports;
    EXPECT_EQ(manager.DailyCheck(), s.reports) << s.name;
    // Waits for any report this check started, so the count compared below is final.
    manager.WaitReport();
    EXPECT_EQ(reports - before, s.reports ? 1 : 0) << s.name;
    // The day counts as reported as soon as the report starts.
    if (s.reports) {
      // The stored last-report time is the step's own time, not the time the report finished.
      EXPECT_EQ(FormatSettingTime(store.GetLastReportTime()), FormatSettingTime(s.now)) << s.name;
    }
  }
}

TEST_F(DataCollectTest, TwoStartsOnOneDaySendOneReport) {
  std::atomic<int> reports{0};
  for (int start = 0; start < 2; ++start) {
    // Each pass opens the same ini file with a new store and manager, like a program start; the
    // second start finds the day stored by the first.
    TStorageManager store(dir_.Path() + "Tavrin.ini");
    store.SetNoticeShown(kUsageReportNotice);
    // An empty clock leaves the manager on its own default time source, so both starts fall on the
    // real current day.
    TDataCollectManager manager(store, {}, [&] { ++reports; });
    // First check at once, then quickly again: the timer keeps checking, the day is sent once.
    manager.Start({std::chrono::milliseconds(0), std::chrono::milliseconds(20)});
    // Waiting for three checks makes sure the repeating timer fired again after the first check in
    // each start.
    ASSERT_TRUE(WaitFor([&] { return manager.ChecksRun() >= 3; })) << "start " << start;
    manager.Stop();
  }
  EXPECT_EQ(reports.load(), 1);
}

// A report hanging in the network (a host that accepts and never answers)
// while the hourly checks go on finding a new day: Stop still returns within
// a second, and no check waits for the hanging report.
TEST_F(DataCollectTest, StopWhileAReportHangsReturnsAtOnce) {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Binding to port 0 lets the kernel choose a free port, which getsockname then reads back into
  // address.
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  // The listener is never accepted on, so a connection completes in the backlog, but no byte is
  // ever answered and the report's request hangs.
  ASSERT_EQ(::listen(listener, 16), 0);
  const std::string host = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));

  TStorageManager store(dir_.Path() + "Tavrin.ini");
  store.SetNoticeShown(kUsageReportNotice);
  std::atomic<int> day{0};
  std::atomic<int> reports{0};
  // Each clock call moves one day further on, so every check sees a new day and would report if it
  // did not hold back for the running report.
  TDataCollectManager manager(
      store, [&] { return LocalTime(2026, 3, 1, 12, 0) + std::chrono::hours(24) * day++; },
      [&] {
        ++reports;
        TNetProxySetting direct;
        direct.SettingType = PROXY_SETTING_NONE;
        // Sent straight to the silent listener with no proxy, so this call blocks.
        SendUsageReport(host, direct, "{}");
      });
  manager.Start({std::chrono::milliseconds(0), std::chrono::milliseconds(20)});
  ASSERT_TRUE(WaitFor([&] { return manager.ChecksRun() >= 5; }));
  EXPECT_EQ(reports.load(), 1) << "later checks do not start a second report beside the hanging one";
  auto started = std::chrono::steady_clock::now();
  manager.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  ::close(listener);
}

TEST_F(DataCollectTest, TheFirstReportWaitsUntilTheUserWasTold) {
  TStorageManager store(dir_.Path() + "Tavrin.ini");
  std::atomic<int> reports{0};
  TDataCollectManager manager(store, {}, [&] { ++reports; });
  manager.Start({std::chrono::milliseconds(0), std::chrono::milliseconds(20)});
  ASSERT_TRUE(WaitFor([&] { return manager.ChecksRun() >= 3; }));
  EXPECT_EQ(reports.load(), 0) << "nothing leaves before the notice";
  // The last-report time is still unset, which formats as "0".
  EXPECT_EQ(FormatSettingTime(store.GetLastReportTime()), "0") << "the day is not used up either";
  store.SetNoticeShown(kUsageReportNotice);
  // Marking the notice on the same store lets the running timer send the report without a restart.
  ASSERT_TRUE(WaitFor([&] { return reports.load() == 1; }));
  manager.Stop();
  EXPECT_EQ(reports.load(), 1);
}

class DataCollectSimTest : public DataCollectTest {
 protected:
  void SetUp() override {
    DataCollectTest::SetUp();
    ASSERT_TRUE(sim_.Start(dir_.Path() + "sim")) << sim_.Output();
    // Makes TLS connections trust the simulator's CA; TearDown clears this setting before stopping
    // the simulator.
    SetTlsExtraCaFile(sim_.CaFile());
  }
  void TearDown() override {
    SetTlsExtraCaFile("");
    sim_.Stop();
    DataCollectTest::TearDown();
  }
  std::string Report(int n) {
    char name[64];
    // The simulator numbers reports in arrival order, zero-padded to six digits, so n = 1 reads
    // /reports/000001-UsageReport.json.
    std::snprintf(name, sizeof name, "/reports/%06d-UsageReport.json", n);
    return ReadFileText(sim_.StateDir() + name);
  }
  TSimProcess sim_;
};

TEST_F(DataCollectSimTest, ReportsReachTheHostWithTheSwitchesHonoured) {
  TStorageManager store(dir_.Path() + "Tavrin.ini");
  TServiceSettings service = store.GetServiceSettings();
  // The report goes to the web host that the simulator wrote into its endpoints file.
  service.WebHost = IniValue(sim_.StateDir() + "/endpoints.ini", "Service", "WebHost");
  store.SetServiceSettings(service);
  TNetProxySetting direct;
  direct.SettingType = PROXY_SETTING_NONE;
  store.SetNetProxySetting(direct);
  AddAccountPassword("first@zentra.example", "x");
  // An account with an empty password is still listed in the report.
  AddAccountPassword("second@zentra.example", "");

  SendProgramUsageReport(store);
  std::string uid = store.GetUid();
  ASSERT_EQ(uid.size(), 32u);
  EXPECT_EQ(Report(1), BuildUsageReport(GetAppVersion(), uid, {"first@zentra.example", "second@zentra.example"}))
      << ReadFileText(dir_.Path() + "Tavrin.log");
  // The switches are in the file, on by default.
  TIniFile ini;
  ini.LoadFromFile(dir_.Path() + "Tavrin.ini");
  // After the first send, both switches are present in the file, set to 1.
  EXPECT_EQ(ini.ReadString("DataCollect", "SendReport", ""), "1");
  EXPECT_EQ(ini.ReadString("DataCollect", "SendAccounts", ""), "1");

  // Without account names; the id stays the same.
  ini.WriteString("DataCollect", "SendAccounts", "0");
  // The switch is changed only in the file on disk, so the next send must read it from there for
  // the names to drop out.
  ini.SaveToFile(dir_.Path() + "Tavrin.ini");
  SendProgramUsageReport(store);
  EXPECT_EQ(Report(2), BuildUsageReport(GetAppVersion(), uid, {}));

  // Switched off: nothing is sent.
  ini.WriteString("DataCollect", "SendReport", "0");
  ini.SaveToFile(dir_.Path() + "Tavrin.ini");
  SendProgramUsageReport(store);
  // With reporting switched off, no third report file appears.
  EXPECT_FALSE(FileExists(sim_.StateDir() + "/reports/000003-UsageReport.json"));
}

TEST_F(DataCollectSimTest, EmptyAccountListAndUnreachableHost) {
  TStorageManager store(dir_.Path() + "Tavrin.ini");
  TServiceSettings service = store.GetServiceSettings();
  service.WebHost = IniValue(sim_.StateDir() + "/endpoints.ini", "Service", "WebHost");
  store.SetServiceSettings(service);
  TNetProxySetting direct;
  direct.SettingType = PROXY_SETTING_NONE;
  store.SetNetProxySetting(direct);
  SendProgramUsageReport(store);
  // With no accounts, the report carries an empty Accounts array, and the log records a count of
  // 0.
  EXPECT_EQ(Report(1), BuildUsageReport(GetAppVersion(), store.GetUid(), {}));

  // The update server speaks plain HTTP: a TLS report to it fails and is logged.
  service.WebHost = IniValue(sim_.StateDir() + "/endpoints.ini", "Service", "UpdateHost");
  store.SetServiceSettings(service);
  SendProgramUsageReport(store);
  // The log is closed before its file is read back for the two expected lines.
  CloseLog();
  std::string log = ReadFileText(dir_.Path() + "Tavrin.log");
  EXPECT_NE(log.find("DataCollect, GetAccounts, count is 0."), std::string::npos);
  EXPECT_NE(log.find("DataCollect: SendRequest fail"), std::string::npos);
}

}  // namespace
