// The filter of an addressbook-query REPORT (RFC 6352 section 10.5): which
// cards match, for the search-as-you-type of mail programs that do not keep
// the whole book. Properties are matched against the values the card shows
// (FN, N, EMAIL, ORG, CATEGORIES, UID; NICKNAME and others the books do not
// hold are undefined).
#pragma once

#include <pugixml.hpp>
#include <string>
#include <vector>

#include "CardModel.h"

struct TTextMatch {
  std::string text;  // folded as the collation folds
  enum TCollation { Octet, AsciiCasemap, UnicodeCasemap } collation = UnicodeCasemap;
  enum TMatchType { Equals, Contains, StartsWith, EndsWith } matchType = Contains;
  bool negate = false;
};

struct TPropFilter {
  std::string name;  // upper case
  bool allOf = false;
  bool isNotDefined = false;
  std::vector<TTextMatch> matches;
};

struct TCardFilter {
  bool allOf = false;
  std::vector<TPropFilter> props;
  // Which precondition a refused filter breaks: "supported-filter" or
  // "supported-collation" (in the CardDAV namespace); empty when accepted.
  std::string refusal;
};

// Reads card:filter; false with `error` for a malformed one, or with
// `filter.refusal` set for one this server cannot evaluate.
bool ParseCardFilter(pugi::xml_node filterElement, TCardFilter& filter, std::string& error);
bool CardMatches(const TCardFilter& filter, const std::string& account, TBook book, const TCardData& card);

// Folds text for the collation (i;unicode-casemap: simple lower case of
// every letter; i;ascii-casemap: of A-Z only).
std::string FoldText(const std::string& text, TTextMatch::TCollation collation);
