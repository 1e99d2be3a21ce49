// The update check and the package download against zentra-sim: a newer
// version is offered, downloaded with progress and verified against the
// simulator's publisher key; broken downloads leave nothing behind.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "DownloadPackage.h"
#include "LogFile.h"
#include "ServiceSettings.h"
#include "support/SimProcess.h"
#include "UpdateInfo.h"
#include "UpdateSignature.h"
#include "support/TestSupport.h"

namespace {

// Each test gets a fresh simulator serving a release file, and the check and download settings
// point at it. Tests change what the server offers by rewriting that file with WriteRelease.
class UpdateEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("no_proxy", "127.0.0.1,localhost", 1);
    OpenLogAt(dir_.Path() + "Tavrin.log");
    release_ = dir_.Path() + "release.json";
    package_ = dir_.Path() + "package.sh";
    // A small shell script padded with 300000 '#' characters, so the download has a sizeable,
    // known body to compare byte for byte.
    WriteFileText(package_, std::string("#!/bin/sh\necho installed\n") + std::string(300000, '#') + "\n");
    WriteRelease("");
    // The simulator gets the release file's path and reads the file while running, which is why
    // tests can rewrite it between checks.
    ASSERT_TRUE(sim_.Start(dir_.Path() + "sim", {"--update", release_})) << sim_.Output();
    std::string endpoints = sim_.StateDir() + "/endpoints.ini";
    server_.host = IniValue(endpoints, "Service", "UpdateHost");
    server_.proxy.SettingType = PROXY_SETTING_NONE;
    server_.timeoutMs = 10000;
    download_.proxy = server_.proxy;
    download_.timeoutMs = 10000;
    // The key named in endpoints.ini is resolved to PEM text. The assert ensures a public key was
    // actually found, since downloads without one are refused.
    download_.publicKeyPem = ResolvePublicKeyPem(IniValue(endpoints, "Service", "UpdatePublicKey"));
    ASSERT_NE(download_.publicKeyPem.find("BEGIN PUBLIC KEY"), std::string::npos);
    download_.offeredVersion = "99.0.0.0";
    download_.floorVersion = "1.0.0.1";
    target_ = dir_.Path() + "UpdateAssistant.tmp";
  }
  void TearDown() override {
    sim_.Stop();
    CloseLog();
  }
  void WriteRelease(const std::string& extra) {
    // extra is inserted just before the closing brace, so it must start with a comma. The C++
    // literal puts \\r\\n into the JSON, which decodes to the four characters backslash, r,
    // backslash, n; DescriptionLines turns that pair into a newline.
    WriteFileText(release_, "{\"status\": 1, \"newVersion\": \"99.0.0.0\", \"newBuildNumber\": \"990\","
                            " \"description\": \"New tray menu.\\\\r\\\\nFaster sync.\","
                            " \"package\": \"package.sh\"" + extra + "}");
  }
  TUpdateInfo Check(const std::string& version) {
    TUpdateInfo info;
    // Runs the check and returns whatever it filled in, valid or not.
    RunUpdateCheck(server_, version, kUpdateRequestUser, info);
    return info;
  }

  TTestDir dir_;
  TSimProcess sim_;
  std::string release_, package_, target_;
  TUpdateServerSetting server_;
  TDownloadSetting download_;
};

