/*
 * Checks the XML-to-WBXML and WBXML-to-XML converters, the validator that must refuse malformed
 * WBXML before libwbxml sees it, the limit on nesting depth, the rules for replacing bad UTF-8,
 * and the DOCTYPE cutter. Each validator case also runs through WbxmlToXml, so the tests show that
 * conversion gives an empty result whenever validation fails, and a non-empty one for accepted
 * variants.
 */
#include "ActiveSyncWBXMLConverter.h"

#include <gtest/gtest.h>

#include "ActiveSyncXMLConverter.h"
#include "WbxmlValidator.h"

namespace {

std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}

// The answer mixes four code pages, a non-ASCII first name and an empty MoreAvailable, so one
// round trip covers page switches, UTF-8 text and empty elements.
const char kSyncAnswer[] =
    "<?xml version=\"1.0\"?>"
    "<Sync xmlns=\"AirSync:\"><Collections><Collection><SyncKey>1234</SyncKey><CollectionId>7</CollectionId>"
    "<Status>1</Status><MoreAvailable/><Commands><Add><ServerId>7:1</ServerId><ApplicationData>"
    "<FirstName xmlns=\"Contacts:\">Zoë</FirstName><Email1Address xmlns=\"Contacts:\">zoe@zentra.example</Email1Address>"
    "<Categories xmlns=\"Contacts:\"><Category>ADD:12</Category></Categories>"
    "<Body xmlns=\"AirSyncBase:\"><Type>1</Type><Data>note</Data></Body>"
    "<NickName xmlns=\"Contacts2:\">Z</NickName>"
    "</ApplicationData></Add></Commands></Collection></Collections></Sync>";

TEST(WbxmlConverterTest, WritesWbxml13WithoutPublicIdOrStringTable) {
  std::string wbxml = XmlToWbxml(kSyncAnswer);
  ASSERT_GE(wbxml.size(), 6u);
  // version 1.3, public id 1 (unknown), charset 106, string table length 0, then Sync with content.
  EXPECT_EQ(wbxml.substr(0, 6), Bytes({0x03, 0x01, 0x6A, 0x00, 0x45, 0x5C}));
  // The encoder's own output must pass the validator that guards the decoder.
  EXPECT_TRUE(ValidateActiveSyncWbxml(wbxml));
}

TEST(WbxmlConverterTest, RoundTripKeepsElementsNamespacesAndText) {
  // The decoded XML starts with a DOCTYPE, which has to be removed before LoadXmlText accepts it.
  std::string xml = WbxmlToXml(XmlToWbxml(kSyncAnswer));
  ASSERT_FALSE(xml.empty());
  EXPECT_NE(xml.find("<!DOCTYPE"), std::string::npos);
  pugi::xml_document doc;
  ASSERT_TRUE(LoadXmlText(doc, RemoveDoctype(xml)));
  pugi::xml_node add = doc.child("Sync").child("Collections").child("Collection").child("Commands").child("Add");
  ASSERT_TRUE(add);
  // Code pages come back as xmlns attributes on the first element of each page, so the reader can
  // tell Contacts from Contacts2 names.
  EXPECT_STREQ(add.child("ApplicationData").child("FirstName").attribute("xmlns").value(), "Contacts:");
  EXPECT_STREQ(add.child("ApplicationData").child("FirstName").child_value(), "Zoë");
  EXPECT_STREQ(add.child("ApplicationData").child("Body").attribute("xmlns").value(), "AirSyncBase:");
  EXPECT_STREQ(add.child("ApplicationData").child("NickName").attribute("xmlns").value(), "Contacts2:");
  // An empty element survives the round trip as an element, which the reader counts as
  // MoreAvailable 1.
  EXPECT_TRUE(doc.child("Sync").child("Collections").child("Collection").child("MoreAvailable"));
}

TEST(WbxmlConverterTest, RootsOtherThanSyncAreEncodedToo) {
  std::string wbxml = XmlToWbxml(kFolderSyncRequest);
  ASSERT_FALSE(wbxml.empty());
  // FolderHierarchy is code page 7; FolderSync is its token 0x16 with content.
  EXPECT_EQ(wbxml.substr(4, 3), Bytes({0x00, 0x07, 0x56}));
  // The same without a document type declaration.
  EXPECT_EQ(XmlToWbxml("<FolderSync xmlns=\"FolderHierarchy:\"><SyncKey>0</SyncKey></FolderSync>"), wbxml);
}

