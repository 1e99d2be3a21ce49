#include "RecipientText.h"

#include "AddressBookData.h"
#include "RegistryStore.h"

std::string AppendRecipients(const std::string& boxText, const std::string& selection) {
  std::string before = UpperText(boxText);
  std::string out = boxText;
  size_t start = 0;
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
    out += kHex[byte >> 4];
    out += kHex[byte & 15];
  }
  return out;
}

std::string ComposeMailtoUrl(const std::string& to, const std::string& cc, const std::string& bcc, bool legacy) {
  std::string url = "mailto:" + EncodeMailtoPart(to, legacy);
  char separator = '?';
  if (!cc.empty()) {
    url += "?cc=" + EncodeMailtoPart(cc, legacy);
    separator = '&';
  }
  if (!bcc.empty()) {
    url += separator;
    url += "bcc=" + EncodeMailtoPart(bcc, legacy);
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
  return version == "Outlook.Application.11";
}
