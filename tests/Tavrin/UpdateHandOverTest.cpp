#include "UpdateHandOver.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>

#include "Language.h"
#include "LogFile.h"
#include "ShellTestSupport.h"
#include "TavrinPath.h"
#include "support/TestSupport.h"

namespace {

struct TSigner {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  ~TSigner() { EVP_PKEY_free(key); }

  std::string PublicPem() const {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, key);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<size_t>(n));
    BIO_free(bio);
    return pem;
  }
  std::string Sign(const std::string& content) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    size_t len = 0;
    EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key);
    EVP_DigestSignUpdate(ctx, content.data(), content.size());
    EVP_DigestSignFinal(ctx, nullptr, &len);
    std::string sig(len, '\0');
    EVP_DigestSignFinal(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len);
    sig.resize(len);
    EVP_MD_CTX_free(ctx);
    return sig;
  }
};

class UpdateHandOverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetLangFileName(SourceDir() + "/lang/enUS.lng");
    OpenLogAt(GetLogFileName());
    data_ = GetDataDir();
    package_ = data_ + "UpdateAssistant.tmp";
    installer_ = data_ + "UpdateAssistant.exe";
    marker_ = dir_.Path() + "installer-ran";
    // The package is a real program: it leaves a marker when it runs.
    script_ = "#!/bin/sh\necho ran > '" + marker_ + "'\n";
  }
  void TearDown() override {
    CloseLog();
    SetLangFileName("");
  }
  void WritePackage(bool sign, const TSigner& signer) {
    WriteFileText(package_, script_);
    if (sign) WriteFileText(package_ + ".sig", signer.Sign(script_));
  }

  TTestDir dir_;
  std::string data_, package_, installer_, marker_, script_;
};

TEST_F(UpdateHandOverTest, AnswersAndSignatures) {
  static const TSigner publisher;
  static const TSigner stranger;
  struct TCase {
    const char* name;
    TMsgAnswer answer;
    const TSigner* signer;  // null: no signature file
    THandOverResult result;
    bool packageKept;
    bool installerRuns;
  };
  const TCase cases[] = {
      {"Yes, signed by the publisher", TMsgAnswer::Yes, &publisher, THandOverResult::Ended, false, true},
      {"Yes, unsigned", TMsgAnswer::Yes, nullptr, THandOverResult::StartNormally, false, false},
      {"Yes, signed by someone else", TMsgAnswer::Yes, &stranger, THandOverResult::StartNormally, false, false},
      {"No keeps the package", TMsgAnswer::No, &publisher, THandOverResult::StartNormally, true, false},
      {"Cancel deletes the package", TMsgAnswer::Cancel, &publisher, THandOverResult::StartNormally, false, false},
  };
  for (const TCase& c : cases) {
    ::unlink(marker_.c_str());
    WriteFileText(installer_, "old installer");
    WritePackage(c.signer != nullptr, c.signer ? *c.signer : publisher);
    TFakeMessageBoxes boxes;
    boxes.answers.push_back(c.answer);
    std::vector<std::string> launched;
    auto launch = [&](const std::string& path) {
      launched.push_back(path);
      return LaunchInstallerDetached(path);
    };
    EXPECT_EQ(RunUpdateHandOver(data_, publisher.PublicPem(), boxes, launch), c.result) << c.name;
    ASSERT_EQ(boxes.asked.size(), 1u) << c.name;
    EXPECT_EQ(boxes.asked[0].buttons, TMsgButtons::YesNoCancel);
    EXPECT_EQ(boxes.asked[0].text, GetLangText("AppInit", "ConfirmUpdateText"));
    EXPECT_EQ(boxes.asked[0].title, GetLangText("AppInit", "ConfirmUpdateTitle"));
    EXPECT_EQ(FileExists(package_), c.packageKept) << c.name;
    if (c.installerRuns) {
      EXPECT_EQ(launched, std::vector<std::string>{installer_}) << c.name;
      EXPECT_EQ(ReadFileText(installer_), script_) << c.name;
      struct stat st {};
      ASSERT_EQ(::stat(installer_.c_str(), &st), 0);
      EXPECT_TRUE(st.st_mode & S_IXUSR) << c.name;
      EXPECT_FALSE(FileExists(package_ + ".sig")) << c.name;
      EXPECT_TRUE(WaitFor([&] { return FileExists(marker_); })) << c.name << ": the installer really ran";
    } else {
      EXPECT_TRUE(launched.empty()) << c.name;
      EXPECT_EQ(ReadFileText(installer_), "old installer") << c.name;
      EXPECT_FALSE(FileExists(marker_)) << c.name;
    }
    ::unlink(package_.c_str());
    ::unlink((package_ + ".sig").c_str());
  }
  CloseLog();
  EXPECT_NE(ReadFileText(GetLogFileName()).find("refused: the signature does not match the package"), std::string::npos);
}

TEST_F(UpdateHandOverTest, NoPackageNoQuestion) {
  TFakeMessageBoxes boxes;
  EXPECT_EQ(RunUpdateHandOver(data_, "", boxes, [](const std::string&) { return true; }),
            THandOverResult::StartNormally);
  EXPECT_TRUE(boxes.asked.empty());
}

TEST_F(UpdateHandOverTest, WithoutAPublisherKeyNothingIsTrusted) {
  static const TSigner publisher;
  WritePackage(true, publisher);
  TFakeMessageBoxes boxes;
  boxes.answers.push_back(TMsgAnswer::Yes);
  bool launched = false;
  EXPECT_EQ(RunUpdateHandOver(data_, "", boxes, [&](const std::string&) { return launched = true; }),
            THandOverResult::StartNormally);
  EXPECT_FALSE(launched);
  EXPECT_FALSE(FileExists(package_));
}

TEST_F(UpdateHandOverTest, FailedLaunchStartsNormally) {
  static const TSigner publisher;
  WritePackage(true, publisher);
  TFakeMessageBoxes boxes;
  boxes.answers.push_back(TMsgAnswer::Yes);
  EXPECT_EQ(RunUpdateHandOver(data_, publisher.PublicPem(), boxes, [](const std::string&) { return false; }),
            THandOverResult::StartNormally);
  EXPECT_TRUE(FileExists(installer_));
}

}  // namespace
