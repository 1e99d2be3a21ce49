// An in-memory INI document: sections and keys in file order, looked up
// without regard to ASCII case (as profile files always were), values kept
// as the bytes they are. Used for "Tavrin.ini", "sInfo.ini",
// "OutlookBackup.ini", the registry store and the language files.
//
// Reading and writing are whole-file operations. A save goes through a
// temporary file in the same folder, fsync and rename, so a crash leaves
// either the old or the new file, never half of one.
//
// What counts as unreadable: a file that exists but cannot be opened or
// read, is larger than kIniMaxFileSize, or holds a NUL byte. A text INI never
// holds NUL; a file that does is a zero-filled or binary remnant (a power
// loss in the middle of an old-style write), and overwriting it would
// destroy whatever could still be rescued from it. Bytes that are not valid
// UTF-8 are still text (files written by older versions in a legacy code
// page): they are kept as they are and written back unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

constexpr int64_t kIniMaxFileSize = 64 * 1024 * 1024;

enum class TIniLoadResult {
  Loaded,      // the file was read and parsed
  Missing,     // no such file: the document is empty
  Unreadable,  // the file exists but was refused: the document is empty
};

enum class TIniBadFilePolicy {
  KeepAside,    // rename an unreadable file to "<name>.bad" (files we write back)
  LeaveInPlace  // read-only files such as the language files
};

class TIniFile {
 public:
  TIniFile() = default;
  TIniFile(const TIniFile&) = default;
  TIniFile& operator=(const TIniFile&) = default;

  // Replaces the document with the file's contents. An unreadable file gives
  // an empty document, a log line and, with KeepAside, is renamed to
  // "<path>.bad" (replacing an older one) so that the next save cannot
  // overwrite it.
  TIniLoadResult LoadFromFile(const std::string& path,
                              TIniBadFilePolicy policy = TIniBadFilePolicy::KeepAside);
  // Writes the whole document (temporary file, fsync, rename; mode 0600 for
  // a new file, an existing file's mode is kept). False plus a log line on
  // failure; the old file is then untouched.
  bool SaveToFile(const std::string& path) const;

  // Parses text (lines end in LF or CR LF; a leading UTF-8 byte-order mark
  // is skipped). Lines that are neither "[section]" nor "key=value" are
  // kept and written back but never match a key.
  void LoadFromText(const std::string& text);
  std::string ToText() const;

  void Clear();
  bool Empty() const { return sections_.empty(); }
  // True once a write changed the document since the last load or ResetModified.
  bool Modified() const { return modified_; }
  void ResetModified() { modified_ = false; }

  bool SectionExists(const std::string& section) const;
  bool ValueExists(const std::string& section, const std::string& key) const;
  // The value of the first matching key; false when the key is missing.
  bool FindValue(const std::string& section, const std::string& key, std::string& value) const;
  std::string ReadString(const std::string& section, const std::string& key, const std::string& def) const;
  // A decimal or "0x"/"$" hexadecimal number with an optional sign; `def`
  // for a missing key, an unreadable number or one outside int's range.
  int ReadInteger(const std::string& section, const std::string& key, int def) const;
  int64_t ReadInt64(const std::string& section, const std::string& key, int64_t def) const;
  // Any readable non-zero number is true; `def` when unreadable.
  bool ReadBool(const std::string& section, const std::string& key, bool def) const;

  // Sets the first matching key, or appends the key (and the section when
  // missing). CR, LF and NUL in keys and values and "=" in keys are written
  // as "_"/" " so that a value can never add lines or keys to the file;
  // lookups apply the same mapping, so such a key still finds its value.
  void WriteString(const std::string& section, const std::string& key, const std::string& value);
  void WriteInteger(const std::string& section, const std::string& key, int value);
  void WriteInt64(const std::string& section, const std::string& key, int64_t value);
  void WriteBool(const std::string& section, const std::string& key, bool value);  // "1" / "0"

  void DeleteKey(const std::string& section, const std::string& key);
  void EraseSection(const std::string& section);

  std::vector<std::string> ReadSections() const;
  // Keys of a section in file order.
  std::vector<std::string> ReadSection(const std::string& section) const;
  // Key/value pairs of a section in file order.
  std::vector<std::pair<std::string, std::string>> ReadSectionValues(const std::string& section) const;

 private:
  struct TEntry {
    std::string key;    // empty for a kept non-key line
    std::string value;  // the value, or the whole kept line
    bool isKey = true;
  };
  struct TSection {
    std::string name;
    bool hasHeader = true;  // false for lines before the first header
    std::vector<TEntry> entries;
  };

  const TSection* FindSection(const std::string& name) const;
  TSection* FindSection(const std::string& name);

  std::vector<TSection> sections_;
  bool modified_ = false;
};

// Parses an integer as the INI reader does; false when unreadable.
bool ParseIniInt64(const std::string& text, int64_t& value);
// ASCII case-insensitive equality.
bool SameTextAscii(const std::string& a, const std::string& b);
