/*
 * Parses dot-separated version text into four numbers and compares versions by those numbers.
 * CompareProductVersions parses both sides before comparing, and HigherVersion picks its result
 * through that comparison.
 */
#include "ProductVersion.h"

namespace {
constexpr uint32_t kMaxVersionPart = 999999999;
}  // namespace

bool ParseProductVersion(const std::string& text, std::array<uint32_t, 4>& parts) {
  std::array<uint32_t, 4> out{};
  size_t part = 0;
  size_t digits = 0;
  uint64_t value = 0;
  // The loop runs one step past the end, so the end of the text closes the last part just as a dot
  // does: "2.1" gives {2, 1, 0, 0}.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '.') {
      // An empty part, as in "2..1", ".5" or "3.", fails here.
      if (digits == 0 || value > kMaxVersionPart) return false;
      out[part++] = static_cast<uint32_t>(value);
      if (i < text.size() && part == out.size()) return false;
      digits = 0;
      value = 0;
      continue;
    }
    // Capping a part at nine digits keeps its value within range.
    if (text[i] < '0' || text[i] > '9' || ++digits > 9) return false;
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
  }
  // `parts` is written only on success and is left untouched on failure.
  parts = out;
  return true;
}

int CompareProductVersions(const std::string& a, const std::string& b) {
  std::array<uint32_t, 4> x{}, y{};
  bool okA = ParseProductVersion(a, x);
  bool okB = ParseProductVersion(b, y);
  // Two bad versions compare equal. When only one is bad, the good one is the newer.
  if (!okA || !okB) return okA == okB ? 0 : (okA ? 1 : -1);
  if (x == y) return 0;
  // std::array compares element by element, so the first part that differs decides: {2,1,0,0}
  // against {2,0,9,0} gives 1.
  return x < y ? -1 : 1;
}

std::string HigherVersion(const std::string& a, const std::string& b) {
  // On a tie `a` is returned. A malformed `b` compares as older than a good `a`, so it never wins.
  return CompareProductVersions(b, a) > 0 ? b : a;
}
