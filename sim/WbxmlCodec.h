// XML <-> WBXML conversion with the settings ActiveSync peers expect: WBXML 1.3,
// no public id, no string table; decoding forces the ActiveSync language.
#pragma once

#include <string>

namespace sim {

// Encodes an ActiveSync XML document (UTF-8; a root other than "Sync" needs the
// ActiveSync DOCTYPE in front). Returns false and leaves `wbxml` empty on failure.
bool XmlToWbxml(const std::string& xml, std::string& wbxml);

// Decodes ActiveSync WBXML into compact UTF-8 XML (namespaces as xmlns
// attributes where the code page changes). The input is checked first, because
// libwbxml aborts on some malformed documents. Returns false on failure.
bool WbxmlToXml(const std::string& wbxml, std::string& xml);

// Walks the WBXML token stream without decoding it: header, tags, inline
// strings, entities, opaque data. False when the document is cut short,
// malformed, or uses tokens ActiveSync never sends (string-table references,
// extensions, processing instructions, attributes).
bool IsWellFormedActiveSyncWbxml(const std::string& wbxml);

}  // namespace sim
