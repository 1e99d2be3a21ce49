/*
 * Tests RunUpdateHandOver against an update package in the data folder: one Yes/No/Cancel
 * question, a signed manifest beside the package, and a launcher given an open descriptor. The
 * fixture points the language file and the log at test locations, writes the package as a shell
 * script that leaves a marker file when run, and holds a THandOverTrust with one shared publisher
 * key and running version 1.0.0.0. Each test answers the box through TFakeMessageBoxes, wraps or
 * replaces the launcher to see whether and what it was handed, then checks the result, which files
 * remain, and the reason written to the log.
 */
#include "UpdateHandOver.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Language.h"
#include "LogFile.h"
#include "ShellTestSupport.h"
#include "TavrinPath.h"
#include "support/TestSupport.h"
#include "support/UpdateSigner.h"

namespace {

class UpdateHandOverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Loads the real English texts, so the box text and title can be compared with GetLangText.
    SetLangFileName(SourceDir() + "/lang/enUS.lng");
    OpenLogAt(GetLogFileName());
    data_ = GetDataDir();
    package_ = data_ + "UpdateAssistant.tmp";
    // The marker lives outside the data folder, so only running the script can create it.
    marker_ = dir_.Path() + "installer-ran";
    // The package is a real program: it leaves a marker when it runs.
    script_ = "#!/bin/sh\necho ran > '" + marker_ + "'\n";
    trust_.publicKeyPem = publisher().PublicPem();
    trust_.runningVersion = "1.0.0.0";
  }
  void TearDown() override {
    CloseLog();
    SetLangFileName("");
  }
  static const TUpdateSigner& publisher() {
    // A function-local static, so one key pair is made once and shared by every test; `stranger`
    // below is a second, unrelated key.
    static const TUpdateSigner key;
    return key;
  }
  void WritePackage(const std::string& manifest) {
    WriteFileText(package_, script_);
    ::chmod(package_.c_str(), 0600);
    // An empty manifest leaves no .sig file, which is the "no manifest" case.
    if (!manifest.empty()) WriteFileText(package_ + ".sig", manifest);
  }
  std::string LogText() {
    // Closes the log around the read and reopens it at the same file, so the returned text
    // includes what was logged so far and later cases keep logging.
    CloseLog();
    std::string text = ReadFileText(GetLogFileName());
    OpenLogAt(GetLogFileName());
    return text;
  }

  TTestDir dir_;
  std::string data_, package_, marker_, script_;
  THandOverTrust trust_;
};

// What the launcher was handed: the bytes behind the descriptor.
std::string DescriptorContents(int fd) {
  std::string text;
  char buffer[4096];
  off_t offset = 0;
  ssize_t n;
  // pread reads at an explicit offset and leaves the descriptor's file position alone, so the real
  // launcher still starts from where it would have.
  while ((n = ::pread(fd, buffer, sizeof buffer, offset)) > 0) {
    text.append(buffer, static_cast<size_t>(n));
    offset += n;
  }
  return text;
}

