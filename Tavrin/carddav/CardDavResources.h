// The resources the CardDAV server serves and their URLs:
//   /                                the root, where discovery starts
//   /<account>/                      the account's principal and address-book home
//   /<account>/company/, /personal/  its two books
//   /<account>/<book>/<name>.vcf     one card; <name> spells the server id
// Hrefs are always written the same way, as clients compare them as text.
#pragma once

#include <string>

#include "CardModel.h"

enum TResourceKind : unsigned { rkRoot = 1, rkHome = 2, rkBook = 4, rkCard = 8 };

struct TDavResource {
  TResourceKind kind = rkRoot;
  std::string account;   // home, book, card
  TBook book = TBook::Company;
  std::string serverID;  // card
};

// Percent-encodes a path segment (keeps unreserved characters and "@").
std::string EncodePathSegment(const std::string& text);
// The card's file name: the server id with every character outside
// [A-Za-z0-9.~:@-] written "_XX", then ".vcf"; never needs URL escaping.
std::string CardFileName(const std::string& serverID);
// The server id of a card file name; false when it is not one.
bool ServerIdOfFileName(const std::string& name, std::string& serverID);

std::string HomeHref(const std::string& account);
std::string BookHref(const std::string& account, TBook book);
std::string CardHref(const std::string& account, TBook book, const std::string& serverID);
std::string HrefOf(const TDavResource& resource);

// Parses a decoded request path. False when the path names nothing served
// (which includes another account's paths than `account`).
bool ParseResourcePath(const std::string& path, const std::string& account, TDavResource& resource);
