// An ordered list of (name, value) text pairs whose names compare without
// regard to the case of the ASCII letters A-Z. The HTTP header table keeps
// its headers in one.
#pragma once

#include <string>
#include <utility>
#include <vector>

// True when the two names are equal, ignoring the case of A-Z only.
bool SameNameIgnoringCase(const std::string& a, const std::string& b);
// Lower-cases the ASCII letters A-Z; other bytes stay as they are.
std::string AsciiLower(std::string text);
// Upper-cases the ASCII letters a-z; other bytes stay as they are.
std::string AsciiUpper(std::string text);
// Removes spaces, tabs, CR and LF at both ends.
std::string TrimText(const std::string& text);

class TKeyValueList {
 public:
  // Position of the first pair with this name, -1 when there is none.
  int IndexOf(const std::string& name) const;
  // Appends the pair unless the name is present; true when appended.
  bool AddIfAbsent(const std::string& name, const std::string& value);
  // Replaces the value of the first pair with this name in place, or appends.
  void Set(const std::string& name, const std::string& value);
  // Appends without looking for the name.
  void Append(const std::string& name, const std::string& value);
  // Removes the first pair with this name; true when one was there.
  bool Remove(const std::string& name);
  void Clear() { items_.clear(); }
  // Value of the first pair with this name, empty when absent.
  std::string Value(const std::string& name) const;
  // Name and value at an index; empty for an index out of range.
  std::string NameAt(int index) const;
  std::string ValueAt(int index) const;
  int Count() const { return static_cast<int>(items_.size()); }

 private:
  std::vector<std::pair<std::string, std::string>> items_;
};
