/*
 * Scrambles text into hexadecimal pairs and back, with a process-wide default key kept behind a
 * mutex. ScrambleTextSeeded and TryUnscrambleText undo each other for the same key on text without
 * NUL bytes. EncryptText picks a random seed when scrambling, and checks and trims the hex text
 * before unscrambling.
 */
#include "Encrypt.h"

#include <mutex>
#include <random>

#include "ServiceSettings.h"

namespace {

std::mutex& KeyLock() {
  static std::mutex m;
  return m;
}

// A function-local static, set from the settings default on first use, then read and replaced only
// while KeyLock is held.
std::string& DefaultKeyStore() {
  static std::string key = TServiceSettings().DefaultKey;
  return key;
}

// Returns the caller's key when it is non-empty. Otherwise it copies the default into holder, so
// the reference stays valid after the lock is released.
const std::string& EffectiveKey(const std::string& key, std::string& holder) {
  if (!key.empty()) return key;
  holder = GetDefaultScrambleKey();
  return holder;
}

unsigned KeySum(const std::string& key) {
  unsigned sum = 0;
  for (unsigned char c : key) sum += c;
  return sum;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

void AppendHexPair(std::string& out, unsigned value) {
  static const char kDigits[] = "0123456789ABCDEF";
  out += kDigits[(value >> 4) & 0xF];
  out += kDigits[value & 0xF];
}

// The generator is thread_local, so threads draw seeds without sharing or locking it.
uint8_t RandomSeed() {
  thread_local std::mt19937 gen{std::random_device{}()};
  return static_cast<uint8_t>(std::uniform_int_distribution<int>(0, 255)(gen));
}

}  // namespace

void SetDefaultScrambleKey(const std::string& key) {
  std::lock_guard<std::mutex> lock(KeyLock());
  DefaultKeyStore() = key.empty() ? TServiceSettings().DefaultKey : key;
}

std::string GetDefaultScrambleKey() {
  std::lock_guard<std::mutex> lock(KeyLock());
  return DefaultKeyStore();
}

// Example with key "ab" (byte sum 195) and seed 7. The first pair is (195 % 255) ^ 7 = 0xC4. For
// text "A" the chain gives ((7 + 65) % 255) ^ 'a' = 72 ^ 97 = 0x29, so the output is "C429".
std::string ScrambleTextSeeded(const std::string& text, const std::string& keyIn, uint8_t seed) {
  if (text.empty()) return {};
  std::string holder;
  const std::string& key = EffectiveKey(keyIn, holder);
  std::string out;
  out.reserve(2 * text.size() + 2);
  unsigned r = seed;
  AppendHexPair(out, (KeySum(key) % 255) ^ r);
  size_t k = 0;
  for (unsigned char c : text) {
    r = ((r + c) % 255) ^ static_cast<unsigned char>(key[k]);
    k = (k + 1) % key.size();
    AppendHexPair(out, r);
  }
  return out;
}

bool TryUnscrambleText(const std::string& text, const std::string& keyIn, std::string& out) {
  out.clear();
  if (text.size() < 2 || text.size() % 2 != 0) return false;
  for (char c : text) {
    if (HexDigit(c) < 0) return false;
  }
  std::string holder;
  const std::string& key = EffectiveKey(keyIn, holder);
  unsigned r = static_cast<unsigned>(HexDigit(text[0]) * 16 + HexDigit(text[1])) ^ (KeySum(key) % 255);
  size_t k = 0;
  for (size_t i = 2; i + 1 < text.size(); i += 2) {
    unsigned b = static_cast<unsigned>(HexDigit(text[i]) * 16 + HexDigit(text[i + 1]));
    unsigned c = b ^ static_cast<unsigned char>(key[k]);
    k = (k + 1) % key.size();
    // Undoes (r + c) % 255. For the "C429" example, r = 0xC4 ^ 195 = 7 and c = 0x29 ^ 'a' = 72,
    // which gives 72 - 7 = 65.
    int plain = r < c ? static_cast<int>(c) - static_cast<int>(r) : static_cast<int>(c) - static_cast<int>(r) + 255;
    // The chain works modulo 255, so after a chain value of 255 the byte
    // 0xFF comes back as 0. Text never holds NUL, so 0 can only mean 0xFF.
    if (plain == 0) plain = 255;
    out += static_cast<char>(static_cast<unsigned char>(plain));
    r = b;
  }
  return true;
}

// When unscrambling, the result is empty if what is left after dropping an odd digit is not all
// hex, or is shorter than one pair.
std::string EncryptText(const std::string& text, const std::string& key, bool encrypt) {
  if (text.empty()) return {};
  if (encrypt) return ScrambleTextSeeded(text, key, RandomSeed());
  // A trailing odd digit is ignored rather than failing the whole text.
  std::string even = text.substr(0, text.size() - text.size() % 2);
  for (char c : even) {
    if (HexDigit(c) < 0) return {};
  }
  std::string out;
  TryUnscrambleText(even, key, out);
  return out;
}
