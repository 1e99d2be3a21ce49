/*
 * Converts TGuid values to and from their text form. ToString always writes the upper-case braced
 * form. TryParse accepts braced or bare text in either case and writes its result only on success.
 */
#include "Interface.h"

#include <cstdio>

std::string TGuid::ToString() const {
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", Data1, Data2, Data3,
                Data4[0], Data4[1], Data4[2], Data4[3], Data4[4], Data4[5], Data4[6], Data4[7]);
  return buf;
}

bool TGuid::TryParse(const std::string& text, TGuid& out) {
  std::string s = text;
  // Strips braces only when both are present around 36 characters, so a lone brace fails the size
  // check below.
  if (s.size() == 38 && s.front() == '{' && s.back() == '}') s = s.substr(1, 36);
  if (s.size() != 36 || s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') return false;
  auto hex = [&](size_t pos, size_t n, uint64_t& v) {
    v = 0;
    for (size_t i = pos; i < pos + n; ++i) {
      char c = s[i];
      // Any non-hex character, such as a misplaced dash, ends parsing with false and leaves out
      // untouched.
      int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
      if (d < 0) return false;
      v = v * 16 + static_cast<uint64_t>(d);
    }
    return true;
  };
  uint64_t v = 0;
  TGuid g;
  if (!hex(0, 8, v)) return false;
  g.Data1 = static_cast<uint32_t>(v);
  if (!hex(9, 4, v)) return false;
  g.Data2 = static_cast<uint16_t>(v);
  if (!hex(14, 4, v)) return false;
  g.Data3 = static_cast<uint16_t>(v);
  if (!hex(19, 2, v)) return false;
  g.Data4[0] = static_cast<uint8_t>(v);
  if (!hex(21, 2, v)) return false;
  g.Data4[1] = static_cast<uint8_t>(v);
  for (int i = 0; i < 6; ++i) {
    if (!hex(24 + 2 * static_cast<size_t>(i), 2, v)) return false;
    g.Data4[2 + i] = static_cast<uint8_t>(v);
  }
  out = g;
  return true;
}
