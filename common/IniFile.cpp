/*
 * Keeps an INI document as a vector of sections, each holding its lines as entries in file order;
 * non-key lines are stored too, so ToText writes them back. LoadFromFile reads the bytes through
 * ReadWholeFile and hands them to LoadFromText. SaveToFile serializes with ToText into a temporary
 * file and renames it over the target. Every lookup and write finds the section, then the first
 * matching key, comparing ASCII case-insensitively after the same cleaning the writers apply.
 */
#include "IniFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "LogFile.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Cuts spaces and tabs from both ends of the range [begin, end) of s; an all-blank range gives an
// empty string.
std::string Trim(const std::string& s, size_t begin, size_t end) {
  while (begin < end && IsBlank(s[begin])) ++begin;
  while (end > begin && IsBlank(s[end - 1])) --end;
  return s.substr(begin, end - begin);
}

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Keys and values may not carry line breaks or NUL into the file; keys may
// not carry "=" either, or the key would read back split at it.
std::string CleanValue(const std::string& value) {
  std::string out = value;
  for (char& c : out) {
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  }
  return out;
}

// Readers clean their key the same way, so a key written as "a=b" is stored as "a_b" and is still
// found by "a=b".
std::string CleanKey(const std::string& key) {
  std::string out = Trim(key, 0, key.size());
  for (char& c : out) {
    if (c == '\r' || c == '\n' || c == '\0' || c == '=') c = '_';
  }
  return out;
}

// "]" is mapped because LoadFromText ends a header name at the first "]".
std::string CleanSection(const std::string& section) {
  std::string out = Trim(section, 0, section.size());
  for (char& c : out) {
    if (c == '\r' || c == '\n' || c == '\0' || c == ']') c = '_';
  }
  return out;
}

// Reads the whole file; 0 read, 1 missing, -1 refused (errno or reason logged).
int ReadWholeFile(const std::string& path, std::string& text) {
  // Only a missing file or a path through a non-folder counts as missing. Any other open failure
  // is refused, so an unreadable file is never taken for an absent one.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return 1;
    LogError("IniFile: cannot open " + path);
    return -1;
  }
  struct stat st {};
  // Rejects folders, devices and pipes as well as oversized files before any byte is read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kIniMaxFileSize) {
    LogWarn("IniFile: " + path + " is not a regular file of acceptable size");
    ::close(fd);
    return -1;
  }
  text.clear();
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      LogError("IniFile: cannot read " + path);
      ::close(fd);
      return -1;
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
    // Checked again while reading, because the file can grow after fstat.
    if (static_cast<int64_t>(text.size()) > kIniMaxFileSize) {
      LogWarn("IniFile: " + path + " grew past the size limit while reading");
      ::close(fd);
      return -1;
    }
  }
  ::close(fd);
  return 0;
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// Only A to Z are folded, so bytes of legacy code pages or UTF-8 compare exactly.
bool SameTextAscii(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

// Blanks around the number are trimmed and the sign comes before any prefix. For example "-$1F"
// runs acc = 0*16 - 1 = -1, then -1*16 - 15 = -31, and yields -31. "0x" alone and "0x-1" are
// unreadable.
bool ParseIniInt64(const std::string& text, int64_t& value) {
  std::string s = Trim(text, 0, text.size());
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  int base = 10;
  if (i < s.size() && s[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i >= s.size()) return false;
  // Accumulate as a negative number so that INT64_MIN is representable.
  int64_t acc = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return false;
    // Rejects the digit when acc * base - digit would go below INT64_MIN.
    if (acc < (INT64_MIN + digit) / base) return false;
    acc = acc * base - digit;
  }
  if (!negative) {
    // The one magnitude that cannot be negated: "-9223372036854775808" reads, but the same digits
    // without the sign do not.
    if (acc == INT64_MIN) return false;
    acc = -acc;
  }
  value = acc;
  return true;
}

// Clears first, so the Missing and Unreadable results both leave an empty document.
TIniLoadResult TIniFile::LoadFromFile(const std::string& path, TIniBadFilePolicy policy) {
  Clear();
  std::string text;
  int rc = ReadWholeFile(path, text);
  if (rc == 1) return TIniLoadResult::Missing;
  // A NUL byte marks a binary or zero-filled file, which is refused just like one that cannot be
  // read.
  if (rc == 0 && text.find('\0') != std::string::npos) {
    LogWarn("IniFile: " + path + " holds NUL bytes; not a settings text");
    rc = -1;
  }
  if (rc != 0) {
    if (policy == TIniBadFilePolicy::KeepAside) {
      std::string bad = path + ".bad";
      if (::rename(path.c_str(), bad.c_str()) == 0)
        LogWarn("IniFile: kept the unreadable file as " + bad);
      else
        LogError("IniFile: cannot keep the unreadable file as " + bad);
    }
    return TIniLoadResult::Unreadable;
  }
  LoadFromText(text);
  return TIniLoadResult::Loaded;
}

// For "/home/u/Tavrin.ini" the folder is "/home/u" and the temporary name is
// "/home/u/.Tavrin.ini.XXXXXX". For "/x.ini" the folder is "/", and for a bare "a.ini" it is ".".
// A temporary file in the same folder lets rename replace the target in one step.
bool TIniFile::SaveToFile(const std::string& path) const {
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string tmp = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + "." + name + ".XXXXXX";
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) {
    LogError("IniFile: cannot create a temporary file for " + path);
    return false;
  }
  struct stat st {};
  // An existing file's permission bits carry over, including set-id and sticky bits; a new file
  // gets 0600.
  mode_t mode = (::stat(path.c_str(), &st) == 0) ? (st.st_mode & 07777) : 0600;
  ::fchmod(fd, mode);
  // The data is flushed before the rename, so the renamed file never holds unwritten contents. A
  // failed close also counts as a failed write.
  bool ok = WriteAll(fd, ToText()) && ::fsync(fd) == 0;
  if (::close(fd) != 0) ok = false;
  if (!ok) {
    LogError("IniFile: cannot write " + tmp);
    ::unlink(tmp.c_str());
    return false;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    LogError("IniFile: cannot replace " + path);
    ::unlink(tmp.c_str());
    return false;
  }
  // Make the rename itself durable.
  int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return true;
}

