// Conversion between ActiveSync XML and WBXML over libwbxml, and the text
// clean-ups applied to every answer before it is parsed.
#pragma once

#include <string>

// The WBXML form of a UTF-8 XML document as ActiveSync peers expect it:
// WBXML 1.3, no public id, no string table. A document without a document
// type declaration gets the ActiveSync one, which libwbxml needs to recognise
// any root but "Sync". Empty on any failure.
std::string XmlToWbxml(const std::string& xml);
// The XML text (UTF-8, indented) of an ActiveSync WBXML document, up to its
// first NUL. The bytes are checked by ValidateActiveSyncWbxml first; empty
// when they fail it, when libwbxml fails, or for empty input. `error`, when
// given, tells why it is empty.
std::string WbxmlToXml(const std::string& wbxml, std::string* error = nullptr);

// Re-encodes UTF-8 text the way answers are decoded: 2-, 3- and 4-byte
// sequences are kept; a byte that begins no valid sequence (also an overlong
// form or an encoded surrogate) becomes "?"; the text ends before a sequence
// that its end cuts short.
std::string SanitizeUtf8(const std::string& text);
// Cuts the document type declaration: from "<!DOCTYPE" up to and including
// the next ">"; unchanged when there is none or no ">" follows.
std::string RemoveDoctype(const std::string& xml);
