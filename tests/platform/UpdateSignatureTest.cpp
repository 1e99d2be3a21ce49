#include "UpdateSignature.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

#include "support/TestSupport.h"

namespace {

struct TKey {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, EVP_PKEY_free};

  std::string PublicPem() const {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, key.get());
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<size_t>(n));
    BIO_free(bio);
    return pem;
  }

  std::string Sign(const std::string& content) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    size_t len = 0;
    if (EVP_PKEY_get_base_id(key.get()) == EVP_PKEY_ED25519) {
      // Ed25519 signs the message itself, in one pass.
      EXPECT_EQ(EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key.get()), 1);
      std::string sig(64, '\0');
      len = sig.size();
      EXPECT_EQ(EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                               reinterpret_cast<const unsigned char*>(content.data()), content.size()),
                1);
      sig.resize(len);
      EVP_MD_CTX_free(ctx);
      return sig;
    }
    EXPECT_EQ(EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key.get()), 1);
    EXPECT_EQ(EVP_DigestSignUpdate(ctx, content.data(), content.size()), 1);
    EXPECT_EQ(EVP_DigestSignFinal(ctx, nullptr, &len), 1);
    std::string sig(len, '\0');
    EXPECT_EQ(EVP_DigestSignFinal(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len), 1);
    sig.resize(len);
    EVP_MD_CTX_free(ctx);
    return sig;
  }
};

TKey RsaKey() {
  TKey k;
  k.key.reset(EVP_RSA_gen(2048));
  return k;
}

TKey EcKey() {
  TKey k;
  k.key.reset(EVP_EC_gen("P-256"));
  return k;
}

TKey Ed25519Key() {
  TKey k;
  k.key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  return k;
}

class UpdateSignatureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    package_ = dir_.Path() + "UpdateAssistant.tmp";
    // A package larger than one read chunk, with every byte value.
    content_.reserve(200000);
    for (int i = 0; i < 200000; ++i) content_.push_back(static_cast<char>(i * 7));
    WriteFileText(package_, content_);
  }
  TTestDir dir_;
  std::string package_;
  std::string content_;
};

TEST_F(UpdateSignatureTest, AcceptsOnlyTheSignatureOfThisPackageByThisKey) {
  static const TKey rsa = RsaKey();
  static const TKey ec = EcKey();
  static const TKey other = RsaKey();
  static const TKey ed = Ed25519Key();
  static const TKey otherEd = Ed25519Key();
  struct TCase {
    const char* name;
    const TKey& signer;
    const TKey& expected;
    bool tamper;
    bool ok;
  };
  const TCase cases[] = {
      {"rsa good", rsa, rsa, false, true},
      {"ec good", ec, ec, false, true},
      {"signed by another key", other, rsa, false, false},
      {"package changed after signing", rsa, rsa, true, false},
      {"ed25519 good", ed, ed, false, true},
      {"ed25519 by another key", otherEd, ed, false, false},
      {"ed25519, package changed after signing", ed, ed, true, false},
      {"ed25519 signature, rsa key expected", ed, rsa, false, false},
  };
  for (const TCase& c : cases) {
    WriteFileText(package_, content_);
    std::string sigFile = SignatureFileFor(package_);
    WriteFileText(sigFile, c.signer.Sign(content_));
    if (c.tamper) {
      std::string changed = content_;
      changed[100000] ^= 1;
      WriteFileText(package_, changed);
    }
    std::string error;
    EXPECT_EQ(VerifyDetachedSignature(package_, sigFile, c.expected.PublicPem(), &error), c.ok) << c.name;
    EXPECT_EQ(error.empty(), c.ok) << c.name << ": " << error;
  }
}

TEST_F(UpdateSignatureTest, RefusesMissingOrBrokenPieces) {
  static const TKey rsa = RsaKey();
  std::string sigFile = SignatureFileFor(package_);
  EXPECT_EQ(sigFile, dir_.Path() + "UpdateAssistant.tmp.sig");
  std::string pem = rsa.PublicPem();
  std::string keyFile = dir_.Path() + "publisher.pem";
  WriteFileText(keyFile, pem);

  EXPECT_FALSE(VerifyDetachedSignature(package_, sigFile, pem)) << "no signature file";
  WriteFileText(sigFile, "");
  EXPECT_FALSE(VerifyDetachedSignature(package_, sigFile, pem)) << "empty signature";
  WriteFileText(sigFile, std::string(100000, 'x'));
  EXPECT_FALSE(VerifyDetachedSignature(package_, sigFile, pem)) << "oversized signature";
  WriteFileText(sigFile, rsa.Sign(content_));
  EXPECT_TRUE(VerifyDetachedSignature(package_, sigFile, pem));
  EXPECT_TRUE(VerifyDetachedSignature(package_, sigFile, keyFile)) << "key given as a file path";
  EXPECT_FALSE(VerifyDetachedSignature(package_, sigFile, ""));
  EXPECT_FALSE(VerifyDetachedSignature(package_, sigFile, "-----BEGIN PUBLIC KEY-----\ngarbage\n-----END PUBLIC KEY-----\n"));
  EXPECT_FALSE(VerifyDetachedSignature(package_, sigFile, dir_.Path() + "no-such-key.pem"));
  EXPECT_FALSE(VerifyDetachedSignature(dir_.Path() + "missing.tmp", sigFile, pem));
}

}  // namespace
