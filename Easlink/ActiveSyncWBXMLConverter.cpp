/*
 * Wraps libwbxml's two converters as string-to-string functions and adds two plain text passes
 * applied to answers. Every call into libwbxml runs under the one process-wide mutex. The input is
 * prepared before the lock is taken: the DOCTYPE is added, the buffer copied and the bytes
 * validated. Each conversion creates, runs and destroys its own converter, so none outlives a
 * call. SanitizeUtf8 and RemoveDoctype touch no library state and take no lock.
 */
#include "ActiveSyncWBXMLConverter.h"

#include <wbxml/wbxml.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "WbxmlValidator.h"

namespace {

// libwbxml makes no promise about use from several threads (its parsers
// keep state in tables shared by the library, and it drives expat), so every
// call into it takes this lock: syncs of several accounts run at once, and
// a conversion takes milliseconds.
std::mutex gWbxmlLock;

const char kActiveSyncDoctype[] =
    "<!DOCTYPE ActiveSync PUBLIC \"-//MICROSOFT//DTD ActiveSync//EN\" \"http://www.microsoft.com/\">";

// Puts the ActiveSync document type after the XML declaration (or first).
std::string WithDoctype(const std::string& xml) {
  // Any "<!DOCTYPE" anywhere in the text counts, and such a document is passed on unchanged.
  if (xml.find("<!DOCTYPE") != std::string::npos) return xml;
  size_t insertAt = 0;
  // Only a text that begins exactly with "<?xml" gets the DOCTYPE after its "?>"; any other text
  // gets it at position 0. An unterminated declaration leaves the text unchanged.
  if (xml.compare(0, 5, "<?xml") == 0) {
    size_t end = xml.find("?>");
    if (end == std::string::npos) return xml;
    insertAt = end + 2;
  }
  return xml.substr(0, insertAt) + kActiveSyncDoctype + xml.substr(insertAt);
}

}  // namespace

std::string XmlToWbxml(const std::string& xml) {
  if (xml.empty()) return {};
  std::string input = WithDoctype(xml);
  std::lock_guard<std::mutex> guard(gWbxmlLock);
  WBXMLConvXML2WBXML* conv = nullptr;
  if (wbxml_conv_xml2wbxml_create(&conv) != WBXML_OK || conv == nullptr) return {};
  wbxml_conv_xml2wbxml_set_version(conv, WBXML_VERSION_13);
  wbxml_conv_xml2wbxml_disable_public_id(conv);
  wbxml_conv_xml2wbxml_disable_string_table(conv);
  WB_UTINY* out = nullptr;
  WB_ULONG outLen = 0;
  WBXMLError rc = wbxml_conv_xml2wbxml_run(conv, reinterpret_cast<WB_UTINY*>(input.data()),
                                           static_cast<WB_ULONG>(input.size()), &out, &outLen);
  std::string result;
  // The result is copied by length, not as a C string, because WBXML bytes may contain NULs.
  if (rc == WBXML_OK && out != nullptr) result.assign(reinterpret_cast<const char*>(out), outLen);
  // out is released on the failure path too; free of a null pointer does nothing.
  std::free(out);
  wbxml_conv_xml2wbxml_destroy(conv);
  return result;
}

std::string WbxmlToXml(const std::string& wbxml, std::string* error) {
  if (wbxml.empty()) {
    if (error) *error = "empty answer";
    return {};
  }
  if (!ValidateActiveSyncWbxml(wbxml, error)) return {};
  std::string input = wbxml;  // libwbxml takes a non-const buffer
  std::lock_guard<std::mutex> guard(gWbxmlLock);
  WBXMLConvWBXML2XML* conv = nullptr;
  if (wbxml_conv_wbxml2xml_create(&conv) != WBXML_OK || conv == nullptr) {
    if (error) *error = "libwbxml: cannot create a converter";
    return {};
  }
  wbxml_conv_wbxml2xml_set_language(conv, WBXML_LANG_ACTIVESYNC);
  wbxml_conv_wbxml2xml_set_charset(conv, WBXML_CHARSET_UTF_8);
  wbxml_conv_wbxml2xml_set_gen_type(conv, WBXML_GEN_XML_INDENT);
  WB_UTINY* out = nullptr;
  WB_ULONG outLen = 0;
  WBXMLError rc = wbxml_conv_wbxml2xml_run(conv, reinterpret_cast<WB_UTINY*>(input.data()),
                                           static_cast<WB_ULONG>(input.size()), &out, &outLen);
  std::string result;
  if (rc == WBXML_OK && out != nullptr) {
    result.assign(reinterpret_cast<const char*>(out), outLen);
    // The text is cut at the first NUL, so a terminator counted in outLen does not end up in the
    // string.
    size_t nul = result.find('\0');
    if (nul != std::string::npos) result.resize(nul);
  } else if (error) {
    *error = std::string("libwbxml: ") + reinterpret_cast<const char*>(wbxml_errors_string(rc));
  }
  std::free(out);
  wbxml_conv_wbxml2xml_destroy(conv);
  return result;
}

std::string SanitizeUtf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size(), i = 0;
  while (i < n) {
    unsigned char c = s[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // Bytes 0x80-0xC1 and 0xF5-0xFF start no sequence. These are stray continuation bytes, the
    // overlong two-byte leads C0 and C1, and leads beyond U+10FFFF.
    size_t len = (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
    if (len == 0) {
      out.push_back('?');
      ++i;
      continue;
    }
    // Continuation bytes present so far decide between "cut short" and "invalid".
    size_t k = 1;
    while (k < len && i + k < n && (s[i + k] & 0xC0) == 0x80) ++k;
    // Text ending in E2 82 stops with k at 2 of 3 right at the end, and those two bytes are
    // dropped. E2 41 does not reach the end, so it becomes "?A".
    if (k < len && i + k >= n) break;  // the end of the text cuts the sequence short
    bool valid = k == len;
    if (valid && len == 3) {
      unsigned char c1 = s[i + 1];
      if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0)) valid = false;  // overlong, surrogate
    } else if (valid && len == 4) {
      unsigned char c1 = s[i + 1];
      if ((c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 >= 0x90)) valid = false;  // overlong, above U+10FFFF
    }
    if (!valid) {
      out.push_back('?');
      ++i;
      continue;
    }
    out.append(text, i, len);
    i += len;
  }
  return out;
}

// Only the first declaration is cut: "<?xml?><!DOCTYPE x><Sync/>" becomes "<?xml?><Sync/>".
std::string RemoveDoctype(const std::string& xml) {
  size_t start = xml.find("<!DOCTYPE");
  if (start == std::string::npos) return xml;
  size_t end = xml.find('>', start);
  if (end == std::string::npos) return xml;
  return xml.substr(0, start) + xml.substr(end + 1);
}
