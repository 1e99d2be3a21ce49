// Reversible scrambling of stored passwords. It keeps passwords out of plain
// sight in "Tavrin.ini"; it is not encryption against anyone who has the
// program, and the file itself stays private to the user (mode 0600).
//
// Format: pairs of upper-case hexadecimal digits. The first pair carries a
// random seed mixed with the key's byte sum; every following pair is one
// text byte chained to the one before and mixed with the next key byte.
#pragma once

#include <cstdint>
#include <string>

// Scrambles (`encrypt` true) or unscrambles `text` with `key`. An empty text
// gives an empty result; an empty key is replaced by the default key
// (SetDefaultScrambleKey). Unscrambling text with a pair that is not
// hexadecimal gives an empty result; a trailing odd digit is ignored.
std::string EncryptText(const std::string& text, const std::string& key, bool encrypt);

// Scrambling with a chosen seed instead of a random one (tests, fixtures).
std::string ScrambleTextSeeded(const std::string& text, const std::string& key, uint8_t seed);
// Unscrambles; false (and `out` empty) when the text is not a whole number
// of hexadecimal pairs, so that callers can tell old clear-text values apart.
bool TryUnscrambleText(const std::string& text, const std::string& key, std::string& out);

// The key used when a caller passes an empty one. The settings store sets it
// from "Service" "DefaultKey"; until then it is that setting's default.
void SetDefaultScrambleKey(const std::string& key);
std::string GetDefaultScrambleKey();
