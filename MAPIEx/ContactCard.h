// The contact text the tray program sends ("Label:value" lines, CR LF
// separated) turned into one vCard 4.0 document.
#pragma once

#include <map>
#include <string>

// The labelled values of a contact text (labels: ContactTextLabels.h). A
// line that does not begin with a known label continues the previous value
// after a line break, one leading blank dropped, so values holding line
// breaks survive. A label given twice keeps its first value.
std::map<std::string, std::string> ParseContactText(const std::string& text);

// The vCard (UTF-8, CR LF, folded at 75 octets) of a contact text with the
// given UID. Fields with a vCard property get it (N, FN, EMAIL, TEL, ADR,
// ORG, TITLE, URL, NOTE, PHOTO, IMPP, RELATED, CATEGORIES, NICKNAME); the
// rest go into X- properties. Text values are escaped, URI values (URL,
// IMPP) percent-encode controls and blanks, and the picture keeps only
// Base64 characters, so no value can end its line.
std::string ContactTextToVCard(const std::string& contactText, const std::string& uid);

// Text escaping of a vCard value (backslash, comma, semicolon, line breaks).
std::string EscapeVCardText(const std::string& value);
