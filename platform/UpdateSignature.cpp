/*
 * Checks a downloaded update package against a manifest signed with the publisher's public key.
 * VerifyUpdatePackage reads the signature file, at most one byte past kMaxManifestSize.
 * ReadSignedManifest then splits off the last "Signature: " line, verifies it over the bytes above
 * with OpenSSL and parses the fields. FileMatchesManifest streams the package through SHA-256 to
 * compare length and digest. ManifestAcceptable separately checks the product and version of a
 * manifest already read.
 */
#include "UpdateSignature.h"

#include <fcntl.h>
#include <unistd.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cctype>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <vector>

namespace {

constexpr size_t kReadChunk = 64 * 1024;
constexpr const char* kSignatureField = "Signature: ";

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
  // Clearing the queue keeps errors from this check out of later, unrelated OpenSSL calls.
  ERR_clear_error();
  return false;
}

std::unique_ptr<EVP_PKEY, TKeyFree> LoadPublicKey(const std::string& publicKey) {
  std::string pem = publicKey;
  // Text containing a PEM header is taken as the key itself. Anything else is a file path, and a
  // missing file gives nullptr.
  if (pem.find("-----BEGIN") == std::string::npos) {
    std::ifstream in(publicKey, std::ios::binary);
    if (!in) return nullptr;
    pem.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::unique_ptr<BIO, TBioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return nullptr;
  return std::unique_ptr<EVP_PKEY, TKeyFree>(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
}

bool DecodeBase64(const std::string& text, std::string& bytes) {
  // Base64 comes in 4-character groups, so other lengths are refused before decoding. The loop
  // allows only the Base64 alphabet and '='.
  if (text.empty() || text.size() % 4 != 0 || text.size() > kMaxManifestSize) return false;
  for (char c : text)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/' && c != '=') return false;
  std::string out(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return false;
  // EVP_DecodeBlock counts the zero bytes that padding produces. A 4-character group ending in
  // "==" decodes to 3 bytes of which 1 is real, so 2 come off.
  size_t padding = 0;
  if (text.back() == '=') ++padding;
  if (text.size() >= 2 && text[text.size() - 2] == '=') ++padding;
  out.resize(static_cast<size_t>(n) - padding);
  bytes = std::move(out);
  return true;
}

bool VerifyBytes(EVP_PKEY* key, const std::string& signature, const std::string& message, std::string* error) {
  std::unique_ptr<EVP_MD_CTX, TDigestFree> ctx(EVP_MD_CTX_new());
  if (!ctx) return Fail(error, "out of memory");
  int keyType = EVP_PKEY_get_base_id(key);
  // Ed25519 and Ed448 sign the message itself; the others its SHA-256.
  const EVP_MD* md = (keyType == EVP_PKEY_ED25519 || keyType == EVP_PKEY_ED448) ? nullptr : EVP_sha256();
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, key) != 1)
    return Fail(error, "the publisher key cannot verify signatures");
  if (EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
    return Fail(error, "the manifest's signature does not verify with the publisher key");
  return true;
}

bool IsLowerHex(const std::string& text, size_t length) {
  if (text.size() != length) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool ParseSize(const std::string& text, uint64_t& size) {
  // At most 15 digits keeps the value below 10^15, far under 2^64, so the loop cannot overflow. A
  // leading zero is refused except in "0" itself, so each size has one spelling.
  if (text.empty() || text.size() > 15 || (text.size() > 1 && text[0] == '0')) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  size = v;
  return true;
}

// Lower-case digits match the form IsLowerHex requires of the manifest, so the two compare as
// plain strings.
std::string HexOf(const unsigned char* bytes, size_t length) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < length; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

}  // namespace

std::string SignatureFileFor(const std::string& packagePath) { return packagePath + kSignatureSuffix; }

std::string UpdateManifestBody(const TUpdateManifest& manifest) {
  return "Product: " + manifest.product + "\nVersion: " + manifest.version + "\nSize: " +
         std::to_string(manifest.size) + "\nSHA256: " + manifest.sha256 + "\n";
}

bool ReadSignedManifest(const std::string& text, const std::string& publicKey, TUpdateManifest& manifest,
                        std::string* error) {
  if (publicKey.empty()) return Fail(error, "no publisher key is configured");
  auto key = LoadPublicKey(publicKey);
  if (!key) return Fail(error, "the publisher key cannot be read");
  if (text.empty() || text.size() > kMaxManifestSize) return Fail(error, "the manifest has an impossible size");

  // The signed part is every line above the signature line, which is last.
  size_t signatureLine = text.rfind(std::string("\n") + kSignatureField);
  if (signatureLine == std::string::npos) return Fail(error, "the manifest carries no signature");
  std::string body = text.substr(0, signatureLine + 1);
  std::string encoded = text.substr(signatureLine + 1 + std::string(kSignatureField).size());
  // Only one trailing LF is dropped. Any further text after the signature holds a character that
  // DecodeBase64 refuses.
  if (!encoded.empty() && encoded.back() == '\n') encoded.pop_back();
  std::string signature;
  if (!DecodeBase64(encoded, signature)) return Fail(error, "the manifest's signature is not Base64");
  if (!VerifyBytes(key.get(), signature, body, error)) return false;

  // Signed, so the publisher wrote it; still read it strictly.
  std::map<std::string, std::string> fields;
  size_t pos = 0;
  // The body always ends in LF, so find never returns npos here. An empty line has no ": " and is
  // refused, as is a repeated name. Names other than the four read below are accepted but unused.
  while (pos < body.size()) {
    size_t end = body.find('\n', pos);
    std::string line = body.substr(pos, end - pos);
    pos = end + 1;
    size_t colon = line.find(": ");
    if (colon == std::string::npos || colon == 0) return Fail(error, "the manifest has a malformed line");
    if (!fields.emplace(line.substr(0, colon), line.substr(colon + 2)).second)
      return Fail(error, "the manifest names " + line.substr(0, colon) + " twice");
  }
  TUpdateManifest read;
  // A missing field reads as empty through operator[]. An empty Product, Size or SHA256 then fails
  // its check below.
  read.product = fields["Product"];
  read.version = fields["Version"];
  read.sha256 = fields["SHA256"];
  std::array<uint32_t, 4> parts{};
  if (read.product.empty()) return Fail(error, "the manifest names no product");
  if (!ParseProductVersion(read.version, parts)) return Fail(error, "the manifest's version is malformed");
  if (!ParseSize(fields["Size"], read.size)) return Fail(error, "the manifest's size is malformed");
  if (!IsLowerHex(read.sha256, 64)) return Fail(error, "the manifest's SHA256 is malformed");
  // The out parameter is assigned only after every check passed, so a failure leaves the caller's
  // value as it was.
  manifest = read;
  return true;
}

bool FileMatchesManifest(int fd, const TUpdateManifest& manifest, std::string* error) {
  // The file is hashed from its start whatever its current offset, so fd must be seekable.
  if (::lseek(fd, 0, SEEK_SET) != 0) return Fail(error, "the package cannot be read from its start");
  std::unique_ptr<EVP_MD_CTX, TDigestFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return Fail(error, "out of memory");
  std::vector<char> chunk(kReadChunk);
  uint64_t total = 0;
  for (;;) {
    ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(error, "read error on the package");
    if (n == 0) break;
    total += static_cast<uint64_t>(n);
    // A package longer than it was signed for is refused before it is all read.
    if (total > manifest.size) return Fail(error, "the package is larger than its manifest says");
    if (EVP_DigestUpdate(ctx.get(), chunk.data(), static_cast<size_t>(n)) != 1) return Fail(error, "digest failed");
  }
  // The early check in the loop catches a longer file. This one catches a shorter one, e.g. 1000
  // bytes read against a Size of 1843216.
  if (total != manifest.size)
    return Fail(error, "the package has " + std::to_string(total) + " bytes, its manifest says " +
                           std::to_string(manifest.size));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return Fail(error, "digest failed");
  if (HexOf(digest, length) != manifest.sha256) return Fail(error, "the package's SHA-256 differs from its manifest");
  return true;
}

bool ManifestAcceptable(const TUpdateManifest& manifest, const std::string& offeredVersion,
                        const std::string& floorVersion, std::string* error) {
  if (manifest.product != kUpdateProductName)
    return Fail(error, "the package is for \"" + manifest.product + "\", not " + kUpdateProductName);
  if (!offeredVersion.empty() && CompareProductVersions(manifest.version, offeredVersion) != 0)
    return Fail(error, "the package is version " + manifest.version + ", the offer said " + offeredVersion);
  // A result of 0 is refused as well as a negative one, so a manifest whose version compares equal
  // to the floor fails.
  if (CompareProductVersions(manifest.version, floorVersion) <= 0)
    return Fail(error, "the package's version " + manifest.version + " is not newer than " + floorVersion);
  return true;
}

bool VerifyUpdatePackage(const std::string& file, const std::string& sigFile, const std::string& publicKey,
                         TUpdateManifest* manifest, std::string* error) {
  if (publicKey.empty()) return Fail(error, "no publisher key is configured");
  std::ifstream sigIn(sigFile, std::ios::binary);
  if (!sigIn) return Fail(error, "no signature file " + sigFile);
  // Reading one byte beyond the limit lets an oversized file reach ReadSignedManifest with a
  // length it refuses, instead of being cut to a length that passes.
  std::string text(kMaxManifestSize + 1, '\0');
  sigIn.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(sigIn.gcount()));
  TUpdateManifest read;
  if (!ReadSignedManifest(text, publicKey, read, error)) return false;
  // O_NOFOLLOW makes open fail when the last element of the package path is a symbolic link.
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return Fail(error, "cannot read " + file);
  bool ok = FileMatchesManifest(fd, read, error);
  ::close(fd);
  if (ok && manifest) *manifest = read;
  return ok;
}
