// A publisher key for tests: signs update manifests the way the update
// server does, with an Ed25519, RSA or EC key made for the test. The
// manifest is written here from its documented form, not with the client's
// own writer, so that the two check each other.
#pragma once

#include <memory>
#include <string>

typedef struct evp_pkey_st EVP_PKEY;

class TUpdateSigner {
 public:
  enum class TKind { Ed25519, Rsa, Ec };
  explicit TUpdateSigner(TKind kind = TKind::Ed25519);
  ~TUpdateSigner();
  TUpdateSigner(const TUpdateSigner&) = delete;
  TUpdateSigner& operator=(const TUpdateSigner&) = delete;

  std::string PublicPem() const;
  std::string PrivatePem() const;
  // The signature over `bytes` (Ed25519 over the bytes, else over their SHA-256).
  std::string Sign(const std::string& bytes) const;
  // A signed manifest for `package` claiming `product` and `version`;
  // `size` -1 gives the package's real size.
  std::string Manifest(const std::string& package, const std::string& version, const std::string& product = "Tavrin",
                       long long size = -1) const;
  // The signed manifest for an arbitrary body (every line ending in LF).
  std::string SignBody(const std::string& body) const;

 private:
  EVP_PKEY* key_ = nullptr;
};

// Lower-case hexadecimal SHA-256 of `bytes`.
std::string Sha256Hex(const std::string& bytes);