// Splits at LF, drops one CR before it, and trims blanks from each line before classifying it.
void TIniFile::LoadFromText(const std::string& text) {
  Clear();
  size_t pos = 0;
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) pos = 3;
  TSection* current = nullptr;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    size_t next = eol == std::string::npos ? text.size() : eol + 1;
    size_t end = eol == std::string::npos ? text.size() : eol;
    if (end > pos && text[end - 1] == '\r') --end;
    std::string line = Trim(text, pos, end);
    pos = next;

    // A header is a line that starts with "[" and holds a "]". Its name is the trimmed text
    // between them, and anything after the "]" is not kept. A "[" line without "]" falls through
    // as an ordinary line.
    if (line.size() >= 2 && line.front() == '[') {
      size_t close = line.find(']');
      if (close != std::string::npos) {
        sections_.push_back(TSection{Trim(line, 1, close), true, {}});
        current = &sections_.back();
        continue;
      }
    }
    // Blank lines before the first header are dropped. The first other line opens a headerless
    // section whose lines are all stored as non-key entries, so "a=b" there never matches a key.
    if (!current) {
      if (line.empty()) continue;
      sections_.push_back(TSection{std::string(), false, {}});
      current = &sections_.back();
    }
    size_t eq = line.find('=');
    if (line.empty() || line[0] == ';' || line[0] == '#' || eq == std::string::npos || !current->hasHeader) {
      // Blank lines inside a section are not stored; ToText instead puts one blank line before
      // each header after the first.
      if (!line.empty()) current->entries.push_back(TEntry{std::string(), line, false});
      continue;
    }
    // Splits at the first "=", so a value may hold further "=". A repeated key is stored twice,
    // but lookups see only the first.
    current->entries.push_back(TEntry{Trim(line, 0, eq), Trim(line, eq + 1, line.size()), true});
  }
  modified_ = false;
}

std::string TIniFile::ToText() const {
  std::string out;
  bool first = true;
  for (const TSection& s : sections_) {
    if (s.hasHeader) {
      if (!first) out += '\n';
      out += '[' + s.name + "]\n";
    }
    first = false;
    for (const TEntry& e : s.entries) {
      if (e.isKey)
        out += e.key + '=' + e.value + '\n';
      else
        out += e.value + '\n';
    }
  }
  return out;
}

void TIniFile::Clear() {
  sections_.clear();
  modified_ = false;
}

// The first matching header wins. A later section of the same name is still written out and
// listed, but no lookup or write reaches it.
const TIniFile::TSection* TIniFile::FindSection(const std::string& name) const {
  std::string clean = CleanSection(name);
  for (const TSection& s : sections_) {
    if (s.hasHeader && SameTextAscii(s.name, clean)) return &s;
  }
  return nullptr;
}

TIniFile::TSection* TIniFile::FindSection(const std::string& name) {
  return const_cast<TSection*>(static_cast<const TIniFile*>(this)->FindSection(name));
}

bool TIniFile::SectionExists(const std::string& section) const { return FindSection(section) != nullptr; }

