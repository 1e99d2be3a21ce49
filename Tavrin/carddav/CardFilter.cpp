/*
 * Evaluates addressbook-query filters against cards. ParseCardFilter turns a CARDDAV:filter
 * element into a TCardFilter, folding each match text once with its collation. CardMatches derives
 * vCard-style values from the card's fields through ValuesOf, and TestMatch folds those values the
 * same way, so both sides are compared in one form. Results are combined by anyof/allof, first
 * within each prop-filter and then across them. FoldText's Unicode folding relies on one
 * process-wide locale made on first use.
 */
#include "CardFilter.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>

#include "DavXml.h"

namespace {

// The static is initialised once, and thread-safely. If the locale cannot be made it is null, and
// FoldText then lowers only ASCII.
locale_t Utf8Locale() {
  // C.UTF-8 is built into glibc; its case tables cover all of Unicode.
  static locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  return locale;
}

// Decodes one UTF-8 character at `i`; invalid bytes come back as themselves.
char32_t NextCodePoint(const std::string& s, size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i++]);
  // For "é" (C3 A9): c=0xC3 and extra=1, so cp = 0xC3 & 0x1F = 0x03, then (0x03<<6)|0x29 = 0xE9. A
  // stray continuation byte or a truncated sequence returns the lead byte and advances by one.
  int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
  if (c < 0x80 || extra == 0 || i + extra > s.size()) return c;
  // 0x3F >> extra keeps the 5, 4 or 3 payload bits of a 2-, 3- or 4-byte lead.
  char32_t cp = c & (0x3F >> extra);
  for (int k = 0; k < extra; ++k) {
    unsigned char next = static_cast<unsigned char>(s[i + k]);
    if ((next & 0xC0) != 0x80) return c;
    cp = (cp << 6) | (next & 0x3F);
  }
  i += extra;
  return cp;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string AttributeOr(pugi::xml_node element, const char* name, const char* fallback) {
  pugi::xml_attribute a = element.attribute(name);
  return a ? a.value() : fallback;
}

// True when any value hits, then flipped by negate. For negated "contains x" over ["ax","b"], the
// hit on "ax" makes the result false. An empty pattern hits every value for contains, starts-with
// and ends-with.
bool TestMatch(const TTextMatch& match, const std::vector<std::string>& values) {
  bool any = false;
  for (const std::string& value : values) {
    std::string folded = FoldText(value, match.collation);
    const std::string& t = match.text;
    bool hit = false;
    switch (match.matchType) {
      case TTextMatch::Equals: hit = folded == t; break;
      case TTextMatch::Contains: hit = folded.find(t) != std::string::npos; break;
      case TTextMatch::StartsWith: hit = folded.compare(0, t.size(), t) == 0; break;
      case TTextMatch::EndsWith:
        hit = folded.size() >= t.size() && folded.compare(folded.size() - t.size(), t.size(), t) == 0;
        break;
    }
    if (hit) any = true;
  }
  return any != match.negate;
}

// FN always has one value, falling back from name to email to server id. N always has one, even if
// empty. EMAIL has none when empty. ORG joins the first department path with ";", and CATEGORIES
// takes the last unit of each non-empty path. Any other name has no values, so is-not-defined
// matches and text-match fails.
std::vector<std::string> ValuesOf(const std::string& property, const std::string& account, TBook book,
                                  const TCardData& card) {
  std::vector<std::string> values;
  if (property == "FN") {
    values.push_back(!card.name.empty() ? card.name : !card.email.empty() ? card.email : card.serverID);
  } else if (property == "N") {
    values.push_back(card.name);
  } else if (property == "EMAIL") {
    if (!card.email.empty()) values.push_back(card.email);
  } else if (property == "UID") {
    values.push_back("urn:uuid:" + CardUid(account, book, card.serverID));
  } else if (property == "ORG") {
    if (!card.departments.empty() && !card.departments.front().empty()) {
      std::string org;
      for (const std::string& unit : card.departments.front()) org += (org.empty() ? "" : ";") + unit;
      values.push_back(org);
    }
  } else if (property == "CATEGORIES") {
    for (const auto& path : card.departments)
      if (!path.empty()) values.push_back(path.back());
  }
  return values;
}

}  // namespace

// Octet leaves the text as it is, ASCII casemap lowers only A-Z, and Unicode casemap lowers ASCII
// directly and everything else through the locale: "ÄB" becomes "äb".
std::string FoldText(const std::string& text, TTextMatch::TCollation collation) {
  if (collation == TTextMatch::Octet) return text;
  std::string out;
  out.reserve(text.size());
  if (collation == TTextMatch::AsciiCasemap) {
    for (char c : text) out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return out;
  }
  locale_t locale = Utf8Locale();
  for (size_t i = 0; i < text.size();) {
    char32_t cp = NextCodePoint(text, i);
    if (cp < 0x80) {
      out += (cp >= 'A' && cp <= 'Z') ? static_cast<char>(cp - 'A' + 'a') : static_cast<char>(cp);
      continue;
    }
    if (locale) cp = static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), locale));
    AppendUtf8(out, cp);
  }
  return out;
}

