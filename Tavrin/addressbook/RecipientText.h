// Text rules of the selector's recipient boxes and of the "mailto:" address
// it hands to the desktop's mail program. Plain functions over strings, so
// they are tested without a window.
#pragma once

#include <QString>
#include <string>

// AddToRecipients on text: `selection` ("Name<addr>;Name2<addr2>;") split
// at every ";", each part appended to `boxText` followed by ";" unless the
// part (upper case) already occurs in the box text as it was before.
std::string AppendRecipients(const std::string& boxText, const std::string& selection);

// The word being typed: from just after the last " ", "," or ";" before the
// caret up to the caret, trimmed. Start and End are its positions in `text`
// (UTF-16 units, like a text box's caret).
struct TCurrentToken {
  QString Word;
  int Start = 0;
  int End = 0;
};
TCurrentToken GetCurrentToken(const QString& text, int caret);

// InsertCompletion on text: the text before the current word, `chosen`, ";"
// and the text after the caret (dropped when it is a single character).
// Caret: right after the inserted ";".
struct TCompletedText {
  QString Text;
  int Caret = 0;
};
TCompletedText InsertCompletionText(const QString& text, int caret, const QString& chosen);

// EncodeMailtoPart. Legacy (Outlook 2003 as the mail program): only "&",
// "?", "%", "#" and space are escaped; otherwise every UTF-8 byte becomes "%XX".
std::string EncodeMailtoPart(const std::string& text, bool legacy);
// A recipient box's text ("Name<addr>;addr2;") as RFC 6068 writes the
// addresses of a mailto: URL: each recipient as `"Name" <addr>` (or the
// bare address), percent-encoded but for letters, digits, "-._~" and "@",
// joined by ",". Names may hold commas ("Lopez, Maria"), so recipients are
// split at ";" only; a part without "<" may list bare addresses split by ","
// or blanks.
std::string EncodeMailtoRecipients(const std::string& boxText);
// ComposeMail's address: "mailto:" + To, then "?cc=" + CC and "bcc=" + BCC
// after "?" or "&" as the parts are present; each part by
// EncodeMailtoRecipients, or in the legacy form by EncodeMailtoPart.
std::string ComposeMailtoUrl(const std::string& to, const std::string& cc, const std::string& bcc, bool legacy);
// True when the registry store's classes root says Outlook 2003 is the
// current Outlook ("Outlook.Application\CurVer" = "Outlook.Application.11").
bool UsesLegacyMailtoEncoding();
