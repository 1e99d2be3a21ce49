/*
 * Maps between resource descriptions and URL paths. Hrefs are built by concatenation, home then
 * book then card: the account is percent-encoded and the card file name uses an underscore-hex
 * spelling. ParseResourcePath works the other way, splitting a decoded path and checking each
 * level against the logged-in account and the two book segments. The card file name is then
 * decoded, and accepted only if it re-encodes to the same text.
 */
#include "CardDavResources.h"

#include <cstdio>
#include <vector>

namespace {

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Assumes a leading "/" and starts after it. "/u/company/" gives ["u","company",""], and the
// trailing "" is dropped; "/" gives [] and "//x" gives ["","x"].
std::vector<std::string> Segments(const std::string& path) {
  std::vector<std::string> out;
  size_t start = 1;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    out.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  // "/a/b/" and "/a/b" name the same collection.
  if (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

}  // namespace

std::string EncodePathSegment(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (IsUnreserved(c) || c == '@') {
      out += static_cast<char>(c);
    } else {
      // The buffer holds "%" plus two uppercase hex digits and the NUL: a space becomes "%20".
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

std::string CardFileName(const std::string& serverID) {
  std::string out;
  for (unsigned char c : serverID) {
    // "_" is escaped because it is the escape mark, while ":" and "@" are kept. "a_b c" becomes
    // "a_5Fb_20c.vcf".
    if ((IsUnreserved(c) && c != '_') || c == ':' || c == '@') {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "_%02X", c);
      out += hex;
    }
  }
  return out + ".vcf";
}

bool ServerIdOfFileName(const std::string& name, std::string& serverID) {
  serverID.clear();
  if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".vcf") != 0) return false;
  // The loop runs over the name without its ".vcf".
  for (size_t i = 0; i + 4 < name.size(); ++i) {
    char c = name[i];
    if (c != '_') {
      serverID += c;
      continue;
    }
    // Each "_" needs two hex digits before the suffix: "a_5.vcf" fails here. The final round trip
    // also rejects lowercase "_5f" and needless escapes such as "_41" for "A".
    if (i + 2 >= name.size() - 4) return false;
    int hi = HexValue(name[i + 1]), lo = HexValue(name[i + 2]);
    if (hi < 0 || lo < 0) return false;
    serverID += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  // Only the one spelling CardFileName writes is accepted.
  return !serverID.empty() && CardFileName(serverID) == name;
}

std::string HomeHref(const std::string& account) { return "/" + EncodePathSegment(account) + "/"; }

std::string BookHref(const std::string& account, TBook book) {
  return HomeHref(account) + BookSegment(book) + "/";
}

std::string CardHref(const std::string& account, TBook book, const std::string& serverID) {
  return BookHref(account, book) + CardFileName(serverID);
}

std::string HrefOf(const TDavResource& resource) {
  switch (resource.kind) {
    case rkRoot: return "/";
    case rkHome: return HomeHref(resource.account);
    case rkBook: return BookHref(resource.account, resource.book);
    case rkCard: return CardHref(resource.account, resource.book, resource.serverID);
  }
  return "/";
}

// `account` is set even for the root. Any empty inner segment (as in "/u//a.vcf") fails, as do
// more than three segments. "/u/personal/x.vcf" with account "u" gives a Personal card with server
// id "x".
bool ParseResourcePath(const std::string& path, const std::string& account, TDavResource& resource) {
  resource = TDavResource{};
  // Every resource answers for the logged-in account (current-user-principal).
  resource.account = account;
  std::vector<std::string> segments = Segments(path);
  for (const std::string& s : segments)
    if (s.empty()) return false;
  if (segments.empty()) return true;
  // This is an exact, case-sensitive comparison of the decoded segment with the account.
  if (segments[0] != account || segments.size() > 3) return false;
  resource.kind = rkHome;
  if (segments.size() == 1) return true;
  if (segments[1] == BookSegment(TBook::Company)) resource.book = TBook::Company;
  else if (segments[1] == BookSegment(TBook::Personal)) resource.book = TBook::Personal;
  else return false;
  resource.kind = rkBook;
  if (segments.size() == 2) return true;
  resource.kind = rkCard;
  return ServerIdOfFileName(segments[2], resource.serverID);
}
