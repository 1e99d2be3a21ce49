// Writes the vCard text of one card: 3.0 (RFC 2426), what the mail programs
// ask for by default, or 4.0 (RFC 6350) when asked. Lines end in CRLF and are
// folded at 75 octets without splitting a UTF-8 character.
#pragma once

#include <string>

#include "CardModel.h"

enum class TVCardVersion { V3, V4 };

std::string WriteVCard(const TCardData& card, const std::string& account, TBook book, TVCardVersion version);

// Escapes a text value: backslash, comma, semicolon and line breaks.
std::string EscapeVCardText(const std::string& text);
