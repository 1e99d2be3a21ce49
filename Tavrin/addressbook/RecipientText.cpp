/*
 * Implements the recipient-box text rules and the building of the mailto: address.
 * AppendRecipients and the token functions edit the text the user types. EncodeMailtoRecipients
 * parses that text into recipients and percent-encodes them. ComposeMailtoUrl joins the To, CC and
 * BCC parts, using either that encoding or the legacy EncodeMailtoPart as its caller chooses, and
 * UsesLegacyMailtoEncoding makes that choice from the registry store.
 */
#include "RecipientText.h"

#include <vector>

#include "AddressBookData.h"
#include "RegistryStore.h"

std::string AppendRecipients(const std::string& boxText, const std::string& selection) {
  std::string before = UpperText(boxText);
  std::string out = boxText;
  size_t start = 0;
  // The <= bound makes the text after the last ";" a part as well, even when it is empty after a
  // trailing ";".
  while (start <= selection.size()) {
    size_t end = selection.find(';', start);
    if (end == std::string::npos) end = selection.size();
    std::string part = selection.substr(start, end - start);
    // An empty part occurs in every text, so it is never added.
    if (before.find(UpperText(part)) == std::string::npos) {
      out += part;
      out += ';';
    }
    start = end + 1;
  }
  return out;
}

namespace {

bool IsWordBreak(QChar c) { return c == u' ' || c == u',' || c == u';'; }

}  // namespace

TCurrentToken GetCurrentToken(const QString& text, int caret) {
  caret = std::clamp(caret, 0, static_cast<int>(text.size()));
  int begin = caret;
  while (begin > 0 && !IsWordBreak(text[begin - 1])) --begin;
  int end = caret;
  while (begin < end && text[begin].isSpace()) ++begin;
  while (end > begin && text[end - 1].isSpace()) --end;
  return {text.mid(begin, end - begin), begin, end};
}

TCompletedText InsertCompletionText(const QString& text, int caret, const QString& chosen) {
  caret = std::clamp(caret, 0, static_cast<int>(text.size()));
  TCurrentToken token = GetCurrentToken(text, caret);
  QString after = text.mid(caret);
  if (after.size() == 1) after.clear();
  // The current word is replaced from its Start. For "Ann;Bo" with the caret at 6 and chosen
  // "Bob<b@x>", the result is "Ann;Bob<b@x>;" with the caret at 13.
  QString head = text.left(token.Start) + chosen + u';';
  return {head + after, static_cast<int>(head.size())};
}

std::string EncodeMailtoPart(const std::string& text, bool legacy) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (char c : text) {
    unsigned char byte = static_cast<unsigned char>(c);
    // "#" starts the fragment: unescaped it would cut the address at a name
    // holding it.
    if (legacy && c != '&' && c != '?' && c != '%' && c != ' ' && c != '#') {
      out += c;
      continue;
    }
    out += '%';
    // High nibble, then low nibble: ";" (0x3B) becomes "%3B".
    out += kHex[byte >> 4];
    out += kHex[byte & 15];
  }
  return out;
}

namespace {

std::string PercentEncodeAddressText(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    unsigned char byte = static_cast<unsigned char>(c);
    // Spaces, quotes, angle brackets, commas and every byte of a non-ASCII letter fall outside
    // this set and are escaped.
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '.' || c == '_' || c == '~' || c == '@';
    if (plain) {
      out += c;
      continue;
    }
    out += '%';
    out += kHex[byte >> 4];
    out += kHex[byte & 15];
  }
  return out;
}

std::string TrimSpaces(const std::string& text) {
  size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  // Only spaces and tabs are trimmed; an all-blank text gives an empty string.
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// RFC 5322 display name as a quoted string: always valid, whatever the
// name holds (commas, dots, non-ASCII letters).
std::string QuotedName(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    // Backslash-escaping quotes and backslashes keeps the name from ending the quoted string
    // early.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string MailtoPart(const std::string& text, bool legacy) {
  return legacy ? EncodeMailtoPart(text, true) : EncodeMailtoRecipients(text);
}

}  // namespace

std::string EncodeMailtoRecipients(const std::string& boxText) {
  std::vector<std::string> recipients;
  size_t start = 0;
  while (start <= boxText.size()) {
    size_t end = boxText.find(';', start);
    if (end == std::string::npos) end = boxText.size();
    std::string part = TrimSpaces(boxText.substr(start, end - start));
    start = end + 1;
    if (part.empty()) continue;
    // The last "<" and the last ">" are used, so a "<" inside the name stays part of the name.
    size_t open = part.rfind('<');
    size_t close = part.rfind('>');
    if (open != std::string::npos && close != std::string::npos && close > open) {
      std::string name = TrimSpaces(part.substr(0, open));
      std::string address = TrimSpaces(part.substr(open + 1, close - open - 1));
      // A part with brackets but nothing between them is dropped, not sent as a bare name.
      if (address.empty()) continue;
      // For example, "Lopez, Maria<m@x>" becomes "\"Lopez, Maria\" <m@x>", which is then encoded
      // as a whole.
      recipients.push_back(name.empty() ? address : QuotedName(name) + " <" + address + ">");
      continue;
    }
    std::string word;
    for (size_t i = 0; i <= part.size(); ++i) {
      // A closing comma flushes the last word, so "a@x, b@x" yields two recipients.
      char c = i < part.size() ? part[i] : ',';
      if (c == ',' || c == ' ' || c == '\t') {
        if (!word.empty()) recipients.push_back(word);
        word.clear();
      } else {
        word += c;
      }
    }
  }
  std::string out;
  for (const std::string& recipient : recipients) {
    // The joining commas stay raw, while commas inside quoted names have already become %2C.
    if (!out.empty()) out += ',';
    out += PercentEncodeAddressText(recipient);
  }
  return out;
}

std::string ComposeMailtoUrl(const std::string& to, const std::string& cc, const std::string& bcc, bool legacy) {
  // The To part follows "mailto:" even when it is empty, so a mail with only a CC gives
  // "mailto:?cc=...".
  std::string url = "mailto:" + MailtoPart(to, legacy);
  char separator = '?';
  std::string ccPart = MailtoPart(cc, legacy), bccPart = MailtoPart(bcc, legacy);
  // An empty encoded part is left out together with its key; bcc takes "?" when there is no cc,
  // else "&".
  if (!ccPart.empty()) {
    url += "?cc=" + ccPart;
    separator = '&';
  }
  if (!bccPart.empty()) {
    url += separator;
    url += "bcc=" + bccPart;
  }
  return url;
}

bool UsesLegacyMailtoEncoding() {
  // The other trigger of the legacy form, a system of major version 5 or
  // lower (Windows 2000/XP), cannot occur here: every Linux desktop's mail
  // program takes the fully escaped form, so only an Outlook 2003
  // registration under the classes root (per user first, then machine-wide)
  // selects it.
  const std::string key = "Software\\Classes\\Outlook.Application\\CurVer";
  std::string version;
  if (!RegReadString(TRegistryHive::CurrentUser, key, "", version) &&
      !RegReadString(TRegistryHive::LocalMachine, key, "", version))
    return false;
  // Only this exact value selects the legacy form; any other version string does not.
  return version == "Outlook.Application.11";
}