// Truncated XML gives an empty result rather than partial WBXML. Decoding input that is not WBXML
// fills the error text.
TEST(WbxmlConverterTest, EmptyOrBrokenInputGivesEmptyOutput) {
  EXPECT_EQ(XmlToWbxml(""), "");
  EXPECT_EQ(XmlToWbxml("<Sync xmlns=\"AirSync:\"><Collections>"), "");
  std::string error;
  EXPECT_EQ(WbxmlToXml("", &error), "");
  EXPECT_EQ(WbxmlToXml("<html>not wbxml</html>", &error), "");
  EXPECT_FALSE(error.empty());
}

// Header, token and structure faults the check must refuse before libwbxml runs.
TEST(WbxmlConverterTest, ValidatorRefusesMalformedDocuments) {
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"version 1.2", Bytes({0x02, 0x01, 0x6A, 0x00, 0x05})},
      {"charset latin-1", Bytes({0x03, 0x01, 0x04, 0x00, 0x05})},
      {"header cut short", Bytes({0x03, 0x01, 0x6A})},
      {"integer longer than 5 bytes", Bytes({0x03, 0x81, 0x81, 0x81, 0x81, 0x81, 0x01, 0x6A, 0x00, 0x05})},
      {"string table past the end", Bytes({0x03, 0x01, 0x6A, 0x10, 0x41, 0x00, 0x05})},
      {"no root", Bytes({0x03, 0x01, 0x6A, 0x00})},
      {"unclosed root", Bytes({0x03, 0x01, 0x6A, 0x00, 0x45, 0x4B})},
      {"truncated inline string", Bytes({0x03, 0x01, 0x6A, 0x00, 0x45, 0x03, 'a', 'b'})},
      {"bad code page", Bytes({0x03, 0x01, 0x6A, 0x00, 0x00, 0x19, 0x05})},
      {"code page switch cut short", Bytes({0x03, 0x01, 0x6A, 0x00, 0x00})},
      {"huge opaque length", Bytes({0x03, 0x01, 0x6A, 0x00, 0x45, 0xC3, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F, 0x01})},
      {"opaque one byte short", Bytes({0x03, 0x01, 0x6A, 0x00, 0x45, 0xC3, 0x03, 'a', 'b', 0x01})},
      {"entity 0x80000000", Bytes({0x03, 0x01, 0x6A, 0x00, 0x45, 0x02, 0x88, 0x80, 0x80, 0x80, 0x00, 0x01})},
      {"entity surrogate", Bytes({0x03, 0x01, 0x6A, 0x00, 0x45, 0x02, 0x83, 0xB0, 0x00, 0x01})},
      {"entity NUL", Bytes({0x03, 0x01, 0x6A, 0x00, 0x45, 0x02, 0x00, 0x01})},
      {"attributes", Bytes({0x03, 0x01, 0x6A, 0x00, 0x85, 0x01})},
      {"literal tag", Bytes({0x03, 0x01, 0x6A, 0x00, 0x04, 0x00})},
      {"extension token", Bytes({0x03, 0x01, 0x6A, 0x00, 0x45, 0xC0, 0x01})},
      {"processing instruction", Bytes({0x03, 0x01, 0x6A, 0x00, 0x43, 0x01})},
      {"text outside the root", Bytes({0x03, 0x01, 0x6A, 0x00, 0x03, 'x', 0x00, 0x05})},
      {"second root", Bytes({0x03, 0x01, 0x6A, 0x00, 0x05, 0x05})},
      {"END without element", Bytes({0x03, 0x01, 0x6A, 0x00, 0x01})},
      {"string table reference outside", Bytes({0x03, 0x01, 0x6A, 0x02, 'a', 0x00, 0x45, 0x83, 0x05, 0x01})},
      {"string table entry without NUL", Bytes({0x03, 0x01, 0x6A, 0x02, 'a', 'b', 0x45, 0x83, 0x00, 0x01})},
  };
  // Each malformed case must fail validation with a message, and WbxmlToXml must also return empty
  // for it.
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(ValidateActiveSyncWbxml(c.bytes, &error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
    EXPECT_EQ(WbxmlToXml(c.bytes), "") << c.name;
  }
}

