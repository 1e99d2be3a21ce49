/*
 * Converts ActiveSync documents between XML and WBXML through libwbxml, with a hand-written
 * structural check in front of decoding. IsWellFormedActiveSyncWbxml walks the header and token
 * stream with a bounds-checked reader, and WbxmlToXml runs it before any bytes reach the library.
 * Both conversions hold one process-wide mutex for the whole life of their converter. Each
 * conversion copies its input into a mutable buffer, releases the library's output with free, and
 * reports failure when the output is empty.
 */
#include "WbxmlCodec.h"

#include <wbxml/wbxml.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>

namespace sim {

namespace {

// WBXML global tokens (WAP-192 section 7.1).
constexpr uint8_t kSwitchPage = 0x00;
constexpr uint8_t kEnd = 0x01;
constexpr uint8_t kEntity = 0x02;
constexpr uint8_t kStrI = 0x03;
constexpr uint8_t kStrT = 0x83;
constexpr uint8_t kOpaque = 0xC3;
// Highest code page ActiveSync 12 and its successors define.
constexpr uint8_t kLastActiveSyncPage = 24;

// A cursor over a borrowed byte string, so the string must outlive the reader. Every read reports
// false instead of going past the end, so a document that is cut short fails cleanly.
class TWbxmlReader {
 public:
  explicit TWbxmlReader(const std::string& bytes) : bytes_(bytes) {}

  bool AtEnd() const { return pos_ >= bytes_.size(); }

  bool Byte(uint8_t& out) {
    if (AtEnd()) return false;
    out = static_cast<uint8_t>(bytes_[pos_++]);
    return true;
  }

  // Multi-byte unsigned integer: at most five bytes, fitting 32 bits.
  bool MbUInt32(uint32_t& out) {
    // Each byte carries seven bits, and the high bit is set on every byte but the last. For
    // example, 0x81 0x20 gives (1 << 7) | 0x20 = 160. A fifth byte that still has its continuation
    // bit set, or a value above 32 bits, fails.
    uint64_t value = 0;
    for (int i = 0; i < 5; ++i) {
      uint8_t b;
      if (!Byte(b)) return false;
      value = (value << 7) | (b & 0x7F);
      if ((b & 0x80) == 0) {
        if (value > 0xFFFFFFFFull) return false;
        out = static_cast<uint32_t>(value);
        return true;
      }
    }
    return false;
  }

  bool SkipTerminatedString() {
    while (!AtEnd()) {
      if (bytes_[pos_++] == '\0') return true;
    }
    return false;
  }

  bool Skip(uint32_t count) {
    // Compares the count with the bytes left instead of adding it to pos_, so a huge count cannot
    // wrap around.
    if (bytes_.size() - pos_ < count) return false;
    pos_ += count;
    return true;
  }

