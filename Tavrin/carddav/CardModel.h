// What one card of a served address book holds, as read from the contact
// tree, and the names derived from it that must stay the same across syncs
// and restarts: its UID and its entity tag.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The two books every account has.
enum class TBook { Company, Personal };

// The path segment of a book under the account's home ("company", "personal").
const char* BookSegment(TBook book);

struct TCardData {
  std::string serverID;
  std::string name;
  std::string email;
  // One entry per department the colleague is filed in, each the department
  // names from the top of the company book down; empty for personal cards.
  std::vector<std::vector<std::string>> departments;
};

// A 64-bit digest of everything a card shows; it changes exactly when the
// card's text changes, whichever vCard version is asked for.
uint64_t CardHash(const TCardData& card);
// The entity tag of a card with that digest, quoted: "\"0123456789abcdef\"".
std::string FormatEtag(uint64_t hash);
// The card's UID: a name-based UUID (version 5) of the account, the book and
// the server id, so it never changes while the server keeps the id.
std::string CardUid(const std::string& account, TBook book, const std::string& serverID);
