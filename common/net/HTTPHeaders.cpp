/*
 * Keeps the header list of an HTTP message in list_ and offers typed reads and writes for strings,
 * integers, dates and method sets. GetText builds the "Name: value" block from list_ and caches it
 * in text_ while textValid_ is set; the mutating methods call Changed() after editing list_.
 * SetText parses a received block, lowercasing names, keeping only the first of duplicate headers
 * and joining folded continuation lines.
 */
#include "HTTPHeaders.h"

#include <cerrno>
#include <cstdlib>

namespace {
// Index i here is the method's number and bit i of a THTTPMethodSet.
constexpr const char* kMethodNames[kHTTPMethodCount] = {"GET", "POST", "HEAD", "CONNECT",
                                                        "TRACE", "PUT", "DELETE", "OPTIONS", "PROPFIND", "REPORT"};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string TrimBlanks(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && (IsBlank(text[begin]) || text[begin] == '\r')) ++begin;
  while (end > begin && (IsBlank(text[end - 1]) || text[end - 1] == '\r')) --end;
  return text.substr(begin, end - begin);
}

bool IsCredentialHeader(const std::string& name) {
  return SameNameIgnoringCase(name, "Authorization") || SameNameIgnoringCase(name, "Proxy-Authorization");
}
}  // namespace

std::string HTTPMethodName(int method) {
  if (method < 0 || method >= kHTTPMethodCount) return {};
  return kMethodNames[method];
}

int HTTPMethodIndex(const std::string& name) {
  for (int i = 0; i < kHTTPMethodCount; ++i)
    if (name == kMethodNames[i]) return i;
  return -1;
}

bool ParseDecimal(const std::string& text, int64_t& value) {
  if (text.empty()) return false;
  // One leading sign is allowed: "+12" gives 12, while "-" alone or text with blanks is rejected.
  size_t i = (text[0] == '-' || text[0] == '+') ? 1 : 0;
  if (i == text.size()) return false;
  for (size_t k = i; k < text.size(); ++k)
    if (text[k] < '0' || text[k] > '9') return false;
  errno = 0;
  long long parsed = std::strtoll(text.c_str(), nullptr, 10);
  // Values beyond the int64 range are rejected rather than clamped.
  if (errno == ERANGE) return false;
  value = parsed;
  return true;
}

std::string THTTPHeaders::GetText() {
  if (textValid_) return text_;
  text_.clear();
  // One "Name: value\r\n" line per header in list order, with no closing blank line.
  for (int i = 0; i < list_.Count(); ++i) text_ += list_.NameAt(i) + ": " + list_.ValueAt(i) + "\r\n";
  textValid_ = true;
  return text_;
}

std::string THTTPHeaders::GetLoggableText() {
  std::string text;
  for (int i = 0; i < list_.Count(); ++i) {
    const std::string name = list_.NameAt(i);
    // Credential values are masked so the text can go into logs.
    text += name + ": " + (IsCredentialHeader(name) ? std::string("(hidden)") : list_.ValueAt(i)) + "\r\n";
  }
  return text;
}

void THTTPHeaders::SetValue(const std::string& name, const std::string& value) {
  std::string trimmedName = TrimText(name);
  // A name that is blank after trimming is ignored.
  if (trimmedName.empty()) return;
  list_.Set(trimmedName, TrimText(value));
  Changed();
}

bool THTTPHeaders::Remove(const std::string& name) {
  bool removed = list_.Remove(name);
  if (removed) Changed();
  return removed;
}

void THTTPHeaders::SetText(const std::string& block) {
  list_.Clear();
  Changed();
  int lastAccepted = -1;  // index of the header a continuation line extends, -1 for none
  size_t at = 0;
  // The <= reads a last line with no "\n"; a block ending in "\n" yields one more empty line,
  // which has no colon and is skipped.
  while (at <= block.size()) {
    size_t lineEnd = block.find('\n', at);
    if (lineEnd == std::string::npos) lineEnd = block.size();
    std::string line = block.substr(at, lineEnd - at);
    at = lineEnd + 1;
    // Handles both CR LF and bare LF line ends.
    if (!line.empty() && line.back() == '\r') line.pop_back();

    // A line starting with a blank continues the previous accepted header, joined with one space.
    if (!line.empty() && IsBlank(line[0])) {
      std::string more = TrimBlanks(line);
      if (lastAccepted >= 0 && !more.empty()) {
        std::string name = list_.NameAt(lastAccepted);
        std::string value = list_.ValueAt(lastAccepted);
        list_.Set(name, value.empty() ? more : value + " " + more);
      }
      continue;
    }
    // Any other line ends the folding, even one that is dropped, so continuation lines after it
    // are discarded.
    lastAccepted = -1;
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = AsciiLower(TrimBlanks(line.substr(0, colon)));
    if (name.empty()) continue;
    // The first occurrence of a name is kept; only an added header, taken as the last entry, can
    // receive continuation lines, so those of a duplicate are lost.
    if (list_.AddIfAbsent(name, TrimBlanks(line.substr(colon + 1)))) lastAccepted = list_.Count() - 1;
  }
}

void THTTPHeaders::WriteStr(const char* name, const std::string& value) {
  // An empty value removes the header instead of writing it empty.
  if (value.empty())
    list_.Remove(name);
  else
    list_.Set(name, value);
  Changed();
}

int64_t THTTPHeaders::ReadInteger(const char* name, int64_t fallback) {
  int64_t value = 0;
  // A missing or non-numeric value such as "12a" gives `fallback`.
  return ParseDecimal(TrimText(list_.Value(name)), value) ? value : fallback;
}

void THTTPHeaders::WriteInteger(const char* name, int64_t value) {
  // A negative value removes the header.
  if (value < 0)
    list_.Remove(name);
  else
    list_.Set(name, std::to_string(value));
  Changed();
}

TDateTime THTTPHeaders::ReadDate(const char* name) {
  std::string value = list_.Value(name);
  // The wall-clock time written is returned without zone conversion.
  return value.empty() ? 0 : ParseHTTPDate(value, false);
}

void THTTPHeaders::WriteDate(const char* name, TDateTime value) {
  // Values at or below kNoDate, and NaN, remove the header.
  if (!(value > kNoDate)) {
    list_.Remove(name);
  } else {
    std::string text = FormatHTTPDate(value);
    if (text.empty()) return;  // not a date: left as it was
    list_.Set(name, text);
  }
  Changed();
}

THTTPMethodSet THTTPHeaders::ReadMethods(const char* name) {
  std::string upper = AsciiUpper(list_.Value(name));
  THTTPMethodSet set = 0;
  for (int i = 0; i < kHTTPMethodCount; ++i)
    if (upper.find(kMethodNames[i]) != std::string::npos) set |= static_cast<THTTPMethodSet>(1u << i);
  return set;
}

void THTTPHeaders::WriteMethods(const char* name, THTTPMethodSet value) {
  std::string text;
  for (int i = 0; i < kHTTPMethodCount; ++i) {
    // Names are written in index order separated by ", "; an empty set gives empty text, which
    // WriteStr turns into a removal.
    if (!(value & (1u << i))) continue;
    if (!text.empty()) text += ", ";
    text += kMethodNames[i];
  }
  WriteStr(name, text);
}

TRefPtr<IHTTPHeaders> CreateHTTPHeaders() { return TRefPtr<IHTTPHeaders>(new THTTPHeaders()); }
