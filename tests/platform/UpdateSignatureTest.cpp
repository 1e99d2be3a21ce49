/*
 * Tests update package verification. A signed manifest names the product, version, size and
 * SHA-256 of a package. VerifyUpdatePackage accepts the package only if the manifest's signature
 * checks against the expected public key and the file on disk has that size and digest.
 * ReadSignedManifest checks a manifest alone, and ParseProductVersion and CompareProductVersions
 * handle versions of up to four numeric parts. ManifestAcceptable decides whether a verified
 * manifest is an acceptable update. TUpdateSigner makes Ed25519, RSA or EC keys and signs
 * manifests, and the publisher's sign-update script must write manifests that the client accepts.
 */
#include "UpdateSignature.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <openssl/evp.h>

#include "support/TestSupport.h"
#include "support/UpdateSigner.h"

namespace {

class UpdateSignatureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    package_ = dir_.Path() + "UpdateAssistant.tmp";
    // The manifest path is derived from the package path, as the signing script also relies on.
    sigFile_ = SignatureFileFor(package_);
    // A package larger than one read piece, with every byte value.
    content_.reserve(200000);
    // Because 7 is odd, i * 7 modulo 256 runs through all 256 byte values in every 256 bytes.
    for (int i = 0; i < 200000; ++i) content_.push_back(static_cast<char>(i * 7));
    WriteFileText(package_, content_);
  }
  TTestDir dir_;
  std::string package_;
  std::string sigFile_;
  std::string content_;
};

TEST_F(UpdateSignatureTest, AcceptsOnlyAManifestOfThisPackageSignedByThisKey) {
  // The signers are static, so their keys are made once.
  static const TUpdateSigner ed;
  static const TUpdateSigner otherEd;
  static const TUpdateSigner rsa(TUpdateSigner::TKind::Rsa);
  static const TUpdateSigner ec(TUpdateSigner::TKind::Ec);
  struct TCase {
    const char* name;
    const TUpdateSigner& signer;
    const TUpdateSigner& expected;
    std::string package;   // what lies on disk
    std::string manifest;  // as the signer wrote it
    bool ok;
  };
  std::string changed = content_;
  // Flipping one low bit in the middle keeps the size and changes only the digest.
  changed[100000] ^= 1;
  const TCase cases[] = {
      {"ed25519 good", ed, ed, content_, ed.Manifest(content_, "2.0.0.0"), true},
      {"rsa good", rsa, rsa, content_, rsa.Manifest(content_, "2.0.0.0"), true},
      {"ec good", ec, ec, content_, ec.Manifest(content_, "2.0.0.0"), true},
      {"signed by another key", otherEd, ed, content_, otherEd.Manifest(content_, "2.0.0.0"), false},
      {"ed25519 manifest, rsa key expected", ed, rsa, content_, ed.Manifest(content_, "2.0.0.0"), false},
      {"package changed after signing", ed, ed, changed, ed.Manifest(content_, "2.0.0.0"), false},
      {"package cut short", ed, ed, content_.substr(0, 1000), ed.Manifest(content_, "2.0.0.0"), false},
      {"package grown", ed, ed, content_ + "x", ed.Manifest(content_, "2.0.0.0"), false},
      {"size claim differs from the digest's package", ed, ed, content_,
       ed.Manifest(content_, "2.0.0.0", "Tavrin", 5), false},
  };
  for (const TCase& c : cases) {
    WriteFileText(package_, c.package);
    WriteFileText(sigFile_, c.manifest);
    std::string error;
    TUpdateManifest manifest;
    // The key checked against is chosen apart from the signer, which gives the cases of a wrong
    // key and of a wrong algorithm.
    EXPECT_EQ(VerifyUpdatePackage(package_, sigFile_, c.expected.PublicPem(), &manifest, &error), c.ok) << c.name;
    // An error text is set exactly when verification fails.
    EXPECT_EQ(error.empty(), c.ok) << c.name << ": " << error;
    if (c.ok) {
      EXPECT_EQ(manifest.version, "2.0.0.0") << c.name;
      EXPECT_EQ(manifest.product, "Tavrin") << c.name;
      EXPECT_EQ(manifest.size, content_.size()) << c.name;
      EXPECT_EQ(manifest.sha256, Sha256Hex(content_)) << c.name;
    }
  }
}