TEST_F(UpdateHandOverTest, AnswersManifestsAndVersions) {
  static const TUpdateSigner stranger;
  struct TCase {
    const char* name;
    TMsgAnswer answer;
    std::string manifest;  // empty: none beside the package
    std::string highestSeen;
    THandOverResult result;
    bool packageKept;
    bool installerRuns;
    const char* logged;
  };
  const TCase cases[] = {
      {"Yes, signed newer version", TMsgAnswer::Yes, publisher().Manifest(script_, "2.0.0.0"), "",
       THandOverResult::Ended, false, true, "started the installer"},
      {"Yes, no manifest", TMsgAnswer::Yes, "", "", THandOverResult::StartNormally, false, false, "no manifest"},
      {"Yes, signed by someone else", TMsgAnswer::Yes, stranger.Manifest(script_, "2.0.0.0"), "",
       THandOverResult::StartNormally, false, false, "does not verify"},
      {"Yes, the running version again", TMsgAnswer::Yes, publisher().Manifest(script_, "1.0.0.0"), "",
       THandOverResult::StartNormally, false, false, "is not newer than 1.0.0.0"},
      {"Yes, older than a version that ran before", TMsgAnswer::Yes, publisher().Manifest(script_, "2.0.0.0"),
       "3.0.0.0", THandOverResult::StartNormally, false, false, "is not newer than 3.0.0.0"},
      {"Yes, manifest of another package", TMsgAnswer::Yes, publisher().Manifest(script_ + "#", "2.0.0.0"), "",
       THandOverResult::StartNormally, false, false, "manifest says"},
      {"Yes, another product", TMsgAnswer::Yes, publisher().Manifest(script_, "2.0.0.0", "Other"), "",
       THandOverResult::StartNormally, false, false, "not Tavrin"},
      {"No keeps the package", TMsgAnswer::No, publisher().Manifest(script_, "2.0.0.0"), "",
       THandOverResult::StartNormally, true, false, ""},
      {"Cancel deletes the package", TMsgAnswer::Cancel, publisher().Manifest(script_, "2.0.0.0"), "",
       THandOverResult::StartNormally, false, false, ""},
  };
  for (const TCase& c : cases) {
    ::unlink(marker_.c_str());
    WritePackage(c.manifest);
    TFakeMessageBoxes boxes;
    boxes.answers.push_back(c.answer);
    std::vector<std::string> launched;
    // Records the bytes behind the descriptor, then calls the real launcher, so the script truly
    // runs.
    auto launch = [&](int fd) {
      launched.push_back(DescriptorContents(fd));
      return LaunchInstallerDetached(fd);
    };
    // A fresh copy for each case, so one case's highestVersionSeen does not carry into the next.
    THandOverTrust trust = trust_;
    trust.highestVersionSeen = c.highestSeen;
    EXPECT_EQ(RunUpdateHandOver(data_, trust, boxes, launch), c.result) << c.name;
    ASSERT_EQ(boxes.asked.size(), 1u) << c.name;
    EXPECT_EQ(boxes.asked[0].buttons, TMsgButtons::YesNoCancel);
    EXPECT_EQ(boxes.asked[0].text, GetLangText("AppInit", "ConfirmUpdateText"));
    EXPECT_EQ(boxes.asked[0].title, GetLangText("AppInit", "ConfirmUpdateTitle"));
    // Only "No" keeps the package. Cancel and every refused or completed Yes remove it, and the
    // .sig goes with it.
    EXPECT_EQ(FileExists(package_), c.packageKept) << c.name;
    EXPECT_EQ(FileExists(package_ + ".sig"), c.packageKept && !c.manifest.empty()) << c.name;
    if (c.installerRuns) {
      EXPECT_EQ(launched, std::vector<std::string>{script_}) << c.name << ": the verified file is what runs";
      // The installer is started detached, so the marker may appear only some time after the call
      // returns.
      EXPECT_TRUE(WaitFor([&] { return FileExists(marker_); })) << c.name << ": the installer really ran";
    } else {
      EXPECT_TRUE(launched.empty()) << c.name;
      EXPECT_FALSE(FileExists(marker_)) << c.name;
    }
    // An empty fragment, used by the No and Cancel rows, skips the log check.
    if (*c.logged) {
      EXPECT_NE(LogText().find(c.logged), std::string::npos) << c.name;
    }
    ::unlink(package_.c_str());
    ::unlink((package_ + ".sig").c_str());
  }
}

TEST_F(UpdateHandOverTest, NoPackageNoQuestion) {
  TFakeMessageBoxes boxes;
  // With no package there is nothing to ask about: the result is StartNormally and no box is
  // shown.
  EXPECT_EQ(RunUpdateHandOver(data_, trust_, boxes, [](int) { return true; }), THandOverResult::StartNormally);
  EXPECT_TRUE(boxes.asked.empty());
}

