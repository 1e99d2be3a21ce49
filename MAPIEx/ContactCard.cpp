/*
 * Turns the contact text sent as "Label:value" lines into one vCard 4.0 document. ParseContactText
 * splits the text into a map of known labels, and ContactTextToVCard reads that map by label,
 * writing each present field as one property through AppendFolded. Values pass through
 * EscapeVCardText, UriValue or Base64Value before they are written, according to the property's
 * value type, while the tables below give phones and extension fields their vCard names. The last
 * property before END is REV, the current UTC time.
 */
#include "ContactCard.h"

#include "ContactTextLabels.h"

#include <cctype>
#include <ctime>
#include <set>
#include <vector>

namespace {

#define TAVRIN_CONTACT_LABEL_NAME(label, field) label,
// The label list macro is expanded with a helper that keeps only each label, giving an array of
// all known labels; the server id label is appended so it parses as a label rather than as a
// continuation line.
const char* const kLabels[] = {TAVRIN_CONTACT_TEXT_LABELS(TAVRIN_CONTACT_LABEL_NAME) kContactTextServerIdLabel};
#undef TAVRIN_CONTACT_LABEL_NAME

// Telephone numbers: label and TYPE parameter.
const std::pair<const char*, const char*> kPhones[] = {
    {"BusinessTelephoneNumber", "work,voice"}, {"Business2TelephoneNumber", "work"},
    {"BusinessFaxNumber", "work,fax"},         {"HomeTelephoneNumber", "home,voice"},
    {"Home2TelephoneNumber", "home"},          {"HomeFaxNumber", "home,fax"},
    {"MobileTelephoneNumber", "cell"},         {"PagerNumber", "pager"},
    {"CarTelephoneNumber", "x-car"},           {"RadioTelephoneNumber", "x-radio"},
    {"AssistantTelephoneNumber", "x-assistant"}, {"CompanyMainTelephoneNumber", "work,x-company-main"},
    {"MMS", "x-mms"}};

// Fields without a vCard property of their own.
const std::pair<const char*, const char*> kExtensions[] = {
    {"Alias", "X-ALIAS"},
    {"YomiFirstName", "X-PHONETIC-FIRST-NAME"},
    {"YomiLastName", "X-PHONETIC-LAST-NAME"},
    {"YomiCompanyName", "X-PHONETIC-ORG"},
    {"OfficeLocation", "X-OFFICE-LOCATION"},
    {"AirSyncBody_Preview", "X-BODY-PREVIEW"},
    {"CustomerId", "X-CUSTOMER-ID"},
    {"GovernmentIDNumber", "X-GOVERNMENT-ID"},
    {"ManagerName", "X-MANAGER"},
    {"Account", "X-ACCOUNT"},
    {"HomeAddress", "X-HOME-ADDRESS"}};

// Folds a content line at 75 octets without splitting a UTF-8 sequence.
void AppendFolded(std::string& out, const std::string& line) {
  // The first line may hold 75 octets, each later one 74 after its leading blank, so no physical
  // line passes 75. Example: a 160-octet ASCII line is written as 75, then blank plus 74, then
  // blank plus 11.
  size_t at = 0, limit = 75;
  while (line.size() - at > limit) {
    size_t cut = at + limit;
    while (cut > at && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    // cut has been moved back off UTF-8 continuation bytes (10xxxxxx), so each piece ends before
    // the start of a multi-byte sequence.
    out.append(line, at, cut - at);
    out += "\r\n ";
    at = cut;
    limit = 74;  // the leading blank counts
  }
  out.append(line, at, std::string::npos);
  out += "\r\n";
}

// Components of structured values (N, ADR, ORG) take the same escaping, so a comma or semicolon
// inside a value cannot be read as a component separator.
std::string EscapeComponent(const std::string& value) { return EscapeVCardText(value); }

// A URI value: no escaping applies to it, so octets that could end the
// line or the value (controls, blanks) are percent-encoded.
std::string UriValue(const std::string& value) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : value) {
    // Example: "a b" becomes "a%20b"; every other octet, UTF-8 bytes included, is copied as it is.
    if (c <= 0x20 || c == 0x7F) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Base64 text without the line breaks and blanks servers put into it, and
// without anything else that is not Base64.
std::string Base64Value(const std::string& value) {
  std::string out;
  for (char c : value)
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=') out += c;
  return out;
}

std::string PictureType(const std::string& base64) {
  // Chooses from the first characters of the Base64 text; anything not recognised as PNG or GIF is
  // labelled JPEG.
  if (base64.rfind("iVBOR", 0) == 0) return "image/png";
  if (base64.rfind("R0lGOD", 0) == 0) return "image/gif";
  return "image/jpeg";
}

}  // namespace

std::string EscapeVCardText(const std::string& value) {
  std::string out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c == '\\' || c == ',' || c == ';') {
      out += '\\';
      out += c;
    } else if (c == '\r') {
      // A CR LF pair counts as one break, so "a\r\nb" gives a, backslash-n, b, the same as a lone
      // CR or LF would.
      if (i + 1 < value.size() && value[i + 1] == '\n') ++i;
      out += "\\n";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::map<std::string, std::string> ParseContactText(const std::string& text) {
  // Built once, on the first call, and shared by later calls.
  static const std::set<std::string> labels(std::begin(kLabels), std::end(kLabels));
  std::map<std::string, std::string> fields;
  std::set<std::string> seen;  // labels met, in this text
  // Null until a known label is met, so lines before the first label are dropped.
  std::string* current = nullptr;
  size_t at = 0;
  // With label A, "A:1\r\n x\r\n" gives A = "1\nx": the continuation's blank is dropped, and the
  // empty line after the last CR LF adds nothing because it ends the text.
  while (at <= text.size()) {
    size_t end = text.find("\r\n", at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 2;
    size_t colon = line.find(':');
    std::string label = colon == std::string::npos ? std::string() : line.substr(0, colon);
    // A line starts a field only when the text before its first colon is a known label, so a
    // continuation line holding a colon stays a continuation.
    if (colon != std::string::npos && labels.count(label)) {
      // A repeated label sets current to null, so its continuation lines are dropped too instead
      // of being added to the first value.
      if (seen.insert(label).second) {
        current = &fields[label];
        *current = line.substr(colon + 1);
      } else {
        current = nullptr;  // a repeated label: its first value stands
      }
    } else if (current && (end < text.size() || !line.empty())) {
      // The writer puts a blank before each line it continues.
      *current += "\n" + (line.empty() || line[0] != ' ' ? line : line.substr(1));
    }
    if (end == text.size()) break;
  }
  return fields;
}

std::string ContactTextToVCard(const std::string& contactText, const std::string& uid) {
  std::map<std::string, std::string> f = ParseContactText(contactText);
  // Absent labels read as empty strings, so each presence test below is an emptiness test and an
  // empty value counts as absent.
  auto get = [&](const char* label) {
    auto it = f.find(label);
    return it == f.end() ? std::string() : it->second;
  };
  std::string out;
  auto line = [&](const std::string& name, const std::string& value) { AppendFolded(out, name + ":" + value); };
  line("BEGIN", "VCARD");
  line("VERSION", "4.0");
  line("PRODID", "-//Tavrin//MAPIEx//EN");
  line("UID", uid);

  // FN falls back from FileAs to First, Middle and Last joined by single spaces, skipping empty
  // parts, then to the first email; FirstName Ann and LastName Lee give "Ann Lee".
  std::string formatted = get("FileAs");
  if (formatted.empty()) {
    for (const char* part : {"FirstName", "MiddleName", "LastName"}) {
      std::string v = get(part);
      if (v.empty()) continue;
      if (!formatted.empty()) formatted += ' ';
      formatted += v;
    }
  }
  if (formatted.empty()) formatted = get("Email1Address");
  line("FN", EscapeVCardText(formatted));
  // N components run family, given, additional, prefix, suffix, so Title fills the prefix slot;
  // empty parts keep their semicolons.
  line("N", EscapeComponent(get("LastName")) + ";" + EscapeComponent(get("FirstName")) + ";" +
                EscapeComponent(get("MiddleName")) + ";" + EscapeComponent(get("Title")) + ";" +
                EscapeComponent(get("Suffix")));
  if (!get("NickName").empty()) line("NICKNAME", EscapeVCardText(get("NickName")));
  const char* emails[] = {"Email1Address", "Email2Address", "Email3Address"};
  for (int i = 0; i < 3; ++i)
    if (!get(emails[i]).empty()) line(i == 0 ? "EMAIL;PREF=1" : "EMAIL", EscapeVCardText(get(emails[i])));
  for (const auto& [label, type] : kPhones)
    if (!get(label).empty()) line(std::string("TEL;TYPE=\"") + type + "\"", EscapeVCardText(get(label)));
  struct TAddress {
    const char* prefix;
    const char* property;
  } addresses[] = {{"BusinessAddress", "ADR;TYPE=work"}, {"HomeAddress", "ADR;TYPE=home"}, {"OtherAddress", "ADR"}};
  for (const TAddress& a : addresses) {
    std::string p = a.prefix;
    std::string street = get((p + "Street").c_str()), city = get((p + "City").c_str()),
                state = get((p + "State").c_str()), postal = get((p + "PostalCode").c_str()),
                country = get((p + "Country").c_str());
    // An address is written only when one of its five parts is set; the two leading semicolons
    // below leave the post office box and extended address empty.
    if ((street + city + state + postal + country).empty()) continue;
    line(a.property, ";;" + EscapeComponent(street) + ";" + EscapeComponent(city) + ";" + EscapeComponent(state) +
                         ";" + EscapeComponent(postal) + ";" + EscapeComponent(country));
  }
  if (!get("CompanyName").empty() || !get("Department").empty()) {
    std::string org = EscapeComponent(get("CompanyName"));
    // The department becomes ORG's second component, after the company.
    if (!get("Department").empty()) org += ";" + EscapeComponent(get("Department"));
    line("ORG", org);
  }
  if (!get("JobTitle").empty()) line("TITLE", EscapeVCardText(get("JobTitle")));
  if (!get("WebPage").empty()) line("URL", UriValue(get("WebPage")));
  if (!get("AirSyncBody_Data").empty()) line("NOTE", EscapeVCardText(get("AirSyncBody_Data")));
  if (!get("Categories").empty()) line("CATEGORIES", EscapeVCardText(get("Categories")));
  std::string picture = Base64Value(get("Picture"));
  // Written as a data URI; Base64Value has already removed line breaks and blanks from the
  // picture.
  if (!picture.empty()) line("PHOTO", "data:" + PictureType(picture) + ";base64," + picture);
  for (const char* im : {"IMAddress", "IMAddress2", "IMAddress3"}) {
    std::string v = get(im);
    if (v.empty()) continue;
    // An address without a colon gets an im: scheme so the value is a URI.
    line("IMPP", UriValue(v.find(':') == std::string::npos ? "im:" + v : v));
  }
  if (!get("Spouse").empty()) line("RELATED;TYPE=spouse;VALUE=text", EscapeVCardText(get("Spouse")));
  if (!get("Children").empty()) line("RELATED;TYPE=child;VALUE=text", EscapeVCardText(get("Children")));
  if (!get("AssistantName").empty()) line("RELATED;TYPE=agent;VALUE=text", EscapeVCardText(get("AssistantName")));
  for (const auto& [label, property] : kExtensions)
    if (!get(label).empty()) line(property, EscapeVCardText(get(label)));

  // REV carries the time of conversion in UTC basic format, year through seconds followed by Z;
  // gmtime_r is the POSIX reentrant form of gmtime.
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  char rev[32];
  std::strftime(rev, sizeof rev, "%Y%m%dT%H%M%SZ", &tm);
  line("REV", rev);
  line("END", "VCARD");
  return out;
}
