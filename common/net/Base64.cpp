/*
 * Encodes and decodes Base64 with the '+' and '/' alphabet. The encoder can break its output into
 * 76-character lines joined by CRLF. The decoder skips whitespace, rejects misplaced padding and
 * stray characters, and clears its output on any failure.
 */
#include "Base64.h"

#include <cstdint>

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr size_t kLineLength = 76;

int DigitValue(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

std::string Base64Encode(const std::string& text, bool singleLine) {
  std::string encoded;
  // Each started 3-byte group yields four characters; e.g. 5 bytes give 8 characters.
  encoded.reserve((text.size() + 2) / 3 * 4);
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  size_t i = 0;
  for (; i + 3 <= text.size(); i += 3) {
    uint32_t group = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    encoded += kAlphabet[(group >> 18) & 63];
    encoded += kAlphabet[(group >> 12) & 63];
    encoded += kAlphabet[(group >> 6) & 63];
    encoded += kAlphabet[group & 63];
  }
  size_t rest = text.size() - i;
  // One leftover byte gives two characters plus "=="; e.g. "M" (0x4D) encodes as "TQ==". Two
  // leftover bytes give three characters plus "=".
  if (rest > 0) {
    uint32_t group = uint32_t{bytes[i]} << 16;
    if (rest == 2) group |= uint32_t{bytes[i + 1]} << 8;
    encoded += kAlphabet[(group >> 18) & 63];
    encoded += kAlphabet[(group >> 12) & 63];
    encoded += rest == 2 ? kAlphabet[(group >> 6) & 63] : '=';
    encoded += '=';
  }
  // Output of up to 76 characters stays on one line. Longer output gets CRLF between lines but
  // none after the last.
  if (singleLine || encoded.size() <= kLineLength) return encoded;

  std::string lines;
  lines.reserve(encoded.size() + encoded.size() / kLineLength * 2);
  for (size_t at = 0; at < encoded.size(); at += kLineLength) {
    if (at > 0) lines += "\r\n";
    lines.append(encoded, at, kLineLength);
  }
  return lines;
}

bool Base64Decode(const std::string& text, std::string& out) {
  out.clear();
  uint32_t group = 0;
  int digits = 0;
  int padding = 0;
  for (char c : text) {
    // Whitespace is skipped anywhere, so line-broken encoder output decodes as it is.
    if (c == '\r' || c == '\n' || c == ' ' || c == '\t') continue;
    if (c == '=') {
      // Padding may only complete the third or fourth place of a group.
      if (digits + padding < 2) return out.clear(), false;
      ++padding;
      if (digits + padding > 4) return out.clear(), false;
      continue;
    }
    int v = DigitValue(c);
    // Any digit after a '=' is rejected.
    if (v < 0 || padding > 0) return out.clear(), false;
    group = (group << 6) | static_cast<uint32_t>(v);
    // '=' never raises `digits`, so a padded final group leaves 2 or 3 digits for the tail below.
    if (++digits == 4) {
      out += static_cast<char>((group >> 16) & 0xFF);
      out += static_cast<char>((group >> 8) & 0xFF);
      out += static_cast<char>(group & 0xFF);
      group = 0;
      digits = 0;
    }
  }
  // Padding must complete a four-place group. Unpadded partial groups are accepted as well.
  if (padding > 0 && digits + padding != 4) return out.clear(), false;
  // A single leftover digit carries only 6 bits, which is less than one byte.
  if (digits == 1) return out.clear(), false;
  // Two digits are 12 bits, shifted up to yield one byte; three digits are 18 bits and yield two
  // bytes.
  if (digits == 2) {
    group <<= 12;
    out += static_cast<char>((group >> 16) & 0xFF);
  } else if (digits == 3) {
    group <<= 6;
    out += static_cast<char>((group >> 16) & 0xFF);
    out += static_cast<char>((group >> 8) & 0xFF);
  }
  return true;
}
