// Name lookups with getaddrinfo, and the socket address record.
#include "HostResolver.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <cerrno>
#include <cstring>

// Formats IPv4 by hand from the four bytes of s_addr, which are in network order, so b[0] is the
// first dotted number. IPv6 goes through inet_ntop. Any other family, or a failed inet_ntop, gives
// an empty text.
std::string TSocketAddress::AddressText() const {
  char text[INET6_ADDRSTRLEN] = {};
  if (Family() == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&Storage);
    const auto* b = reinterpret_cast<const unsigned char*>(&in->sin_addr.s_addr);
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
           std::to_string(b[3]);
  }
  if (Family() == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&Storage);
    if (inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text)) return text;
  }
  return "";
}

// Ports are stored in network order and returned in host order; a record of neither family gives
// 0.
uint16_t TSocketAddress::Port() const {
  if (Family() == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&Storage)->sin_port);
  if (Family() == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&Storage)->sin6_port);
  return 0;
}

// Does nothing for a family other than AF_INET or AF_INET6, so it must come after the address is
// copied into Storage, as in LookUp.
void TSocketAddress::SetPort(uint16_t port) {
  if (Family() == AF_INET) reinterpret_cast<sockaddr_in*>(&Storage)->sin_port = htons(port);
  if (Family() == AF_INET6) reinterpret_cast<sockaddr_in6*>(&Storage)->sin6_port = htons(port);
}

TSocketAddress TSocketAddress::FromIPv4(uint32_t addressNetOrder, uint16_t port) {
  TSocketAddress a;
  auto* in = reinterpret_cast<sockaddr_in*>(&a.Storage);
  in->sin_family = AF_INET;
  in->sin_addr.s_addr = addressNetOrder;
  in->sin_port = htons(port);
  a.Length = sizeof(sockaddr_in);
  return a;
}

// Tries IPv4 before IPv6. inet_pton accepts only a whole numeric text, so a host name, or an
// address with brackets or a port, returns false and leaves out untouched.
bool TSocketAddress::FromNumeric(const std::string& text, uint16_t port, TSocketAddress& out) {
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    out = FromIPv4(v4.s_addr, port);
    return true;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    out = TSocketAddress();
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&out.Storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_addr = v6;
    in6->sin6_port = htons(port);
    out.Length = sizeof(sockaddr_in6);
    return true;
  }
  return false;
}

// Compares only address, port and, for IPv6, the scope id, not the other storage bytes. Records of
// any other family are equal only when both are empty.
bool operator==(const TSocketAddress& a, const TSocketAddress& b) {
  if (a.Length != b.Length || a.Family() != b.Family()) return false;
  if (a.Family() == AF_INET) {
    const auto* x = reinterpret_cast<const sockaddr_in*>(&a.Storage);
    const auto* y = reinterpret_cast<const sockaddr_in*>(&b.Storage);
    return x->sin_addr.s_addr == y->sin_addr.s_addr && x->sin_port == y->sin_port;
  }
  if (a.Family() == AF_INET6) {
    const auto* x = reinterpret_cast<const sockaddr_in6*>(&a.Storage);
    const auto* y = reinterpret_cast<const sockaddr_in6*>(&b.Storage);
    return memcmp(&x->sin6_addr, &y->sin6_addr, sizeof x->sin6_addr) == 0 && x->sin6_port == y->sin6_port &&
           x->sin6_scope_id == y->sin6_scope_id;
  }
  return a.Length == 0;
}

std::vector<std::string> SplitHostLines(const std::string& hostText) {
  std::vector<std::string> lines;
  size_t start = 0;
  // The <= bound makes the text after the last LF a line too: "a\nb" gives "a" and "b", and a
  // trailing LF adds only an empty line, which the trim drops.
  while (start <= hostText.size()) {
    size_t end = hostText.find('\n', start);
    if (end == std::string::npos) end = hostText.size();
    std::string line = hostText.substr(start, end - start);
    size_t b = line.find_first_not_of(" \t\r");
    size_t e = line.find_last_not_of(" \t\r");
    if (b != std::string::npos) lines.push_back(line.substr(b, e - b + 1));
    start = end + 1;
  }
  return lines;
}

namespace {

// getaddrinfo for one family; appends to `out`. Returns the socket error code.
int LookUp(const std::string& name, int family, uint16_t port, std::vector<TSocketAddress>& out) {
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  // No service is passed, so the results carry port 0, and SetPort writes the caller's port into
  // each. Only entries of the requested family that fit in sockaddr_storage are kept.
  int rc = getaddrinfo(name.c_str(), nullptr, &hints, &list);
  if (rc != 0) return SocketErrorFromResolver(rc, errno);
  for (addrinfo* ai = list; ai; ai = ai->ai_next) {
    if (ai->ai_family != family || ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
    TSocketAddress a;
    memcpy(&a.Storage, ai->ai_addr, ai->ai_addrlen);
    a.Length = ai->ai_addrlen;
    a.SetPort(port);
    out.push_back(a);
  }
  freeaddrinfo(list);
  return 0;
}

}  // namespace

int ResolveHostLine(const std::string& line, uint16_t port, std::vector<TSocketAddress>& out, bool ipv4Only) {
  TSocketAddress numeric;
  // A numeric address is used without a lookup; with ipv4Only an IPv6 literal is refused with
  // WSANO_DATA.
  if (TSocketAddress::FromNumeric(line, port, numeric)) {
    if (ipv4Only && numeric.Family() != AF_INET) return WSANO_DATA;
    out.push_back(numeric);
    return 0;
  }
  size_t before = out.size();
  int v4Error = LookUp(line, AF_INET, port, out);
  // Checking whether out grew, rather than the return code, lets a lookup that succeeds with no
  // usable entries fall through to the next step.
  if (out.size() > before) return 0;
  if (ipv4Only) return v4Error != 0 ? v4Error : WSANO_DATA;
  // Only a name without any IPv4 address is tried over IPv6.
  int v6Error = LookUp(line, AF_INET6, port, out);
  if (out.size() > before) return 0;
  // When both lookups fail, the IPv4 error is reported ahead of the IPv6 one. WSANO_DATA means
  // they succeeded but yielded nothing.
  if (v4Error != 0) return v4Error;
  return v6Error != 0 ? v6Error : WSANO_DATA;
}

int ResolveHostText(const std::string& hostText, uint16_t port, std::vector<TResolvedAddress>& out,
                    bool ipv4Only) {
  out.clear();
  // Used only when no line yields an address: the last failing line's code wins, and an empty text
  // keeps WSAHOST_NOT_FOUND. One address anywhere gives 0, even when other lines failed.
  int lastError = WSAHOST_NOT_FOUND;
  for (const std::string& line : SplitHostLines(hostText)) {
    std::vector<TSocketAddress> found;
    int rc = ResolveHostLine(line, port, found, ipv4Only);
    if (rc != 0) lastError = rc;
    for (const TSocketAddress& a : found) {
      bool seen = false;
      // An address found through two lines, e.g. a name and its numeric form, keeps the first line
      // as its HostLine.
      for (const TResolvedAddress& r : out) seen = seen || r.Address == a;
      if (!seen) out.push_back({a, line});
    }
  }
  return out.empty() ? lastError : 0;
}

std::string ReverseLookup(const TSocketAddress& address) {
  if (address.IsEmpty()) return "";
  char host[NI_MAXHOST] = {};
  // NI_NAMEREQD makes getnameinfo fail, rather than return the numeric form, when no name is
  // found.
  if (getnameinfo(address.Raw(), address.Length, host, sizeof host, nullptr, 0, NI_NAMEREQD) != 0) return "";
  return host;
}
