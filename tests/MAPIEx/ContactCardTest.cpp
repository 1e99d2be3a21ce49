/*
 * Checks the conversion of contact text to vCard and the parser for that text. Input is built as
 * label:value lines ending in CRLF. Output is unfolded into logical lines, so a test matches a
 * whole property wherever the converter folded it. The tests cover the mapping from field to
 * property with its escaping, folding of long lines on UTF-8 character boundaries, multi-line
 * values in the parser, and that no value can surface as a property line of its own.
 */
#include "ContactCard.h"

#include <gtest/gtest.h>

namespace {

// Joins the pairs in order as label, colon, value and CRLF, without escaping. Duplicates therefore
// stay, and a value that holds CRLF spreads over several input lines, as the body-data and
// repeated-label cases need.
std::string Text(std::initializer_list<std::pair<const char*, std::string>> fields) {
  std::string out;
  for (const auto& [label, value] : fields) out += std::string(label) + ":" + value + "\r\n";
  return out;
}

// The unfolded content lines of a vCard.
std::vector<std::string> Lines(const std::string& card) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < card.size()) {
    size_t end = card.find("\r\n", at);
    std::string line = card.substr(at, end - at);
    // A physical line that starts with a space continues the previous one: the space is dropped
    // and the rest appended, which undoes vCard folding. A line with a leading space and nothing
    // before it stays as its own line.
    if (!line.empty() && line[0] == ' ' && !lines.empty()) lines.back() += line.substr(1);
    else lines.push_back(line);
    at = end + 2;
  }
  return lines;
}

// Matches a whole line among the unfolded lines, so a property split across folds still matches
// and a mere substring does not.
bool HasLine(const std::string& card, const std::string& line) {
  for (const std::string& l : Lines(card))
    if (l == line) return true;
  return false;
}

// The expected lines show the mapping rules. FN comes from first plus last name, else FileAs, else
// Email1Address. Title and Suffix fill the fourth and fifth N components. Commas and semicolons
// inside a value are backslash-escaped, and CRLF in a note becomes \n. A bare IM address gets an
// im: scheme, while one that already has a scheme is kept.
TEST(ContactCardTest, FieldsBecomeTheirVCardProperties) {
  struct TCase {
    std::string text;
    std::string line;
  } cases[] = {
      {Text({{"LastName", "Li"}, {"FirstName", "Wei"}}), "FN:Wei Li"},
      {Text({{"LastName", "Li"}, {"FirstName", "Wei"}, {"Title", "Dr."}, {"Suffix", "Jr."}}), "N:Li;Wei;;Dr.;Jr."},
      {Text({{"FileAs", "Li, Wei"}}), "FN:Li\\, Wei"},
      {Text({{"Email1Address", "wei@zentra.example"}}), "FN:wei@zentra.example"},
      {Text({{"Email1Address", "a@x.example"}}), "EMAIL;PREF=1:a@x.example"},
      {Text({{"Email2Address", "b@x.example"}}), "EMAIL:b@x.example"},
      {Text({{"BusinessTelephoneNumber", "+86 10 1234"}}), "TEL;TYPE=\"work,voice\":+86 10 1234"},
      {Text({{"MobileTelephoneNumber", "138"}}), "TEL;TYPE=\"cell\":138"},
      {Text({{"HomeFaxNumber", "9"}}), "TEL;TYPE=\"home,fax\":9"},
      {Text({{"BusinessAddressStreet", "1 Road; Block 2"}, {"BusinessAddressCity", "Beijing"},
             {"BusinessAddressPostalCode", "100000"}, {"BusinessAddressCountry", "CN"}}),
       "ADR;TYPE=work:;;1 Road\\; Block 2;Beijing;;100000;CN"},
      {Text({{"OtherAddressCity", "Xi'an"}}), "ADR:;;;Xi'an;;;"},
      {Text({{"CompanyName", "Zentra"}, {"Department", "R&D"}}), "ORG:Zentra;R&D"},
      {Text({{"JobTitle", "Engineer"}}), "TITLE:Engineer"},
      {Text({{"WebPage", "https://zentra.example/"}}), "URL:https://zentra.example/"},
      {Text({{"AirSyncBody_Data", "line one\r\nline two"}}), "NOTE:line one\\nline two"},
      {Text({{"IMAddress", "wei@im.example"}}), "IMPP:im:wei@im.example"},
      {Text({{"IMAddress2", "xmpp:wei@im.example"}}), "IMPP:xmpp:wei@im.example"},
      {Text({{"Spouse", "Mei"}}), "RELATED;TYPE=spouse;VALUE=text:Mei"},
      {Text({{"NickName", "W"}}), "NICKNAME:W"},
      {Text({{"Picture", "iVBORw0KGgo="}}), "PHOTO:data:image/png;base64,iVBORw0KGgo="},
      {Text({{"YomiLastName", "li"}}), "X-PHONETIC-LAST-NAME:li"},
      {Text({{"ManagerName", "Boss"}}), "X-MANAGER:Boss"},
      {Text({{"GovernmentIDNumber", "42"}}), "X-GOVERNMENT-ID:42"},
      {Text({{"HomeAddress", "Shanghai"}}), "X-HOME-ADDRESS:Shanghai"},
      // A repeated label keeps its first value.
      {Text({{"HomeTelephoneNumber", "1"}, {"HomeTelephoneNumber", "2"}}), "TEL;TYPE=\"home,voice\":1"},
  };
  for (const TCase& c : cases) {
    // The second argument becomes the UID. Every card, whatever its fields, must carry it along
    // with the version line and the BEGIN/END frame.
    std::string card = ContactTextToVCard(c.text, "0a1b");
    EXPECT_TRUE(HasLine(card, c.line)) << c.line << "\n" << card;
    EXPECT_TRUE(HasLine(card, "UID:0a1b"));
    EXPECT_TRUE(HasLine(card, "VERSION:4.0"));
    // rfind from position 0 can only match at the start, so this checks that the card starts with
    // BEGIN.
    EXPECT_EQ(card.rfind("BEGIN:VCARD\r\n", 0), 0u);
    // The last 11 bytes are exactly END:VCARD followed by CRLF.
    EXPECT_EQ(card.substr(card.size() - 11), "END:VCARD\r\n");
  }
}

