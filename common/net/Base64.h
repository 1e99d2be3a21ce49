// Base64 with the standard alphabet and "=" padding (RFC 4648), in the
// MIME form of 76-character lines and in the one-line form that header
// values such as "Authorization: Basic ..." need.
#pragma once

#include <string>

// Encodes the bytes of `text`. Lines of 76 characters are separated by CR LF
// (no line break after the last one); with `singleLine` the result is one
// unbroken line. An empty input gives an empty result.
std::string Base64Encode(const std::string& text, bool singleLine);

// Decodes Base64 text; CR, LF, spaces and tabs anywhere are skipped. False on
// any other character outside the alphabet, on data after the padding or on a
// length that is not a whole number of groups; `out` is then empty.
bool Base64Decode(const std::string& text, std::string& out);
