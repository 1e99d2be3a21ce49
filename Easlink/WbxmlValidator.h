// A strict check of an ActiveSync WBXML document, run on every answer before
// libwbxml sees it: the decoder of libwbxml aborts or crashes on some
// malformed input, and server bytes are outside input.
#pragma once

#include <cstddef>
#include <string>

// Deepest element nesting accepted (real answers stay below 12).
constexpr int kWbxmlMaxDepth = 48;
// Highest code page of the ActiveSync token tables.
constexpr int kWbxmlMaxCodePage = 24;

// True when `data` is a WBXML 1.3 document libwbxml can decode safely as
// ActiveSync: version 1.3; a public id (a literal, or a valid string-table
// reference); charset UTF-8 (106); a string table within the buffer; one
// root element; code pages 0..24; no attributes, literals, extensions or
// processing instructions; inline strings terminated inside the buffer;
// string-table references inside the table; entities that are Unicode scalar
// values (1..0x10FFFF, no surrogates); opaque lengths inside the buffer;
// nesting up to kWbxmlMaxDepth; nothing after the root element. Otherwise
// false, with what was wrong and where in `error` when given.
bool ValidateActiveSyncWbxml(const std::string& data, std::string* error = nullptr);