TEST(WbxmlConverterTest, ValidatorLimitsNesting) {
  // Builds depth nested elements with content, followed by the same number of END bytes, so only
  // the depth varies.
  auto nested = [](int depth) {
    std::string s = Bytes({0x03, 0x01, 0x6A, 0x00});
    s += std::string(static_cast<size_t>(depth), static_cast<char>(0x45));
    s += std::string(static_cast<size_t>(depth), static_cast<char>(0x01));
    return s;
  };
  // Exactly kWbxmlMaxDepth levels are accepted, and one level more is refused.
  EXPECT_TRUE(ValidateActiveSyncWbxml(nested(kWbxmlMaxDepth)));
  EXPECT_FALSE(ValidateActiveSyncWbxml(nested(kWbxmlMaxDepth + 1)));
  EXPECT_FALSE(ValidateActiveSyncWbxml(nested(100000)));
  // A very deep document is refused before conversion, so WbxmlToXml returns empty.
  EXPECT_EQ(WbxmlToXml(nested(100000)), "");
}

TEST(WbxmlConverterTest, ValidatorAcceptsWellFormedVariants) {
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty root", Bytes({0x03, 0x01, 0x6A, 0x00, 0x05})},
      {"entity and opaque", Bytes({0x03, 0x01, 0x6A, 0x00, 0x45, 0x02, 0x81, 0x69, 0xC3, 0x02, 'h', 'i', 0x01})},
      {"string table reference", Bytes({0x03, 0x01, 0x6A, 0x03, 'a', 0x00, 'b', 0x45, 0x83, 0x00, 0x01})},
      {"public id from the string table", Bytes({0x03, 0x00, 0x00, 0x6A, 0x02, 'p', 0x00, 0x05})},
      {"page switches", Bytes({0x03, 0x01, 0x6A, 0x00, 0x00, 0x07, 0x45, 0x00, 0x18, 0x05, 0x01})},
  };
  // Each accepted variant must validate with no error and convert to non-empty XML.
  for (const auto& c : cases) {
    std::string error;
    EXPECT_TRUE(ValidateActiveSyncWbxml(c.bytes, &error)) << c.name << ": " << error;
    EXPECT_NE(WbxmlToXml(c.bytes), "") << c.name;
  }
}

TEST(WbxmlConverterTest, Utf8IsDecodedByTheAnswerRules) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
      {"\xE4\xB8\xAD\xE6\x96\x87", "\xE4\xB8\xAD\xE6\x96\x87"},
      {"\xF0\x9F\x98\x80!", "\xF0\x9F\x98\x80!"},
      {"a\xFFz", "a?z"},
      {"a\x80z", "a?z"},
      {"a\xC3z", "a?z"},                 // lead byte without continuation
      {"a\xC0\xAFz", "a??z"},            // overlong form
      {"a\xED\xA0\x80z", "a???z"},       // encoded surrogate
      {"ab\xE4\xB8", "ab"},              // cut short by the end
      {"ab\xF0\x9F\x98", "ab"},
  };
  for (const auto& c : cases) EXPECT_EQ(SanitizeUtf8(c.in), c.out) << c.in;
}

TEST(WbxmlConverterTest, DoctypeIsCutUpToTheNextBracket) {
  // The cut runs from "<!DOCTYPE" to the next '>', so the newlines around it stay. Without a
  // closing '>', the text is returned unchanged.
  EXPECT_EQ(RemoveDoctype("<?xml version=\"1.0\"?>\n<!DOCTYPE ActiveSync PUBLIC \"x\" \"y\">\n<Sync/>"),
            "<?xml version=\"1.0\"?>\n\n<Sync/>");
  EXPECT_EQ(RemoveDoctype("<Sync/>"), "<Sync/>");
  EXPECT_EQ(RemoveDoctype("<!DOCTYPE without end"), "<!DOCTYPE without end");
}

}  // namespace
