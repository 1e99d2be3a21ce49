#include "CardModel.h"

#include <openssl/evp.h>

#include <cstdio>

namespace {

// Bumped when the card text written for the same data changes, so clients
// fetch every card again.
constexpr const char* kCardFormatRevision = "1";

// FNV-1a, fed field by field with a separator no field can hold.
struct TFnv {
  uint64_t value = 0xcbf29ce484222325ULL;
  void Add(const std::string& text) {
    for (unsigned char c : text) {
      value ^= c;
      value *= 0x100000001b3ULL;
    }
    value ^= 0xff;  // not a byte of UTF-8 text
    value *= 0x100000001b3ULL;
  }
};

}  // namespace

const char* BookSegment(TBook book) { return book == TBook::Company ? "company" : "personal"; }

uint64_t CardHash(const TCardData& card) {
  TFnv fnv;
  fnv.Add(kCardFormatRevision);
  fnv.Add(card.serverID);
  fnv.Add(card.name);
  fnv.Add(card.email);
  for (const auto& path : card.departments) {
    fnv.Add("/");
    for (const std::string& name : path) fnv.Add(name);
  }
  return fnv.value;
}

std::string FormatEtag(uint64_t hash) {
  char text[24];
  std::snprintf(text, sizeof text, "\"%016llx\"", static_cast<unsigned long long>(hash));
  return text;
}

std::string CardUid(const std::string& account, TBook book, const std::string& serverID) {
  // RFC 4122 section 4.3: SHA-1 of a namespace id and the name. The namespace
  // is this program's own (a fixed random UUID).
  static const unsigned char kNamespace[16] = {0x6b, 0x1e, 0x0c, 0x52, 0x3a, 0x4f, 0x4d, 0x8e,
                                               0x9c, 0x27, 0x55, 0x0d, 0xa4, 0x61, 0xf2, 0x13};
  std::string name = account + '\n' + BookSegment(book) + '\n' + serverID;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr);
  EVP_DigestUpdate(ctx, kNamespace, sizeof kNamespace);
  EVP_DigestUpdate(ctx, name.data(), name.size());
  EVP_DigestFinal_ex(ctx, digest, &length);
  EVP_MD_CTX_free(ctx);
  digest[6] = static_cast<unsigned char>((digest[6] & 0x0f) | 0x50);
  digest[8] = static_cast<unsigned char>((digest[8] & 0x3f) | 0x80);
  char text[40];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", digest[0],
                digest[1], digest[2], digest[3], digest[4], digest[5], digest[6], digest[7], digest[8], digest[9],
                digest[10], digest[11], digest[12], digest[13], digest[14], digest[15]);
  return text;
}