TEST_F(UpdateSignatureTest, RefusesManifestsThatAreNotWellFormedOrChangedAfterSigning) {
  static const TUpdateSigner ed;
  const std::string sha = Sha256Hex(content_);
  const std::string size = std::to_string(content_.size());
  const std::string good = "Product: Tavrin\nVersion: 2.0.0.0\nSize: " + size + "\nSHA256: " + sha + "\n";
  std::string signedGood = ed.SignBody(good);
  std::string versionRaised = signedGood;
  versionRaised.replace(versionRaised.find("2.0.0.0"), 7, "9.0.0.0");
  struct TCase {
    const char* name;
    std::string text;
  };
  const TCase cases[] = {
      {"version changed after signing", versionRaised},
      {"no signature line", good},
      {"signature not Base64", good + "Signature: ***\n"},
      {"empty", ""},
      {"oversized", ed.SignBody(good + "X-Pad: " + std::string(kMaxManifestSize, 'a') + "\n")},
      {"version with markup", ed.SignBody("Product: Tavrin\nVersion: <b>2</b>\nSize: " + size + "\nSHA256: " + sha + "\n")},
      {"version twice", ed.SignBody(good + "Version: 1.0.0.0\n")},
      {"no size", ed.SignBody("Product: Tavrin\nVersion: 2.0.0.0\nSHA256: " + sha + "\n")},
      {"negative size", ed.SignBody("Product: Tavrin\nVersion: 2.0.0.0\nSize: -1\nSHA256: " + sha + "\n")},
      {"digest too short", ed.SignBody("Product: Tavrin\nVersion: 2.0.0.0\nSize: " + size + "\nSHA256: abc\n")},
      {"line without a colon", ed.SignBody(good + "junk\n")},
  };
  for (const TCase& c : cases) {
    TUpdateManifest manifest;
    std::string error;
    // Every case must fail and must give a reason.
    EXPECT_FALSE(ReadSignedManifest(c.text, ed.PublicPem(), manifest, &error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
  }
  TUpdateManifest manifest;
  EXPECT_TRUE(ReadSignedManifest(signedGood, ed.PublicPem(), manifest));
  // The key argument is either PEM text or a path to a file holding it. An empty key, a broken key
  // or a missing file all fail.
  EXPECT_FALSE(ReadSignedManifest(signedGood, "", manifest)) << "no key";
  EXPECT_FALSE(ReadSignedManifest(signedGood, "-----BEGIN PUBLIC KEY-----\ngarbage\n-----END PUBLIC KEY-----\n",
                                  manifest))
      << "broken key";
  std::string keyFile = dir_.Path() + "publisher.pem";
  WriteFileText(keyFile, ed.PublicPem());
  EXPECT_TRUE(ReadSignedManifest(signedGood, keyFile, manifest)) << "key given as a file path";
  EXPECT_FALSE(ReadSignedManifest(signedGood, dir_.Path() + "no-such-key.pem", manifest));

  WriteFileText(sigFile_, signedGood);
  // Even with a good manifest, a missing package or a missing manifest file fails.
  EXPECT_FALSE(VerifyUpdatePackage(dir_.Path() + "missing.tmp", sigFile_, ed.PublicPem())) << "no package";
  EXPECT_FALSE(VerifyUpdatePackage(package_, dir_.Path() + "missing.sig", ed.PublicPem())) << "no manifest";
}

// The publisher's tool writes manifests the client accepts.
TEST_F(UpdateSignatureTest, SignUpdateScriptWritesAcceptedManifests) {
  static const TUpdateSigner ed;
  static const TUpdateSigner ec(TUpdateSigner::TKind::Ec);
  for (const TUpdateSigner* signer : {&ed, &ec}) {
    std::string keyFile = dir_.Path() + "publisher.key";
    WriteFileText(keyFile, signer->PrivatePem());
    ::unlink(sigFile_.c_str());
    // The script takes the key file, the package and the version. It writes the manifest where
    // SignatureFileFor points, because the check below reads sigFile_.
    std::string command = "'" + SourceDir() + "/scripts/sign-update' '" + keyFile + "' '" + package_ + "' 3.1.0.7";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    TUpdateManifest manifest;
    std::string error;
    EXPECT_TRUE(VerifyUpdatePackage(package_, sigFile_, signer->PublicPem(), &manifest, &error)) << error;
    EXPECT_EQ(manifest.version, "3.1.0.7");
    ::unlink(keyFile.c_str());
  }
  std::string bad = "'" + SourceDir() + "/scripts/sign-update' /dev/null '" + package_ + "' '<b>1</b>' 2>/dev/null";
  // A version with markup must make the script exit with non-zero status. Its error output is
  // discarded.
  EXPECT_NE(std::system(bad.c_str()), 0) << "a version with markup is refused";
}

TEST(UpdateVersionTest, ParsesAndOrdersVersions) {
  struct TCase {
    const char* text;
    bool ok;
  };
  const TCase parse[] = {{"1", true},        {"1.2.3.4", true},       {"10.0.0.999999999", true},
                         {"", false},        {"1.2.3.4.5", false},    {"1..2", false},
                         {"1.2.", false},    {".1", false},           {"1.x", false},
                         {" 1.2", false},    {"+1", false},           {"<b>9</b>", false},
                         {"1.1000000000", false}};
  // A version is one to four dot-separated decimal parts, with no sign, spaces or empty parts. A
  // part of 999999999 passes, while 1000000000 is refused.
  for (const TCase& c : parse) {
    std::array<uint32_t, 4> parts{};
    EXPECT_EQ(ParseProductVersion(c.text, parts), c.ok) << c.text;
  }
  struct TOrder {
    const char* a;
    const char* b;
    int order;
  };
  const TOrder orders[] = {{"1.0.0.1", "1.0.0.2", -1}, {"2.0", "2.0.0.0", 0},      {"1.10.0.0", "1.9.0.0", 1},
                           {"10.0.0.0", "9.9.9.9", 1}, {"bad", "1.0.0.0", -1},      {"1.0.0.0", "bad", 1}};
  for (const TOrder& o : orders) EXPECT_EQ(CompareProductVersions(o.a, o.b), o.order) << o.a << " vs " << o.b;
}

TEST(UpdateVersionTest, ManifestMustNameThisProductAndTheOfferedNewerVersion) {
  struct TCase {
    const char* name;
    const char* product;
    const char* signedVersion;
    const char* offered;
    const char* floor;
    bool ok;
  };
  const TCase cases[] = {
      {"newer, as offered", "Tavrin", "2.0.0.0", "2.0.0.0", "1.0.0.0", true},
      {"no offer to compare (hand-over)", "Tavrin", "2.0.0.0", "", "1.0.0.0", true},
      {"older package under a newer claim", "Tavrin", "1.0.0.0", "2.0.0.0", "1.0.0.0", false},
      {"same as running", "Tavrin", "1.0.0.0", "1.0.0.0", "1.0.0.0", false},
      {"older than a version seen before", "Tavrin", "1.5.0.0", "1.5.0.0", "1.6.0.0", false},
      {"another product", "Other", "2.0.0.0", "2.0.0.0", "1.0.0.0", false},
  };
  for (const TCase& c : cases) {
    TUpdateManifest m;
    m.product = c.product;
    m.version = c.signedVersion;
    std::string error;
    // The product must match, and the signed version must be above the floor, since equal to the
    // floor fails. An empty offered version skips the offer comparison.
    EXPECT_EQ(ManifestAcceptable(m, c.offered, c.floor, &error), c.ok) << c.name;
    EXPECT_EQ(error.empty(), c.ok) << c.name;
  }
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// The check reads the package in small pieces: a package far bigger than
// the memory the process may use verifies in a child limited to 256 MiB of
// address space. (The sanitizers reserve terabytes of address space, so
// this runs in the plain build only.)
TEST_F(UpdateSignatureTest, VerifiesUnderAnAddressSpaceLimit) {
  static const TUpdateSigner ed;
  // 300 MiB of zeros: a sparse file, quick to make and to read.
  const off_t size = 300LL * 1024 * 1024;
  int fd = ::open(package_.c_str(), O_WRONLY | O_TRUNC);
  ASSERT_GE(fd, 0);
  // ftruncate extends the file with a hole that reads as zeros, so 300 MiB costs almost no disk
  // space or time.
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
  std::string zeros(1024 * 1024, '\0');
  // The manifest's digest of 300 MiB of zeros, computed piecewise here.
  TUpdateManifest m;
  m.product = "Tavrin";
  m.version = "2.0.0.0";
  m.size = static_cast<uint64_t>(size);
  {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    // Three hundred 1 MiB updates give the same digest as hashing the whole 300 MiB file at once.
    for (int i = 0; i < 300; ++i) EVP_DigestUpdate(ctx, zeros.data(), zeros.size());
    unsigned char digest[32];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, digest, &len);
    EVP_MD_CTX_free(ctx);
    // Each digest byte becomes two lowercase hex digits, high half first.
    static const char kHex[] = "0123456789abcdef";
    for (unsigned char b : digest) {
      m.sha256 += kHex[b >> 4];
      m.sha256 += kHex[b & 15];
    }
  }
  // UpdateManifestBody renders the fields as the text to be signed.
  WriteFileText(sigFile_, ed.SignBody(UpdateManifestBody(m)));
  std::string key = ed.PublicPem();
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit limit{256UL * 1024 * 1024, 256UL * 1024 * 1024};
    // Exit codes: 3 means the limit could not be set, 1 a rejection, 4 an allocation failure and 0
    // a pass.
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(3);
    int status = 2;
    try {
      status = VerifyUpdatePackage(package_, sigFile_, key) ? 0 : 1;
    } catch (...) {
      status = 4;  // bad_alloc: the check wanted more than the limit
    }
    ::_exit(status);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A death by signal fails here, before any exit code is read.
  ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif

}  // namespace