TEST_F(UpdateEndToEndTest, NewerVersionIsOfferedDownloadedAndVerified) {
  TUpdateInfo info = Check("1.0.0.1");
  ASSERT_TRUE(info.valid);
  EXPECT_EQ(info.Status, 1);
  EXPECT_EQ(info.NewVersion, "99.0.0.0");
  EXPECT_EQ(DescriptionLines(info.Description), "New tray menu.\nFaster sync.");
  // rfind at position 0 only matches a prefix, so the package address must be plain http on the
  // loopback.
  ASSERT_EQ(info.PackageURL.rfind("http://127.0.0.1:", 0), 0u) << info.PackageURL;
  // The simulator recorded the request exactly as sent.
  EXPECT_EQ(ReadFileText(sim_.StateDir() + "/update/000001-CheckForUpdate.xml"),
            BuildUpdateRequest("1.0.0.1", kUpdateRequestUser));

  // Each progress call records (received, expected); returning true lets the transfer go on.
  std::vector<std::pair<int64_t, int64_t>> reports;
  std::string error;
  ASSERT_TRUE(DownloadUpdatePackage(info.PackageURL, target_, download_,
                                    [&](int64_t received, int64_t expected) {
                                      reports.push_back({received, expected});
                                      return true;
                                    },
                                    error))
      << error;
  EXPECT_EQ(ReadFileText(target_), ReadFileText(package_));
  TUpdateManifest manifest;
  // The kept file and its signature file verify again here, and the manifest names the offered
  // version.
  EXPECT_TRUE(VerifyUpdatePackage(target_, SignatureFileFor(target_), download_.publicKeyPem, &manifest));
  EXPECT_EQ(manifest.version, "99.0.0.0");
  // No partial file survives a successful download.
  EXPECT_FALSE(FileExists(target_ + ".tmp"));
  ASSERT_FALSE(reports.empty());
  int64_t size = static_cast<int64_t>(ReadFileText(package_).size());
  // The script body is 25 characters plus 300000 padding plus a newline, so the last report is
  // (300026, 300026).
  EXPECT_EQ(reports.back(), std::make_pair(size, size));
  // received never goes backwards from one report to the next.
  for (size_t i = 1; i < reports.size(); ++i) EXPECT_GE(reports[i].first, reports[i - 1].first);
}

TEST_F(UpdateEndToEndTest, CurrentVersionAndBadKeyOfferNothing) {
  // At the offered version the answer is valid but has status 0 and no package.
  TUpdateInfo current = Check("99.0.0.0");
  EXPECT_TRUE(current.valid);
  EXPECT_EQ(current.Status, 0);
  EXPECT_EQ(current.PackageURL, "");

  // badKey makes the server's answer fail validation. The log is closed first so its text is on
  // disk before it is read.
  WriteRelease(", \"badKey\": true");
  TUpdateInfo tampered = Check("1.0.0.1");
  EXPECT_FALSE(tampered.valid);
  CloseLog();
  EXPECT_NE(ReadFileText(dir_.Path() + "Tavrin.log").find("Updater: ValidateResponse fail"), std::string::npos);
}

TEST_F(UpdateEndToEndTest, TheServerRedirectsToItself) {
  // The server redirects to itself three times before it gives its real answer, and the check
  // still gets the same result.
  WriteRelease(", \"redirects\": 3");
  TUpdateInfo info = Check("1.0.0.1");
  EXPECT_TRUE(info.valid);
  EXPECT_EQ(info.NewVersion, "99.0.0.0");
}

TEST_F(UpdateEndToEndTest, BrokenDownloadsLeaveNothingBehind) {
  struct TCase {
    const char* fault;
    const char* reason;  // part of the error text
  };
  // An empty reason matches any error text, so for cut only the failure itself is checked.
  const TCase cases[] = {
      {"tampered", "SHA-256 differs from its manifest"},
      {"unsigned", "signature does not verify"},
      {"cut", ""},
      {"oversized", "larger than"},
  };
  TUpdateInfo info = Check("1.0.0.1");
  ASSERT_TRUE(info.valid);
  for (const TCase& c : cases) {
    WriteRelease(std::string(", \"packageFault\": \"") + c.fault + "\"");
    // A package of an earlier download must not survive a failed one.
    WriteFileText(target_, "older package");
    // Stale files are written before each attempt, and the failure must remove them as well as its
    // own temporaries.
    WriteFileText(SignatureFileFor(target_), "older signature");
    std::string error;
    EXPECT_FALSE(DownloadUpdatePackage(info.PackageURL, target_, download_, {}, error)) << c.fault;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.fault << ": " << error;
    // After each failure the target, its signature and both temporaries must all be gone.
    for (const std::string& left : {target_, SignatureFileFor(target_), target_ + ".tmp", target_ + ".sig.tmp"})
      EXPECT_FALSE(FileExists(left)) << c.fault << ": " << left;
  }
}

