// The update check and the package download against zentra-sim: a newer
// version is offered, downloaded with progress and verified against the
// simulator's publisher key; broken downloads leave nothing behind.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "DownloadPackage.h"
#include "LogFile.h"
#include "ServiceSettings.h"
#include "support/SimProcess.h"
#include "UpdateInfo.h"
#include "UpdateSignature.h"
#include "support/TestSupport.h"

namespace {

class UpdateEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("no_proxy", "127.0.0.1,localhost", 1);
    OpenLogAt(dir_.Path() + "Tavrin.log");
    release_ = dir_.Path() + "release.json";
    package_ = dir_.Path() + "package.sh";
    WriteFileText(package_, std::string("#!/bin/sh\necho installed\n") + std::string(300000, '#') + "\n");
    WriteRelease("");
    ASSERT_TRUE(sim_.Start(dir_.Path() + "sim", {"--update", release_})) << sim_.Output();
    std::string endpoints = sim_.StateDir() + "/endpoints.ini";
    server_.host = IniValue(endpoints, "Service", "UpdateHost");
    server_.proxy.SettingType = PROXY_SETTING_NONE;
    server_.timeoutMs = 10000;
    download_.proxy = server_.proxy;
    download_.timeoutMs = 10000;
    download_.publicKeyPem = ResolvePublicKeyPem(IniValue(endpoints, "Service", "UpdatePublicKey"));
    ASSERT_NE(download_.publicKeyPem.find("BEGIN PUBLIC KEY"), std::string::npos);
    target_ = dir_.Path() + "UpdateAssistant.tmp";
  }
  void TearDown() override {
    sim_.Stop();
    CloseLog();
  }
  void WriteRelease(const std::string& extra) {
    WriteFileText(release_, "{\"status\": 1, \"newVersion\": \"99.0.0.0\", \"newBuildNumber\": \"990\","
                            " \"description\": \"New tray menu.\\\\r\\\\nFaster sync.\","
                            " \"package\": \"package.sh\"" + extra + "}");
  }
  TUpdateInfo Check(const std::string& version) {
    TUpdateInfo info;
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
  ASSERT_EQ(info.PackageURL.rfind("http://127.0.0.1:", 0), 0u) << info.PackageURL;
  // The simulator recorded the request exactly as sent.
  EXPECT_EQ(ReadFileText(sim_.StateDir() + "/update/000001-CheckForUpdate.xml"),
            BuildUpdateRequest("1.0.0.1", kUpdateRequestUser));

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
  EXPECT_TRUE(VerifyDetachedSignature(target_, SignatureFileFor(target_), download_.publicKeyPem));
  EXPECT_FALSE(FileExists(target_ + ".tmp"));
  ASSERT_FALSE(reports.empty());
  int64_t size = static_cast<int64_t>(ReadFileText(package_).size());
  EXPECT_EQ(reports.back(), std::make_pair(size, size));
  for (size_t i = 1; i < reports.size(); ++i) EXPECT_GE(reports[i].first, reports[i - 1].first);
}

TEST_F(UpdateEndToEndTest, CurrentVersionAndBadKeyOfferNothing) {
  TUpdateInfo current = Check("99.0.0.0");
  EXPECT_TRUE(current.valid);
  EXPECT_EQ(current.Status, 0);
  EXPECT_EQ(current.PackageURL, "");

  WriteRelease(", \"badKey\": true");
  TUpdateInfo tampered = Check("1.0.0.1");
  EXPECT_FALSE(tampered.valid);
  CloseLog();
  EXPECT_NE(ReadFileText(dir_.Path() + "Tavrin.log").find("Updater: ValidateResponse fail"), std::string::npos);
}

TEST_F(UpdateEndToEndTest, TheServerRedirectsToItself) {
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
  const TCase cases[] = {
      {"tampered", "the signature does not match"},
      {"unsigned", "the signature does not match"},
      {"cut", ""},
      {"oversized", "larger than"},
  };
  TUpdateInfo info = Check("1.0.0.1");
  ASSERT_TRUE(info.valid);
  for (const TCase& c : cases) {
    WriteRelease(std::string(", \"packageFault\": \"") + c.fault + "\"");
    // A package of an earlier download must not survive a failed one.
    WriteFileText(target_, "older package");
    WriteFileText(SignatureFileFor(target_), "older signature");
    std::string error;
    EXPECT_FALSE(DownloadUpdatePackage(info.PackageURL, target_, download_, {}, error)) << c.fault;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.fault << ": " << error;
    for (const std::string& left : {target_, SignatureFileFor(target_), target_ + ".tmp", target_ + ".sig.tmp"})
      EXPECT_FALSE(FileExists(left)) << c.fault << ": " << left;
  }
}

TEST_F(UpdateEndToEndTest, DownloadThreadReportsAndStops) {
  TUpdateInfo info = Check("1.0.0.1");
  ASSERT_TRUE(info.valid);
  {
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
    EXPECT_FALSE(thread.Progress().finish());
    EXPECT_FALSE(FileExists(target_));
  }
  {
    TDownloadFileThread thread("", target_, download_);
    thread.Start();
    thread.Wait();
    EXPECT_FALSE(thread.Succeeded());
  }
}

TEST(DownloadFileObjTest, PositionIsRoundedPercent) {
  struct TCase {
    int64_t received, expected;
    int position;
  };
  const TCase cases[] = {{0, 1000, 0}, {5, 1000, 1}, {4, 1000, 0}, {333, 1000, 33}, {1000, 1000, 100}, {50, -1, 0}};
  for (const TCase& c : cases) {
    TDownloadFileObj obj;
    obj.OnStarted();
    obj.OnProgress(c.received, c.expected);
    EXPECT_EQ(obj.position(), c.position) << c.received << "/" << c.expected;
    EXPECT_FALSE(obj.finish());
  }
}

}  // namespace
