// Program version numbers as the update offers and manifests carry them:
// one to four dot-separated decimal numbers ("2.1.0.7").
#pragma once

#include <array>
#include <cstdint>
#include <string>

// Missing parts count as 0. False for anything else (markup, blanks, signs,
// empty parts, more than four parts, numbers above 999999999).
bool ParseProductVersion(const std::string& text, std::array<uint32_t, 4>& parts);
// -1, 0 or 1 as `a` is older than, the same as or newer than `b`; an
// unparsable one counts as older than every version.
int CompareProductVersions(const std::string& a, const std::string& b);
// The higher of two versions (a malformed one never wins over a good one).
std::string HigherVersion(const std::string& a, const std::string& b);
