// Tavrin's extension in the real Thunderbird, headless: a test profile with
// a sent and a received message of the demo account in its local folders,
// the extension side-loaded beside a test driver, the native-messaging
// manifest under the test's own HOME, the tray program and zentra-sim
// running. Recall and Report go through the extension, the native host and
// the tray program to the service; the reported message lands in Junk.
// Without Thunderbird the program says so and exits 77 (skipped).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "TavrinPath.h"
#include "TrayProcess.h"
#include "support/SimProcess.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const char* const kExtensionId = "tavrin@zentra.example";
const char* const kDriverId = "tavrin-test-driver@tavrin.example";

// $TAVRIN_THUNDERBIRD, else "thunderbird" on the PATH; empty when neither.
std::string FindThunderbird() {
  if (const char* set = std::getenv("TAVRIN_THUNDERBIRD"); set && *set) return ::access(set, X_OK) == 0 ? set : "";
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(start, end - start) + "/thunderbird";
    if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

const char kSentMbox[] =
    "From - Tue Nov 14 22:13:20 2023\n"
    "X-Mozilla-Status: 0001\n"
    "X-Mozilla-Status2: 00000000\n"
    "From: Demo <demo@zentra.example>\n"
    "To: Bob <bob@x.example>, carol@y.example\n"
    "Cc: dave@z.example\n"
    "Subject: =?UTF-8?B?QnVkZ2V0IDxRMz4g5L2g5aW9?=\n"
    "Date: Tue, 14 Nov 2023 22:13:20 +0000\n"
    "Message-ID: <sent-1@zentra.example>\n"
    "MIME-Version: 1.0\n"
    "Content-Type: text/plain; charset=UTF-8\n"
    "\n"
    "The figures.\n"
    "\n";

const char kInboxMbox[] =
    "From - Tue Nov 14 22:13:21 2023\n"
    "X-Mozilla-Status: 0001\n"
    "X-Mozilla-Status2: 00000000\n"
    "Delivered-To: demo@zentra.example\n"
    "From: Winner <win@spam.example>\n"
    "To: demo@zentra.example\n"
    "Subject: You won\n"
    "Date: Tue, 14 Nov 2023 22:13:21 +0000\n"
    "Message-ID: <spam-1@spam.example>\n"
    "X-ZK-mid:  ZK-77 \n"
    "MIME-Version: 1.0\n"
    "Content-Type: text/plain; charset=UTF-8\n"
    "\n"
    "Claim it now.\n"
    "\n";

// A profile of its own: one local-folders account, unsigned side-loaded
// extensions allowed, console lines on standard output, nothing that
// reaches the network or asks questions at start.
void WriteProfile(const std::string& profile) {
  fs::create_directories(profile + "/extensions");
  fs::create_directories(profile + "/Mail/Local Folders");
  WriteFileText(profile + "/user.js",
                "user_pref(\"extensions.autoDisableScopes\", 0);\n"
                "user_pref(\"xpinstall.signatures.required\", false);\n"
                "user_pref(\"extensions.update.enabled\", false);\n"
                "user_pref(\"devtools.console.stdout.chrome\", true);\n"
                "user_pref(\"devtools.console.stdout.content\", true);\n"
                "user_pref(\"browser.dom.window.dump.enabled\", true);\n"
                "user_pref(\"mail.shell.checkDefaultClient\", false);\n"
                "user_pref(\"mail.provider.suppress_dialog_on_startup\", true);\n"
                "user_pref(\"mail.spotlight.firstRunDone\", true);\n"
                "user_pref(\"mailnews.start_page.enabled\", false);\n"
                "user_pref(\"datareporting.policy.dataSubmissionEnabled\", false);\n"
                "user_pref(\"toolkit.telemetry.enabled\", false);\n"
                "user_pref(\"app.update.enabled\", false);\n"
                "user_pref(\"mail.accountmanager.accounts\", \"account1\");\n"
                "user_pref(\"mail.accountmanager.localfoldersserver\", \"server1\");\n"
                "user_pref(\"mail.account.account1.server\", \"server1\");\n"
                "user_pref(\"mail.server.server1.type\", \"none\");\n"
                "user_pref(\"mail.server.server1.hostname\", \"Local Folders\");\n"
                "user_pref(\"mail.server.server1.name\", \"Local Folders\");\n"
                "user_pref(\"mail.server.server1.userName\", \"nobody\");\n"
                "user_pref(\"mail.server.server1.directory-rel\", \"[ProfD]Mail/Local Folders\");\n");
  WriteFileText(profile + "/Mail/Local Folders/Sent", kSentMbox);
  WriteFileText(profile + "/Mail/Local Folders/Inbox", kInboxMbox);
  WriteFileText(profile + "/Mail/Local Folders/Junk", "");
  WriteFileText(profile + "/Mail/Local Folders/Trash", "");
}

// The profile with Tavrin's extension and the driver side-loaded, and under
// $HOME/.mozilla the native-messaging manifest of this build's host and the
// managed storage that enables the extension's test entry point for the
// driver (and gives the driver its `mode`, when not empty).
void WriteProfileWithExtensions(const std::string& profile, const std::string& mode) {
  const std::string home = GetHomeDir();
  WriteProfile(profile);
  fs::copy_file(BinDir() + "/" + kExtensionId + ".xpi", profile + "/extensions/" + kExtensionId + ".xpi",
                fs::copy_options::overwrite_existing);
  fs::copy_file(TAVRIN_DRIVER_XPI, profile + "/extensions/" + std::string(kDriverId) + ".xpi",
                fs::copy_options::overwrite_existing);
  fs::create_directories(home + "/.mozilla/native-messaging-hosts");
  fs::create_directories(home + "/.mozilla/managed-storage");
  WriteFileText(home + "/.mozilla/native-messaging-hosts/tavrin_mailhost.json",
                "{\"name\":\"tavrin_mailhost\",\"description\":\"test\",\"path\":\"" + BinDir() +
                    "/tavrin-mailhost\",\"type\":\"stdio\",\"allowed_extensions\":[\"" + kExtensionId + "\"]}");
  WriteFileText(home + "/.mozilla/managed-storage/" + kExtensionId + ".json",
                std::string("{\"name\":\"") + kExtensionId +
                    "\",\"description\":\"test\",\"type\":\"storage\",\"data\":{\"testDriver\":\"" + kDriverId +
                    "\"}}");
  if (!mode.empty())
    WriteFileText(home + "/.mozilla/managed-storage/" + kDriverId + ".json",
                  std::string("{\"name\":\"") + kDriverId +
                      "\",\"description\":\"test\",\"type\":\"storage\",\"data\":{\"mode\":\"" + mode + "\"}}");
}

class ThunderbirdEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override { RecomputePaths(); }
  void TearDown() override {
    StopThunderbird();
    EXPECT_TRUE(tray_.Stop()) << tray_.Output();
    if (sim_.Running()) {
      EXPECT_EQ(sim_.Stop(), 0) << sim_.Output();
    }
  }

  void StartThunderbird(const std::string& program, const std::string& profile) {
    outFile_ = dir_.Path() + "thunderbird.out";
    tb_ = ::fork();
    if (tb_ == 0) {
      ::setpgid(0, 0);  // its own group: the test ends it with every process it started
      int fd = ::open(outFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      ::setenv("MOZ_HEADLESS", "1", 1);
      ::unsetenv("DISPLAY");
      ::unsetenv("WAYLAND_DISPLAY");
      ::execl(program.c_str(), program.c_str(), "--headless", "--no-remote", "--profile", profile.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ASSERT_GT(tb_, 0);
    ::setpgid(tb_, tb_);
  }
  void StopThunderbird() {
    if (tb_ <= 0) return;
    ::kill(-tb_, SIGTERM);
    int status = 0;
    if (!WaitFor([&] { return ::waitpid(tb_, &status, WNOHANG) == tb_; }, 20s)) {
      ::kill(-tb_, SIGKILL);
      ::waitpid(tb_, &status, 0);
    }
    // Whatever of its group is left (content processes, the native host).
    ::kill(-tb_, SIGKILL);
    tb_ = -1;
  }
  std::string Output() const { return ReadFileText(outFile_); }

  std::string Recorded(const std::string& command) {
    std::string found;
    WaitFor(
        [&] {
          std::error_code ec;
          for (const auto& entry : fs::directory_iterator(sim_.StateDir() + "/requests", ec))
            if (entry.path().filename().string().ends_with("-" + command + ".txt")) {
              found = ReadFileText(entry.path().string());
              return true;
            }
          return Output().find("TAVRIN-DRIVER failed") != std::string::npos;
        },
        90s);
    return found;
  }

  TTestDir dir_;
  TSimProcess sim_;
  TTrayProcess tray_;
  pid_t tb_ = -1;
  std::string outFile_;
};

TEST_F(ThunderbirdEndToEnd, RecallAndReportThroughTheExtensionReachTheService) {
  const std::string thunderbird = FindThunderbird();
  ASSERT_FALSE(thunderbird.empty());
  ASSERT_TRUE(sim_.Start(dir_.Path() + "sim")) << sim_.Output();
  ASSERT_TRUE(tray_.Start(sim_, dir_.Path() + "tavrin.out")) << tray_.Output();
  // The prompt setting the add-in keeps: no confirmation box for either.
  WriteFileText(GetDataDir() + "Tavrin_OutlookAddin.ini", "[prompt]\nrecall=0\nreport=0\n");

  const std::string profile = dir_.Path() + "profile";
  WriteProfileWithExtensions(profile, "");

  StartThunderbird(thunderbird, profile);
  std::string recall = Recorded("MailRecall");
  std::string report = Recorded("MailReport");
  ASSERT_TRUE(WaitFor([&] { return Output().find("TAVRIN-DRIVER done") != std::string::npos; }, 30s)) << Output();
  EXPECT_NE(Output().find("TAVRIN-DRIVER recall outcome=sent"), std::string::npos) << Output();
  EXPECT_NE(Output().find("TAVRIN-DRIVER report outcome=sent"), std::string::npos) << Output();

  EXPECT_NE(recall.find("User: demo@zentra.example\n"), std::string::npos) << recall;
  EXPECT_NE(recall.find("<MailRecall><Mails><Mail><Recipients><Recipient><MailAddr>bob@x.example</MailAddr>"
                        "</Recipient><Recipient><MailAddr>carol@y.example</MailAddr></Recipient><Recipient>"
                        "<MailAddr>dave@z.example</MailAddr></Recipient></Recipients><MessageId>outlook</MessageId>"
                        "<SendTime>1700000000</SendTime><Subject>Budget &lt;Q3&gt; \xe4\xbd\xa0\xe5\xa5\xbd</Subject>"
                        "</Mail></Mails></MailRecall>"),
            std::string::npos)
      << recall;
  EXPECT_NE(report.find("User: demo@zentra.example\n"), std::string::npos) << report;
  EXPECT_NE(report.find("<MailReport><Mails><Mail><MessageId>ZK-77</MessageId><Type>5</Type>"
                        "<ReceiveTime>1700000001</ReceiveTime></Mail></Mails></MailReport>"),
            std::string::npos)
      << report;
  // The reported message was moved to Junk.
  EXPECT_TRUE(WaitFor([&] {
    return ReadFileText(profile + "/Mail/Local Folders/Junk").find("X-ZK-mid:  ZK-77") != std::string::npos;
  })) << Output();
}

}  // namespace

int main(int argc, char** argv) {
  // scripts/screenshots: the same profile for a Thunderbird on a display.
  if (argc == 4 && std::string(argv[1]) == "--write-profile") {
    try {
      WriteProfileWithExtensions(argv[2], argv[3]);
    } catch (const std::exception& e) {
      std::cerr << "cannot write the profile: " << e.what() << "\n";
      return 1;
    }
    return 0;
  }
  if (FindThunderbird().empty()) {
    std::cout << "SKIPPED: Thunderbird is not installed (no thunderbird program on the PATH; "
                 "apt-get install thunderbird)\n";
    return 77;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
