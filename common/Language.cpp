/*
 * Serves the user-visible texts from one INI document, loaded lazily behind a process-wide lock.
 * Texts loads it once and hands out a shared pointer, so SetLangFileName can drop the document
 * while lookups still search their copy. The lookups unquote values, and GetLangText also
 * sanitizes them to UTF-8.
 */
#include "Language.h"

#include <memory>
#include <mutex>

#include "IniFile.h"
#include "LogFile.h"
#include "TavrinPath.h"

namespace {

struct TLangState {
  std::mutex lock;
  bool loaded = false;
  std::string fileName;  // an explicit choice, or empty for GetLangFileName()
  std::shared_ptr<const TIniFile> texts;
};

TLangState& State() {
  static TLangState* state = new TLangState();
  return *state;
}

// The loaded texts; loads them on first use. The document is shared, so a
// lookup never holds the lock while it searches.
std::shared_ptr<const TIniFile> Texts() {
  TLangState& s = State();
  std::lock_guard<std::mutex> lock(s.lock);
  if (!s.loaded) {
    std::string name = s.fileName.empty() ? GetLangFileName() : s.fileName;
    auto ini = std::make_shared<TIniFile>();
    // A failed load still stores the empty document and marks it loaded, so the warning is logged
    // once and later lookups report their text missing.
    if (ini->LoadFromFile(name, TIniBadFilePolicy::LeaveInPlace) != TIniLoadResult::Loaded)
      LogWarn("Language: no texts from " + name);
    s.fileName = name;
    s.texts = ini;
    s.loaded = true;
  }
  return s.texts;
}

// Profile files drop one pair of matching quotes around a value; the
// language files rely on it for texts that end in a blank.
std::string Unquote(const std::string& value) {
  // Needs two characters, so a lone quote stays; "abc' keeps both ends because they differ.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
    return value.substr(1, value.size() - 2);
  return value;
}

}  // namespace

std::string SanitizeUtf8(const std::string& text) {
  static const char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t len = 0;
    unsigned min = 0;
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      min = 0x10000;
    }
    bool ok = len != 0 && i + len <= n;
    // The mask keeps the lead byte's payload bits, e.g. E2 82 AC gives 0x2, then 0x82, then
    // 0x20AC, which passes the 0x800 minimum.
    unsigned cp = ok ? (c & (0xFF >> (len + 1))) : 0;
    for (size_t k = 1; ok && k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xC0) != 0x80)
        ok = false;
      else
        cp = (cp << 6) | (cc & 0x3F);
    }
    if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (ok) {
      out.append(text, i, len);
      i += len;
    } else {
      out += kReplacement;
      // Only one byte is replaced, so decoding resumes at the next one.
      ++i;
    }
  }
  return out;
}

std::string GetLangText(const std::string& section, const std::string& key) {
  std::string value;
  if (!Texts()->FindValue(section, key, value)) return "Lang:" + section + ":" + key;
  value = Unquote(value);
  if (value.empty()) return key;
  return SanitizeUtf8(value);
}

std::string GetLangTextRaw(const std::string& section, const std::string& key) {
  std::string value;
  if (!Texts()->FindValue(section, key, value)) return key;
  return Unquote(value);
}

void SetLangFileName(const std::string& fileName) {
  TLangState& s = State();
  std::lock_guard<std::mutex> lock(s.lock);
  s.fileName = fileName;
  s.loaded = false;
  s.texts.reset();
}

std::string GetActiveLangFileName() {
  // Called first so that, before any lookup, the default name is chosen and recorded.
  Texts();
  TLangState& s = State();
  std::lock_guard<std::mutex> lock(s.lock);
  return s.fileName;
}