TEST(ContactCardTest, LongLinesAreFoldedWithoutSplittingCharacters) {
  std::string name;
  // 60 three-byte sequences make a 180-byte value. With "N:" before it and ";;;;" after it the
  // property is 186 bytes, so it must fold over several lines.
  for (int i = 0; i < 60; ++i) name += "\xE6\x9D\x8E";  // three octets each
  std::string card = ContactTextToVCard(Text({{"LastName", name}}), "1");
  size_t at = 0;
  while (at < card.size()) {
    size_t end = card.find("\r\n", at);
    // end - at excludes the CRLF, so each physical line, leading space included, holds at most 75
    // octets.
    EXPECT_LE(end - at, 75u);
    // A continuation never starts in the middle of a character.
    if (card[at] == ' ') {
      // A byte of the form 10xxxxxx is a UTF-8 continuation byte. Finding one right after the fold
      // space would mean a character was split.
      EXPECT_NE(static_cast<unsigned char>(card[at + 1]) & 0xC0, 0x80);
    }
    at = end + 2;
  }
  // Unfolding must give back the name byte for byte.
  EXPECT_TRUE(HasLine(card, "N:" + name + ";;;;"));
}

TEST(ContactCardTest, ValuesWithLineBreaksSurviveParsing) {
  // The lines without a label, including the blank one, continue the body value, and CRLF turns
  // into LF inside it. The trailing "FirstName:" gives an empty value, not a missing one.
  auto fields = ParseContactText("AirSyncBody_Data:a\r\nb\r\n\r\nc\r\nLastName:L\r\nFirstName:\r\n");
  EXPECT_EQ(fields["AirSyncBody_Data"], "a\nb\n\nc");
  EXPECT_EQ(fields["LastName"], "L");
  EXPECT_EQ(fields["FirstName"], "");
}

TEST(ContactCardTest, NoValueCanBeginAPropertyOfItsOwn) {
  struct TCase {
    const char* name;
    std::string text;
    std::string line;  // the property line the value must land in
  } cases[] = {
      // A continued line that looks like a label stays in its value.
      {"label after a blank", "LastName:Bob\r\n Email2Address:evil@x.example\r\n",
       "N:Bob\\nEmail2Address:evil@x.example;;;;"},
      {"URL with a line break", "WebPage:https://x.example/\r\nEMAIL:evil@x.example\r\n",
       "URL:https://x.example/%0AEMAIL:evil@x.example"},
      {"IMPP with a line break", "IMAddress:xmpp:wei\nEMAIL:evil@x.example\r\n",
       "IMPP:xmpp:wei%0AEMAIL:evil@x.example"},
      {"PHOTO keeps only Base64", "Picture:iVBOR\r\nEMAIL:evil@x.example\r\n",
       "PHOTO:data:image/png;base64,iVBOREMAILevilxexample"},
  };
  // The expectations show three rules. A line that doesn't start with a contact field label (EMAIL
  // is not one) continues the previous value. URL and IMPP write the newline as %0A. PHOTO drops
  // every byte that isn't Base64, such as the colon, at sign, dot and newline.
  for (const TCase& c : cases) {
    std::string card = ContactTextToVCard(c.text, "1");
    EXPECT_TRUE(HasLine(card, c.line)) << c.name << "\n" << card;
    // No unfolded output line may start with EMAIL, which shows the injected text never became a
    // property.
    for (const std::string& line : Lines(card)) EXPECT_NE(line.rfind("EMAIL", 0), 0u) << c.name << "\n" << card;
  }
  // A continuation line loses exactly one leading space: " b" gives "b" and "  c" gives " c". The
  // ServerId line after them is still read as its own field.
  auto fields = ParseContactText("AirSyncBody_Data:a\r\n b\r\n  c\r\nServerId:U1\r\n");
  EXPECT_EQ(fields["AirSyncBody_Data"], "a\nb\n c");
  EXPECT_EQ(fields["ServerId"], "U1");
}

}  // namespace
