/*
 * ASCII-only case folding and trimming helpers, and an ordered pair list searched linearly with
 * SameNameIgnoringCase. Lookups, Set, AddIfAbsent and Remove act on the first pair whose name
 * matches, while Append adds duplicates freely. A later pair with a repeated name is therefore
 * reachable only through NameAt and ValueAt.
 */
#include "KeyValueList.h"

namespace {
// Only A-Z and a-z change, so bytes above 127 compare exactly, whatever the locale.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
bool IsTrimmed(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
}  // namespace

bool SameNameIgnoringCase(const std::string& a, const std::string& b) {
  // Case mapping never changes length, so differing sizes can return at once.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

std::string AsciiLower(std::string text) {
  for (char& c : text) c = LowerAscii(c);
  return text;
}

std::string AsciiUpper(std::string text) {
  for (char& c : text) c = UpperAscii(c);
  return text;
}

std::string TrimText(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && IsTrimmed(text[begin])) ++begin;
  while (end > begin && IsTrimmed(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

int TKeyValueList::IndexOf(const std::string& name) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (SameNameIgnoringCase(items_[i].first, name)) return static_cast<int>(i);
  return -1;
}

bool TKeyValueList::AddIfAbsent(const std::string& name, const std::string& value) {
  if (IndexOf(name) >= 0) return false;
  items_.emplace_back(name, value);
  return true;
}

void TKeyValueList::Set(const std::string& name, const std::string& value) {
  int i = IndexOf(name);
  if (i >= 0)
    items_[static_cast<size_t>(i)].second = value;
  else
    items_.emplace_back(name, value);
}

void TKeyValueList::Append(const std::string& name, const std::string& value) { items_.emplace_back(name, value); }

bool TKeyValueList::Remove(const std::string& name) {
  int i = IndexOf(name);
  if (i < 0) return false;
  items_.erase(items_.begin() + i);
  return true;
}

std::string TKeyValueList::Value(const std::string& name) const {
  int i = IndexOf(name);
  return i < 0 ? std::string() : items_[static_cast<size_t>(i)].second;
}

std::string TKeyValueList::NameAt(int index) const {
  // A negative or too-large index returns empty, the same as an empty stored value.
  if (index < 0 || index >= Count()) return {};
  return items_[static_cast<size_t>(index)].first;
}

std::string TKeyValueList::ValueAt(int index) const {
  if (index < 0 || index >= Count()) return {};
  return items_[static_cast<size_t>(index)].second;
}