bool TIniFile::ValueExists(const std::string& section, const std::string& key) const {
  std::string unused;
  return FindValue(section, key, unused);
}

bool TIniFile::FindValue(const std::string& section, const std::string& key, std::string& value) const {
  const TSection* s = FindSection(section);
  if (!s) return false;
  std::string clean = CleanKey(key);
  for (const TEntry& e : s->entries) {
    if (e.isKey && SameTextAscii(e.key, clean)) {
      value = e.value;
      return true;
    }
  }
  return false;
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key, const std::string& def) const {
  std::string value;
  return FindValue(section, key, value) ? value : def;
}

int TIniFile::ReadInteger(const std::string& section, const std::string& key, int def) const {
  int64_t v = 0;
  std::string text;
  // Reads 64 bits first, so a number outside int's range gives def instead of wrapping.
  if (!FindValue(section, key, text) || !ParseIniInt64(text, v) || v < INT_MIN || v > INT_MAX) return def;
  return static_cast<int>(v);
}

int64_t TIniFile::ReadInt64(const std::string& section, const std::string& key, int64_t def) const {
  int64_t v = 0;
  std::string text;
  if (!FindValue(section, key, text) || !ParseIniInt64(text, v)) return def;
  return v;
}

bool TIniFile::ReadBool(const std::string& section, const std::string& key, bool def) const {
  int64_t v = 0;
  std::string text;
  // Only numbers count: a value such as "true" gives def.
  if (!FindValue(section, key, text) || !ParseIniInt64(text, v)) return def;
  return v != 0;
}

void TIniFile::WriteString(const std::string& section, const std::string& key, const std::string& value) {
  std::string cleanKey = CleanKey(key);
  // CR, LF and NUL become blanks and the result is trimmed, so " x\n" is stored as "x". The reader
  // trims values too, so outer blanks would not survive a reload anyway.
  std::string cleanValue = Trim(CleanValue(value), 0, value.size());
  TSection* s = FindSection(section);
  if (!s) {
    sections_.push_back(TSection{CleanSection(section), true, {}});
    s = &sections_.back();
  }
  for (TEntry& e : s->entries) {
    if (e.isKey && SameTextAscii(e.key, cleanKey)) {
      // An unchanged value leaves modified_ as it was, so rewriting the same settings does not
      // mark the document as changed.
      if (e.value != cleanValue) {
        e.value = cleanValue;
        modified_ = true;
      }
      return;
    }
  }
  s->entries.push_back(TEntry{cleanKey, cleanValue, true});
  modified_ = true;
}

void TIniFile::WriteInteger(const std::string& section, const std::string& key, int value) {
  WriteString(section, key, std::to_string(value));
}

void TIniFile::WriteInt64(const std::string& section, const std::string& key, int64_t value) {
  WriteString(section, key, std::to_string(value));
}

void TIniFile::WriteBool(const std::string& section, const std::string& key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

void TIniFile::DeleteKey(const std::string& section, const std::string& key) {
  TSection* s = FindSection(section);
  if (!s) return;
  std::string clean = CleanKey(key);
  for (auto it = s->entries.begin(); it != s->entries.end(); ++it) {
    if (it->isKey && SameTextAscii(it->key, clean)) {
      // Only the first matching key is removed; a repeated key keeps its later copies.
      s->entries.erase(it);
      modified_ = true;
      return;
    }
  }
}

void TIniFile::EraseSection(const std::string& section) {
  std::string clean = CleanSection(section);
  // Removes every section of that name, unlike lookups, which see only the first.
  for (auto it = sections_.begin(); it != sections_.end();) {
    if (it->hasHeader && SameTextAscii(it->name, clean)) {
      it = sections_.erase(it);
      modified_ = true;
    } else {
      ++it;
    }
  }
}

std::vector<std::string> TIniFile::ReadSections() const {
  std::vector<std::string> names;
  for (const TSection& s : sections_) {
    if (s.hasHeader) names.push_back(s.name);
  }
  return names;
}

std::vector<std::string> TIniFile::ReadSection(const std::string& section) const {
  std::vector<std::string> keys;
  if (const TSection* s = FindSection(section)) {
    for (const TEntry& e : s->entries) {
      if (e.isKey) keys.push_back(e.key);
    }
  }
  return keys;
}

std::vector<std::pair<std::string, std::string>> TIniFile::ReadSectionValues(const std::string& section) const {
  std::vector<std::pair<std::string, std::string>> pairs;
  if (const TSection* s = FindSection(section)) {
    for (const TEntry& e : s->entries) {
      if (e.isKey) pairs.emplace_back(e.key, e.value);
    }
  }
  return pairs;
}