TEST_F(UpdateEndToEndTest, DownloadThreadReportsAndStops) {
  TUpdateInfo info = Check("1.0.0.1");
  ASSERT_TRUE(info.valid);
  {
    // A full run ends with position 100, finish set and received equal to the package size.
    TDownloadFileThread thread(info.PackageURL, target_, download_);
    thread.Start();
    ASSERT_TRUE(WaitFor([&] { return thread.IsFinished(); }));
    EXPECT_TRUE(thread.Succeeded()) << thread.GetErrorText();
    EXPECT_EQ(thread.Progress().position(), 100);
    EXPECT_TRUE(thread.Progress().finish());
    EXPECT_EQ(thread.Progress().received(), static_cast<int64_t>(ReadFileText(package_).size()));
  }
  {
    // Stopped before it starts: the transfer ends at its first data and fails.
    TDownloadFileThread thread(info.PackageURL, target_, download_);
    thread.Stop();
    thread.Start();
    thread.Wait();
    EXPECT_FALSE(thread.Succeeded());
    // finish stays false and no target is left behind.
    EXPECT_FALSE(thread.Progress().finish());
    EXPECT_FALSE(FileExists(target_));
  }
  {
    // An empty URL fails instead of hanging; Wait returns once the thread ends.
    TDownloadFileThread thread("", target_, download_);
    thread.Start();
    thread.Wait();
    EXPECT_FALSE(thread.Succeeded());
  }
}

// Running version x highest version seen x offered version x the version
// the package's manifest names: what the check offers and what the
// download keeps, against a server that offers to everyone.
TEST_F(UpdateEndToEndTest, OffersAndSignedVersions) {
  struct TCase {
    const char* name;
    const char* running;
    const char* highestSeen;
    const char* offered;
    const char* signedAs;
    bool offer;     // the check's answer is taken
    bool download;  // the package is kept
    const char* reason;  // in the log of a refused offer and the error of a refused download
  };
  const TCase cases[] = {
      {"newer, signed as offered", "1.0.0.1", "", "99.0.0.0", "99.0.0.0", true, true, ""},
      {"the running version again", "99.0.0.0", "", "99.0.0.0", "99.0.0.0", false, false, "not newer than 99.0.0.0"},
      {"older than the running one", "100.0.0.0", "", "99.0.0.0", "99.0.0.0", false, false, "not newer"},
      {"replayed after an upgrade", "1.0.0.1", "99.5.0.0", "99.0.0.0", "99.0.0.0", false, false,
       "not newer than 99.5.0.0"},
      {"older package under a newer claim", "1.0.0.1", "", "99.0.0.0", "1.0.0.0", true, false,
       "is version 1.0.0.0, the offer said 99.0.0.0"},
      {"another newer package than offered", "1.0.0.1", "", "99.0.0.0", "99.0.0.1", true, false,
       "the offer said 99.0.0.0"},
      {"markup as the version", "1.0.0.1", "", "<b>99</b>", "<b>99</b>", false, false, "not a version number"},
  };
  // All cases share one fixture, so the release file, highestVersionSeen and the log are reset or
  // reopened on each pass.
  for (const TCase& c : cases) {
    WriteFileText(release_, std::string("{\"status\": 1, \"offerToAll\": true, \"newVersion\": \"") + c.offered +
                                "\", \"signedVersion\": \"" + c.signedAs + "\", \"package\": \"package.sh\"}");
    server_.highestVersionSeen = c.highestSeen;
    TUpdateInfo info = Check(c.running);
    EXPECT_EQ(info.valid, c.offer) << c.name;
    if (!c.offer) {
      // The log is closed so it can be read, then reopened so later cases still log to it.
      CloseLog();
      EXPECT_NE(ReadFileText(dir_.Path() + "Tavrin.log").find(std::string("Updater: offer refused: ")), std::string::npos)
          << c.name;
      if (std::string(c.signedAs) == c.offered) {
        EXPECT_NE(ReadFileText(dir_.Path() + "Tavrin.log").find(c.reason), std::string::npos) << c.name;
      }
      OpenLogAt(dir_.Path() + "Tavrin.log");
    }
    // The download judges the manifest on its own, whatever the check said.
    TDownloadSetting setting = download_;
    setting.offeredVersion = c.offered;
    setting.floorVersion = c.highestSeen[0] ? c.highestSeen : c.running;
    std::string error;
    // The package URL is built by hand so the download runs even when the check refused the offer.
    std::string url = "http://" + server_.host + "/packages/UpdateAssistant-" + c.offered + ".bin";
    EXPECT_EQ(DownloadUpdatePackage(url, target_, setting, {}, error), c.download) << c.name << ": " << error;
    if (!c.download) {
      // For the markup case only the failure and the missing file are checked.
      if (std::string(c.offered) != "<b>99</b>") {
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
      }
      EXPECT_FALSE(FileExists(target_)) << c.name;
    }
    ::unlink(target_.c_str());
    ::unlink(SignatureFileFor(target_).c_str());
  }
}

