// Host texts (one host name or numeric address per line) to socket
// addresses. Blocking name lookups; no state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Socket.h"

// One address of a host text and the line it came from.
struct TResolvedAddress {
  TSocketAddress Address;
  std::string HostLine;
};

// The host text's lines, trimmed of blanks, tabs and CR; empty lines dropped.
std::vector<std::string> SplitHostLines(const std::string& hostText);

// Addresses of one host line at `port`: a numeric IPv4 or IPv6 address as
// it is; otherwise the name's IPv4 addresses, or its IPv6 addresses when it
// has no IPv4 one. Returns 0 or the socket error code of the failed lookup.
int ResolveHostLine(const std::string& line, uint16_t port, std::vector<TSocketAddress>& out,
                    bool ipv4Only = false);

// Every address of every line, in order of appearance, without duplicates.
// Returns 0 when at least one address resulted, else the error code of the
// last failed lookup (WSAHOST_NOT_FOUND for a text without lines).
int ResolveHostText(const std::string& hostText, uint16_t port, std::vector<TResolvedAddress>& out,
                    bool ipv4Only = false);

// Reverse lookup; empty when the address has no name.
std::string ReverseLookup(const TSocketAddress& address);
