// libFuzzer entry: any bytes as a server answer through the check, libwbxml,
// the UTF-8 and DOCTYPE clean-ups and XML loading.
#include <cstddef>
#include <cstdint>
#include <pugixml.hpp>
#include <string>

#include "ActiveSyncWBXMLConverter.h"
#include "WbxmlValidator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  std::string xml = WbxmlToXml(input);
  if (!xml.empty() && !ValidateActiveSyncWbxml(input)) __builtin_trap();  // libwbxml saw unchecked bytes
  std::string text = RemoveDoctype(SanitizeUtf8(xml));
  pugi::xml_document doc;
  doc.load_buffer(text.data(), text.size());
  size_t elements = 0;
  for (const pugi::xpath_node& n : doc.select_nodes("//*")) elements += n.node() ? 1 : 0;
  return elements > 1000000 ? -1 : 0;
}
