/*
 * Holds an OpenSSL key made when the object is constructed and freed in the destructor. The key
 * can be exported as PEM and used to sign bytes. Sign chooses the digest by key type. SignBody
 * appends a base64 "Signature:" line to a body, and Manifest builds the body from the package
 * (product, version, size and SHA-256) before signing it the same way.
 */
#include "UpdateSigner.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <stdexcept>

namespace {

std::string Base64(const std::string& bytes) {
  // EVP_EncodeBlock writes 4 characters per 3 input bytes, rounded up, plus a NUL. For example, 5
  // bytes give a buffer of 4*((5+2)/3)+1 = 9, the call returns 8, and the string is resized to 8.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// The text is copied out of the memory BIO before the BIO is freed; the function takes ownership
// of the BIO.
std::string BioText(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string text(data, static_cast<size_t>(n));
  BIO_free(bio);
  return text;
}

}  // namespace

TUpdateSigner::TUpdateSigner(TKind kind) {
  switch (kind) {
    case TKind::Ed25519: key_ = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"); break;
    case TKind::Rsa: key_ = EVP_RSA_gen(2048); break;
    case TKind::Ec: key_ = EVP_EC_gen("P-256"); break;
  }
  if (!key_) throw std::runtime_error("key generation failed");
}

TUpdateSigner::~TUpdateSigner() { EVP_PKEY_free(key_); }

std::string TUpdateSigner::PublicPem() const {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(bio, key_);
  return BioText(bio);
}

std::string TUpdateSigner::PrivatePem() const {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key_, nullptr, nullptr, 0, nullptr, nullptr);
  return BioText(bio);
}

std::string TUpdateSigner::Sign(const std::string& bytes) const {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Ed25519 signs the message in one pass and needs a null digest; RSA and EC keys sign a SHA-256
  // digest.
  const EVP_MD* md = EVP_PKEY_get_base_id(key_) == EVP_PKEY_ED25519 ? nullptr : EVP_sha256();
  size_t length = 0;
  std::string sig;
  if (EVP_DigestSignInit(ctx, nullptr, md, nullptr, key_) == 1 &&
      EVP_DigestSign(ctx, nullptr, &length, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) == 1) {
    sig.resize(length);
    if (EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &length,
                       reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) == 1)
      sig.resize(length);
    else
      sig.clear();
  }
  EVP_MD_CTX_free(ctx);
  // An empty signature means one of the OpenSSL calls failed, so the function throws instead of
  // returning "".
  if (sig.empty()) throw std::runtime_error("signing failed");
  return sig;
}

std::string TUpdateSigner::SignBody(const std::string& body) const {
  return body + "Signature: " + Base64(Sign(body)) + "\n";
}

std::string TUpdateSigner::Manifest(const std::string& package, const std::string& version, const std::string& product,
                                    long long size) const {
  std::string body = "Product: " + product + "\nVersion: " + version + "\nSize: " +
                     std::to_string(size < 0 ? static_cast<long long>(package.size()) : size) +
                     "\nSHA256: " + Sha256Hex(package) + "\n";
  return SignBody(body);
}

std::string Sha256Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    // Each byte gives two hex digits, high nibble first; for example, 0xa5 gives "a5".
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}