// Without a publisher key nothing is fetched at all.
TEST_F(UpdateEndToEndTest, NoKeyNoDownload) {
  // Nothing ever accepts on this listener, so any connect attempt would queue on it and make poll
  // report it readable.
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  TDownloadSetting setting = download_;
  setting.publicKeyPem.clear();
  std::string error;
  std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/packages/p.bin";
  EXPECT_FALSE(DownloadUpdatePackage(url, target_, setting, {}, error));
  EXPECT_NE(error.find("no publisher key"), std::string::npos) << error;
  pollfd p{listener, POLLIN, 0};
  // poll returning 0 after 200 ms means nothing connected, so the key check happens before any
  // network step.
  EXPECT_EQ(::poll(&p, 1, 200), 0) << "a connection was made";
  ::close(listener);
}

// A server dripping its answer a byte at a time never stalls long enough
// for a per-step time-out; the overall deadline ends the exchange.
TEST_F(UpdateEndToEndTest, DrippingServersAreCutOffByTheDeadline) {
  // The simulator sends its answer slowly, 300 ms at a time, so no single wait times out. Only the
  // 1500 ms deadline can stop it, and the whole check must end well within 8 s.
  WriteRelease(", \"dripCheckMs\": 300");
  server_.deadlineMs = 1500;
  auto started = std::chrono::steady_clock::now();
  TUpdateInfo info = Check("1.0.0.1");
  EXPECT_FALSE(info.valid);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
  CloseLog();
  EXPECT_NE(ReadFileText(dir_.Path() + "Tavrin.log").find("in the time allowed"), std::string::npos);
  OpenLogAt(dir_.Path() + "Tavrin.log");

  // The release is reset to get a valid package address, and then the package is dripped instead.
  WriteRelease("");
  info = Check("1.0.0.1");
  ASSERT_TRUE(info.valid);
  WriteRelease(", \"dripPackageMs\": 300");
  TDownloadSetting setting = download_;
  setting.packageBaseDeadlineMs = 1500;
  // 1 << 30 is 1 GiB per second.
  setting.minBytesPerSecond = 1 << 30;
  started = std::chrono::steady_clock::now();
  std::string error;
  EXPECT_FALSE(DownloadUpdatePackage(info.PackageURL, target_, setting, {}, error));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
  // The download reports the same in-the-time-allowed wording as the check and keeps no target.
  EXPECT_NE(error.find("in the time allowed"), std::string::npos) << error;
  EXPECT_FALSE(FileExists(target_));
}

TEST(DownloadFileObjTest, PositionIsRoundedPercent) {
  struct TCase {
    int64_t received, expected;
    int position;
  };
  // position is the rounded percentage. 5 of 1000 is 0.5 and rounds up to 1, 4 of 1000 rounds down
  // to 0, and 333 gives 33. An expected size of -1 gives 0.
  const TCase cases[] = {{0, 1000, 0}, {5, 1000, 1}, {4, 1000, 0}, {333, 1000, 33}, {1000, 1000, 100}, {50, -1, 0}};
  for (const TCase& c : cases) {
    TDownloadFileObj obj;
    obj.OnStarted();
    obj.OnProgress(c.received, c.expected);
    EXPECT_EQ(obj.position(), c.position) << c.received << "/" << c.expected;
    // Progress alone never sets finish, even at 1000 of 1000.
    EXPECT_FALSE(obj.finish());
  }
}

}  // namespace