 private:
  const std::string& bytes_;
  size_t pos_ = 0;
};

// libwbxml makes no promise about running on several threads at once, and
// the simulator converts on every connection thread.
std::mutex& ConverterLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

// The header is checked first: a version byte of at most 0x03, the public id (0 means a
// string-table index follows), the charset, and the string table length, then the table is
// skipped. In the body, depth counts open elements. Page switches, ENDs, entities, inline strings,
// string-table references and opaque data are handled individually, and every other token must be
// a tag.
bool IsWellFormedActiveSyncWbxml(const std::string& wbxml) {
  TWbxmlReader in(wbxml);
  uint8_t version;
  uint32_t publicId, charset, stringTableLength;
  if (!in.Byte(version) || version > 0x03) return false;
  if (!in.MbUInt32(publicId)) return false;
  if (publicId == 0) {
    uint32_t publicIdIndex;
    if (!in.MbUInt32(publicIdIndex)) return false;
  }
  if (!in.MbUInt32(charset) || !in.MbUInt32(stringTableLength)) return false;
  if (!in.Skip(stringTableLength)) return false;

  int depth = 0;
  bool rootSeen = false;
  while (!in.AtEnd()) {
    uint8_t token;
    // This read cannot fail, because the loop condition has just checked AtEnd.
    in.Byte(token);
    // Once the root element has closed, or an empty root tag has been seen, any further token is
    // rejected, even a page switch.
    if (rootSeen && depth == 0) return false;  // content after the root element
    switch (token) {
      case kSwitchPage: {
        uint8_t page;
        if (!in.Byte(page) || page > kLastActiveSyncPage) return false;
        continue;
      }
      case kEnd:
        if (depth == 0) return false;
        --depth;
        continue;
      case kEntity: {
        uint32_t code;
        // An entity must be inside an element and name a Unicode code point no higher than
        // 0x10FFFF.
        if (depth == 0 || !in.MbUInt32(code) || code > 0x10FFFF) return false;
        continue;
      }
      case kStrI:
        if (depth == 0 || !in.SkipTerminatedString()) return false;
        continue;
      case kStrT: {
        uint32_t index;
        // A string-table reference must point inside the table whose length the header gave.
        if (depth == 0 || !in.MbUInt32(index) || index >= stringTableLength) return false;
        continue;
      }
      case kOpaque: {
        uint32_t length;
        if (depth == 0 || !in.MbUInt32(length) || !in.Skip(length)) return false;
        continue;
      }
      default:
        break;
    }
    // A tag: identities 0x05..0x3F; attribute bit, literals, extensions and
    // processing instructions have no place in ActiveSync documents.
    uint8_t identity = token & 0x3F;
    if ((token & 0x80) != 0 || identity < 0x05) return false;
    rootSeen = true;
    // Bit 0x40 marks a tag with content, which a later END closes. For example, 0x45 raises depth
    // to 1, while 0x05 opens and closes at once and leaves depth unchanged.
    if (token & 0x40) ++depth;
  }
  // An empty body or an element that is never closed fails.
  return rootSeen && depth == 0;
}

// The lock is taken before the converter is created, so every libwbxml call made here runs alone.
// Output is WBXML 1.3 without a public id or string table.
bool XmlToWbxml(const std::string& xml, std::string& wbxml) {
  wbxml.clear();
  std::lock_guard<std::mutex> guard(ConverterLock());
  WBXMLConvXML2WBXML* conv = nullptr;
  if (wbxml_conv_xml2wbxml_create(&conv) != WBXML_OK) return false;
  wbxml_conv_xml2wbxml_set_version(conv, WBXML_VERSION_13);
  wbxml_conv_xml2wbxml_disable_public_id(conv);
  wbxml_conv_xml2wbxml_disable_string_table(conv);
  WB_UTINY* out = nullptr;
  WB_ULONG outLength = 0;
  std::string input = xml;  // the converter takes a mutable buffer
  WBXMLError rc = wbxml_conv_xml2wbxml_run(conv, reinterpret_cast<WB_UTINY*>(input.data()),
                                           static_cast<WB_ULONG>(input.size()), &out, &outLength);
  wbxml_conv_xml2wbxml_destroy(conv);
  if (rc != WBXML_OK || out == nullptr) {
    std::free(out);
    return false;
  }
  wbxml.assign(reinterpret_cast<const char*>(out), outLength);
  std::free(out);
  return !wbxml.empty();
}

// The empty-input and structure checks run before the lock, so malformed input never reaches the
// library.
bool WbxmlToXml(const std::string& wbxml, std::string& xml) {
  xml.clear();
  if (wbxml.empty() || !IsWellFormedActiveSyncWbxml(wbxml)) return false;
  std::lock_guard<std::mutex> guard(ConverterLock());
  WBXMLConvWBXML2XML* conv = nullptr;
  if (wbxml_conv_wbxml2xml_create(&conv) != WBXML_OK) return false;
  wbxml_conv_wbxml2xml_set_language(conv, WBXML_LANG_ACTIVESYNC);
  wbxml_conv_wbxml2xml_set_charset(conv, WBXML_CHARSET_UTF_8);
  wbxml_conv_wbxml2xml_set_gen_type(conv, WBXML_GEN_XML_COMPACT);
  WB_UTINY* out = nullptr;
  WB_ULONG outLength = 0;
  std::string input = wbxml;
  WBXMLError rc = wbxml_conv_wbxml2xml_run(conv, reinterpret_cast<WB_UTINY*>(input.data()),
                                           static_cast<WB_ULONG>(input.size()), &out, &outLength);
  wbxml_conv_wbxml2xml_destroy(conv);
  if (rc != WBXML_OK || out == nullptr) {
    std::free(out);
    return false;
  }
  xml.assign(reinterpret_cast<const char*>(out), outLength);
  std::free(out);
  // Truncates at the first NUL, so the returned text holds no terminator and nothing after one.
  size_t nul = xml.find('\0');
  if (nul != std::string::npos) xml.resize(nul);
  return !xml.empty();
}

}  // namespace sim
