#include "UpdateSignature.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

namespace {

// Packages are a few megabytes; the signature never more than a few hundred bytes.
constexpr std::streamsize kMaxSignatureSize = 16 * 1024;
constexpr size_t kReadChunk = 64 * 1024;
// Ed25519 signs the whole message in one pass, so the package is read whole.
constexpr std::streamsize kMaxOneShotSize = 512LL * 1024 * 1024;

struct TKeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct TBioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct TDigestFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

bool Fail(std::string* error, const std::string& reason) {
  if (error) *error = reason;
  ERR_clear_error();
  return false;
}

std::unique_ptr<EVP_PKEY, TKeyFree> LoadPublicKey(const std::string& publicKey) {
  std::string pem = publicKey;
  if (pem.find("-----BEGIN") == std::string::npos) {
    std::ifstream in(publicKey, std::ios::binary);
    if (!in) return nullptr;
    pem.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::unique_ptr<BIO, TBioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return nullptr;
  return std::unique_ptr<EVP_PKEY, TKeyFree>(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
}

}  // namespace

std::string SignatureFileFor(const std::string& packagePath) { return packagePath + kSignatureSuffix; }

bool VerifyDetachedSignature(const std::string& file, const std::string& sigFile, const std::string& publicKey,
                             std::string* error) {
  if (publicKey.empty()) return Fail(error, "no publisher key is configured");
  auto key = LoadPublicKey(publicKey);
  if (!key) return Fail(error, "the publisher key cannot be read");

  std::ifstream sigIn(sigFile, std::ios::binary);
  if (!sigIn) return Fail(error, "no signature file " + sigFile);
  std::vector<unsigned char> signature(static_cast<size_t>(kMaxSignatureSize) + 1);
  sigIn.read(reinterpret_cast<char*>(signature.data()), kMaxSignatureSize + 1);
  std::streamsize sigSize = sigIn.gcount();
  if (sigSize <= 0 || sigSize > kMaxSignatureSize) return Fail(error, "the signature file has an impossible size");
  signature.resize(static_cast<size_t>(sigSize));

  std::ifstream in(file, std::ios::binary);
  if (!in) return Fail(error, "cannot read " + file);
  std::unique_ptr<EVP_MD_CTX, TDigestFree> ctx(EVP_MD_CTX_new());
  if (!ctx) return Fail(error, "out of memory");
  int keyType = EVP_PKEY_get_base_id(key.get());
  if (keyType == EVP_PKEY_ED25519 || keyType == EVP_PKEY_ED448) {
    std::vector<char> content(static_cast<size_t>(kMaxOneShotSize) + 1);
    in.read(content.data(), kMaxOneShotSize + 1);
    std::streamsize size = in.gcount();
    if (in.bad()) return Fail(error, "read error on " + file);
    if (size > kMaxOneShotSize) return Fail(error, file + " is too large to verify");
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
      return Fail(error, "the publisher key cannot verify signatures");
    if (EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                         reinterpret_cast<const unsigned char*>(content.data()), static_cast<size_t>(size)) != 1)
      return Fail(error, "the signature does not match the package");
    return true;
  }
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1)
    return Fail(error, "the publisher key cannot verify SHA-256 signatures");
  std::vector<char> chunk(kReadChunk);
  while (in) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    std::streamsize got = in.gcount();
    if (got > 0 && EVP_DigestVerifyUpdate(ctx.get(), chunk.data(), static_cast<size_t>(got)) != 1)
      return Fail(error, "digest failed");
  }
  if (in.bad()) return Fail(error, "read error on " + file);
  if (EVP_DigestVerifyFinal(ctx.get(), signature.data(), signature.size()) != 1)
    return Fail(error, "the signature does not match the package");
  return true;
}
