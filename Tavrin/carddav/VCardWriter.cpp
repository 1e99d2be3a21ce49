#include "VCardWriter.h"

namespace {

constexpr size_t kFoldOctets = 75;

// Appends one content line, folded: continuation lines start with a space,
// and a break never falls inside a UTF-8 sequence.
void AppendLine(std::string& out, const std::string& line) {
  size_t start = 0;
  size_t room = kFoldOctets;
  while (line.size() - start > room) {
    size_t cut = start + room;
    while (cut > start && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    out.append(line, start, cut - start);
    out += "\r\n ";
    start = cut;
    room = kFoldOctets - 1;
  }
  out.append(line, start, std::string::npos);
  out += "\r\n";
}

}  // namespace

std::string EscapeVCardText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    switch (c) {
      case '\\': out += "\\\\"; break;
      case ',': out += "\\,"; break;
      case ';': out += "\\;"; break;
      case '\r':
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        out += "\\n";
        break;
      case '\n': out += "\\n"; break;
      default:
        // Other control characters have no place in a text value.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t') break;
        out += c;
    }
  }
  return out;
}

std::string WriteVCard(const TCardData& card, const std::string& account, TBook book, TVCardVersion version) {
  bool v4 = version == TVCardVersion::V4;
  std::string out;
  out.reserve(256);
  AppendLine(out, "BEGIN:VCARD");
  AppendLine(out, v4 ? "VERSION:4.0" : "VERSION:3.0");
  AppendLine(out, "UID:urn:uuid:" + CardUid(account, book, card.serverID));
  // FN may not be empty: a card without a name shows its address.
  std::string display = !card.name.empty() ? card.name : !card.email.empty() ? card.email : card.serverID;
  AppendLine(out, "FN:" + EscapeVCardText(display));
  // The service sends one name field; it is the family name of N.
  AppendLine(out, "N:" + EscapeVCardText(card.name) + ";;;;");
  if (!card.email.empty()) {
    std::string type = book == TBook::Company ? (v4 ? ";TYPE=work" : ";TYPE=INTERNET,WORK") : (v4 ? "" : ";TYPE=INTERNET");
    AppendLine(out, "EMAIL" + type + ":" + EscapeVCardText(card.email));
  }
  if (!card.departments.empty()) {
    // ORG names the first department's path, top first; CATEGORIES names
    // every department the colleague is filed in.
    std::string org;
    for (const std::string& unit : card.departments.front()) org += (org.empty() ? "" : ";") + EscapeVCardText(unit);
    if (!org.empty()) AppendLine(out, "ORG:" + org);
    std::string categories;
    for (const auto& path : card.departments) {
      if (path.empty()) continue;
      std::string name = EscapeVCardText(path.back());
      if (("," + categories + ",").find("," + name + ",") != std::string::npos) continue;
      categories += (categories.empty() ? "" : ",") + name;
    }
    if (!categories.empty()) AppendLine(out, "CATEGORIES:" + categories);
  }
  AppendLine(out, "END:VCARD");
  return out;
}