TEST_F(UpdateHandOverTest, WithoutAPublisherKeyNothingIsTrusted) {
  WritePackage(publisher().Manifest(script_, "2.0.0.0"));
  TFakeMessageBoxes boxes;
  boxes.answers.push_back(TMsgAnswer::Yes);
  bool launched = false;
  THandOverTrust noKey = trust_;
  // With the key cleared, even a manifest signed by the publisher is refused, and the package is
  // still deleted.
  noKey.publicKeyPem.clear();
  EXPECT_EQ(RunUpdateHandOver(data_, noKey, boxes, [&](int) { return launched = true; }),
            THandOverResult::StartNormally);
  EXPECT_FALSE(launched);
  EXPECT_FALSE(FileExists(package_));
}

// Only the file the check read may run: a link in the package's place, a
// package others may write, or a data folder open to others are refused.
TEST_F(UpdateHandOverTest, RefusesLinksLooseFilesAndOpenFolders) {
  std::string elsewhere = dir_.Path() + "elsewhere.sh";
  WriteFileText(elsewhere, script_);
  struct TCase {
    const char* name;
    std::function<void()> arrange;
    const char* logged;
  };
  const TCase cases[] = {
      {"a link to a signed file",
       [&] {
         ::unlink(package_.c_str());
         ASSERT_EQ(::symlink(elsewhere.c_str(), package_.c_str()), 0);
       },
       "cannot open it"},
      {"a package others may write", [&] { ::chmod(package_.c_str(), 0666); }, "closed to others"},
      {"a data folder open to others", [&] { ::chmod(data_.c_str(), 0777); }, "was open to others; closed"},
  };
  for (const TCase& c : cases) {
    WritePackage(publisher().Manifest(script_, "2.0.0.0"));
    c.arrange();
    TFakeMessageBoxes boxes;
    boxes.answers.push_back(TMsgAnswer::Yes);
    bool launched = false;
    EXPECT_EQ(RunUpdateHandOver(data_, trust_, boxes, [&](int) { return launched = true; }),
              THandOverResult::StartNormally)
        << c.name;
    EXPECT_FALSE(launched) << c.name;
    EXPECT_FALSE(FileExists(package_)) << c.name;
    EXPECT_NE(LogText().find(c.logged), std::string::npos) << c.name;
    struct stat st {};
    ASSERT_EQ(::stat(data_.c_str(), &st), 0);
    // The permission bits are checked after every case, including the one that opened the folder
    // to 0777, so RunUpdateHandOver must set it back to 0700.
    EXPECT_EQ(st.st_mode & 0777, 0700u) << c.name << ": the data folder is closed again";
  }
  EXPECT_EQ(ReadFileText(elsewhere), script_) << "the link's target is left alone";
}

TEST_F(UpdateHandOverTest, FailedLaunchStartsNormally) {
  WritePackage(publisher().Manifest(script_, "2.0.0.0"));
  TFakeMessageBoxes boxes;
  boxes.answers.push_back(TMsgAnswer::Yes);
  // A launcher that reports failure still leads to a normal start, with the reason in the log.
  EXPECT_EQ(RunUpdateHandOver(data_, trust_, boxes, [](int) { return false; }), THandOverResult::StartNormally);
  EXPECT_NE(LogText().find("cannot start"), std::string::npos);
}

TEST_F(UpdateHandOverTest, LauncherReportsAProgramThatCannotRun) {
  // Not executable content: exec fails, and the launcher says so.
  WriteFileText(package_, "not a program\n");
  // The file is made executable through the descriptor, so exec gets past the permission check and
  // fails only on the content.
  int fd = ::open(package_.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ::fchmod(fd, 0700);
  EXPECT_FALSE(LaunchInstallerDetached(fd));
  ::close(fd);
}

}  // namespace
