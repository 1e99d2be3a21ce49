/*
 * Checks the WBXML codec in both directions. A Sync answer that mixes a default namespace with two
 * per-element namespaces is encoded, and its header bytes and well-formedness are checked. It is
 * then decoded back, and the namespaced elements, their text and an empty element must come out
 * again. Encoding an element outside the known tags must fail. A table of malformed byte strings
 * must fail both the well-formedness check and decoding, and every failure must leave the output
 * string empty even when it held text before.
 */
#include "WbxmlCodec.h"

#include <gtest/gtest.h>

namespace {

// Each contact field carries its own xmlns, and two different ones appear side by side, so the
// round trip must keep the namespace of each element rather than one per document; MoreAvailable
// has no content to cover an empty element.
const char kSyncAnswer[] =
    "<?xml version=\"1.0\"?>\n<Sync xmlns=\"AirSync:\"><Collections><Collection><SyncKey>7</SyncKey>"
    "<CollectionId>5</CollectionId><Status>1</Status><MoreAvailable/><Commands><Add><ServerId>U1</ServerId>"
    "<ApplicationData><LastName xmlns=\"Contacts:\">Ann</LastName><NickName xmlns=\"Contacts2:\">Annie</NickName>"
    "<Categories xmlns=\"Contacts:\"><Category>ADD:1</Category></Categories></ApplicationData></Add></Commands>"
    "</Collection></Collections></Sync>";

TEST(WbxmlCodecTest, EncodesAsActiveSyncPeersExpectAndDecodesBack) {
  std::string wbxml;
  ASSERT_TRUE(sim::XmlToWbxml(kSyncAnswer, wbxml));
  // WBXML 1.3, unknown public id (1), UTF-8 (106), empty string table.
  ASSERT_GE(wbxml.size(), 4u);
  // The expected bytes are built with an explicit length of 4, because the header ends in a zero
  // byte that would cut a plain C string short.
  EXPECT_EQ(wbxml.substr(0, 4), std::string("\x03\x01\x6a\x00", 4));
  EXPECT_TRUE(sim::IsWellFormedActiveSyncWbxml(wbxml));

  std::string xml;
  ASSERT_TRUE(sim::WbxmlToXml(wbxml, xml));
  // Substring searches rather than a full comparison, so the decoder is free in how it lays out
  // the surrounding XML.
  EXPECT_NE(xml.find("<LastName xmlns=\"Contacts:\">Ann</LastName>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<NickName xmlns=\"Contacts2:\">Annie</NickName>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<Category>ADD:1</Category>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<MoreAvailable/>"), std::string::npos) << xml;
}

TEST(WbxmlCodecTest, UnknownElementsFailToEncode) {
  // Pre-filled so the empty check below proves that a failed encode clears the output instead of
  // leaving it as it was.
  std::string wbxml = "left over";
  EXPECT_FALSE(sim::XmlToWbxml("<Sync xmlns=\"AirSync:\"><NoSuchTag/></Sync>", wbxml));
  EXPECT_TRUE(wbxml.empty());
}

TEST(WbxmlCodecTest, MalformedInputIsRejectedBeforeDecoding) {
  // Explicit length again, because of the zero byte inside the header.
  const std::string header("\x03\x01\x6a\x00", 4);
  struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"header only", header},
      {"unknown version", std::string("\x09\x01\x6a\x00\x45\x01", 6)},
      {"string table past the end", std::string("\x03\x01\x6a\x05\x41", 5)},
      {"element never closed", header + std::string("\x45\x5c", 2)},
      {"end without element", header + std::string("\x01", 1)},
      {"entity of 0x80000000", header + std::string("\x45\x02\x88\x80\x80\x80\x00\x01", 8)},
      {"six-byte integer", header + std::string("\x45\x02\x81\x81\x81\x81\x81\x01\x01", 9)},
      {"inline string without end", header + std::string("\x45\x03\x41\x42", 4)},
      {"opaque longer than the rest", header + std::string("\x45\xc3\x10\x41\x01", 5)},
      {"attribute bit", header + std::string("\xc5\x01\x01", 3)},
      {"literal tag", header + std::string("\x44\x00\x01", 3)},
      {"code page out of range", header + std::string("\x00\x40\x45\x01", 4)},
      {"text outside the root", header + std::string("\x03\x41\x00\x45\x01", 5)},
      {"second root", header + std::string("\x05\x05", 2)},
  };
  // Every case must be refused by both the checker and the decoder, so neither one accepts what
  // the other rejects, and the decoder must clear its pre-filled output.
  for (const auto& c : cases) {
    EXPECT_FALSE(sim::IsWellFormedActiveSyncWbxml(c.bytes)) << c.name;
    std::string xml = "left over";
    EXPECT_FALSE(sim::WbxmlToXml(c.bytes, xml)) << c.name;
    EXPECT_TRUE(xml.empty()) << c.name;
  }
  // The same shapes made valid pass.
  EXPECT_TRUE(sim::IsWellFormedActiveSyncWbxml(header + std::string("\x45\x02\x41\x01", 4)));
  // The opaque case made valid: its declared length now matches the two bytes that follow.
  EXPECT_TRUE(sim::IsWellFormedActiveSyncWbxml(header + std::string("\x45\xc3\x02\x41\x42\x01", 6)));
  EXPECT_TRUE(sim::IsWellFormedActiveSyncWbxml(header + std::string("\x00\x01\x45\x01", 4)));
}

}  // namespace
