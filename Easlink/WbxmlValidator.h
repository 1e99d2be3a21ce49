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
// libwbxml appends each child by walking its parent's children from the
// first, so an element with n children costs n*(n-1)/2 steps before any XML
// is written (20,000 contacts in one answer took 16 s, 100,000 did not end).
// The sum of those steps over a document is bounded here: 2^25 admits one
// element with 8,192 children (folder lists of thousands; a Sync window holds
// at most 512 commands); the costliest answer within both limits decodes in
// under a second ("easlink_bench limits").
constexpr unsigned long long kWbxmlMaxSiblingSteps = 1ull << 25;
// Elements and texts (inline, table, entity, opaque) of one document: a full
// window of 512 contacts with every field set holds about 80,000.
constexpr unsigned kWbxmlMaxItems = 500000;

// True when `data` is a WBXML 1.3 document libwbxml can decode safely as
// ActiveSync: version 1.3; a public id (a literal, or a valid string-table
// reference); charset UTF-8 (106); a string table within the buffer; one
// root element; code pages 0..24; no attributes, literals, extensions or
// processing instructions; inline strings terminated inside the buffer;
// string-table references inside the table; entities that are Unicode scalar
// values (1..0x10FFFF, no surrogates); opaque lengths inside the buffer;
// nesting up to kWbxmlMaxDepth; at most kWbxmlMaxItems elements and texts,
// whose sibling walks add up to at most kWbxmlMaxSiblingSteps (an element or
// text with k earlier siblings counts k); nothing after the root element.
// Otherwise false, with what was wrong and where in `error` when given.
bool ValidateActiveSyncWbxml(const std::string& data, std::string* error = nullptr);