// Missing attributes default to anyof, i;unicode-casemap, contains and no. A failure either sets
// `refusal` to a precondition name (unknown element or collation), which the caller answers with
// 403, or fills `error`, which gets 400. Non-element children are ignored.
bool ParseCardFilter(pugi::xml_node filterElement, TCardFilter& filter, std::string& error) {
  filter = TCardFilter{};
  std::string test = AttributeOr(filterElement, "test", "anyof");
  if (test != "anyof" && test != "allof") {
    error = "filter test \"" + test + "\" is neither anyof nor allof";
    return false;
  }
  filter.allOf = test == "allof";
  for (pugi::xml_node p = filterElement.first_child(); p; p = p.next_sibling()) {
    if (p.type() != pugi::node_element) continue;
    TDavName name;
    if (!ResolveName(p, name) || !name.Is(kNsCardDav, "prop-filter")) {
      filter.refusal = "supported-filter";
      return false;
    }
    TPropFilter prop;
    prop.name = AttributeOr(p, "name", "");
    // The name is upper-cased in ASCII, so name="fn" selects FN in ValuesOf.
    std::transform(prop.name.begin(), prop.name.end(), prop.name.begin(),
                   [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; });
    if (prop.name.empty()) {
      error = "prop-filter without a name";
      return false;
    }
    std::string propTest = AttributeOr(p, "test", "anyof");
    if (propTest != "anyof" && propTest != "allof") {
      error = "prop-filter test \"" + propTest + "\" is neither anyof nor allof";
      return false;
    }
    prop.allOf = propTest == "allof";
    for (pugi::xml_node c = p.first_child(); c; c = c.next_sibling()) {
      if (c.type() != pugi::node_element) continue;
      TDavName childName;
      ResolveName(c, childName);
      if (childName.Is(kNsCardDav, "is-not-defined")) {
        prop.isNotDefined = true;
      } else if (childName.Is(kNsCardDav, "text-match")) {
        TTextMatch match;
        std::string collation = AttributeOr(c, "collation", "i;unicode-casemap");
        if (collation == "i;octet") match.collation = TTextMatch::Octet;
        else if (collation == "i;ascii-casemap") match.collation = TTextMatch::AsciiCasemap;
        else if (collation == "i;unicode-casemap") match.collation = TTextMatch::UnicodeCasemap;
        else {
          filter.refusal = "supported-collation";
          return false;
        }
        std::string type = AttributeOr(c, "match-type", "contains");
        if (type == "equals") match.matchType = TTextMatch::Equals;
        else if (type == "contains") match.matchType = TTextMatch::Contains;
        else if (type == "starts-with") match.matchType = TTextMatch::StartsWith;
        else if (type == "ends-with") match.matchType = TTextMatch::EndsWith;
        else {
          error = "unknown match-type \"" + type + "\"";
          return false;
        }
        std::string negate = AttributeOr(c, "negate-condition", "no");
        if (negate != "yes" && negate != "no") {
          error = "negate-condition must be yes or no";
          return false;
        }
        match.negate = negate == "yes";
        // Folding the pattern here means TestMatch folds only the card values.
        match.text = FoldText(c.text().get(), match.collation);
        prop.matches.push_back(std::move(match));
      } else {
        // param-filter: the cards carry no parameters worth filtering on.
        filter.refusal = "supported-filter";
        return false;
      }
    }
    filter.props.push_back(std::move(prop));
  }
  return true;
}

// An is-not-defined prop-filter is true only when there are no values, whatever its text-matches
// say. Otherwise no values is false, and no text-match is true. The outer loop stops at the first
// deciding result; falling through returns allOf, meaning all passed for allof and none passed for
// anyof. With anyof over FN contains "ann" and EMAIL contains "x", the name "Anna" returns true at
// the first prop-filter.
bool CardMatches(const TCardFilter& filter, const std::string& account, TBook book, const TCardData& card) {
  if (filter.props.empty()) return true;
  for (const TPropFilter& prop : filter.props) {
    std::vector<std::string> values = ValuesOf(prop.name, account, book, card);
    bool result;
    if (prop.isNotDefined) {
      result = values.empty();
    } else if (values.empty()) {
      result = false;
    } else if (prop.matches.empty()) {
      result = true;
    } else {
      result = prop.allOf;
      for (const TTextMatch& match : prop.matches) {
        bool hit = TestMatch(match, values);
        if (prop.allOf && !hit) result = false;
        if (!prop.allOf && hit) result = true;
      }
    }
    if (filter.allOf && !result) return false;
    if (!filter.allOf && result) return true;
  }
  return filter.allOf;
}
