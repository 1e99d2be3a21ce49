/*
 * Checks Base64Encode and Base64Decode against the RFC 4648 vectors, every byte value, line
 * breaking and malformed text. The second argument of Base64Encode picks one unbroken line (true)
 * or lines of 76 characters joined by CRLF (false). Base64Decode returns false and leaves its
 * output empty on bad text, and it skips line breaks and blanks.
 */
#include "Base64.h"

#include <gtest/gtest.h>

namespace {

struct TVector {
  const char* plain;
  const char* encoded;
};

// RFC 4648, section 10.
const TVector kRfc4648[] = {
    {"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
};

TEST(Base64Test, EncodesAndDecodesTheRfc4648Vectors) {
  for (const TVector& v : kRfc4648) {
    SCOPED_TRACE(v.plain);
    EXPECT_EQ(Base64Encode(v.plain, false), v.encoded);
    EXPECT_EQ(Base64Encode(v.plain, true), v.encoded);
    // Filled beforehand, so the test shows that decoding replaces the output rather than appending
    // to it.
    std::string decoded = "junk";
    EXPECT_TRUE(Base64Decode(v.encoded, decoded));
    EXPECT_EQ(decoded, v.plain);
  }
}

TEST(Base64Test, EncodesEveryByteValue) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  std::string encoded = Base64Encode(all, true);
  EXPECT_EQ(encoded.substr(0, 8), "AAECAwQF");
  EXPECT_EQ(encoded.substr(encoded.size() - 8), "/P3+/w==");
  std::string decoded;
  ASSERT_TRUE(Base64Decode(encoded, decoded));
  EXPECT_EQ(decoded, all);
}

TEST(Base64Test, BreaksLinesAfter76CharactersWithoutTrailingBreak) {
  struct TCase {
    size_t inputLength;
    std::string expectedShape;  // 'x' stands for one Base64 character
  };
  const std::string line(76, 'x');
  // 57 bytes make exactly 76 characters: one full line with no break after it. 58 bytes make 80
  // characters, split into 76 and 4.
  const TCase cases[] = {
      {57, line},
      {58, line + "\r\n" + std::string(4, 'x')},
      {114, line + "\r\n" + line},
      {115, line + "\r\n" + line + "\r\n" + std::string(4, 'x')},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.inputLength);
    std::string input(c.inputLength, 'a');
    std::string encoded = Base64Encode(input, false);
    std::string shape = encoded;
    for (char& ch : shape)
      if (ch != '\r' && ch != '\n') ch = 'x';
    EXPECT_EQ(shape, c.expectedShape);

    std::string single = Base64Encode(input, true);
    EXPECT_EQ(single.find_first_of("\r\n"), std::string::npos);
    // For 58 bytes, (58 + 2) / 3 * 4 = 80, with the padding counted.
    EXPECT_EQ(single.size(), (c.inputLength + 2) / 3 * 4);
    std::string withoutBreaks = encoded;
    std::erase(withoutBreaks, '\r');
    std::erase(withoutBreaks, '\n');
    EXPECT_EQ(single, withoutBreaks);

    std::string decoded;
    ASSERT_TRUE(Base64Decode(encoded, decoded));
    EXPECT_EQ(decoded, input);
  }
}

TEST(Base64Test, SingleLineFormOfLongCredentials) {
  // "user:password" longer than 57 bytes still gives one unbroken line.
  std::string credentials = std::string(40, 'u') + ":" + std::string(40, 'p');
  std::string encoded = Base64Encode(credentials, true);
  // 81 bytes of credentials give (81 + 2) / 3 * 4 = 108 characters, well past one 76-character
  // line.
  EXPECT_EQ(encoded.size(), 108u);
  EXPECT_EQ(encoded.find_first_of("\r\n"), std::string::npos);
}

TEST(Base64Test, RejectsMalformedText) {
  const char* bad[] = {"Zg=", "Z", "Zm9v!", "Zg==Zg==", "=Zg=", "Zm9vY", "Zg===", "Zm 9v\x01"};
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    // Pre-filled, so the test shows that a failed decode clears the output.
    std::string out = "left over";
    EXPECT_FALSE(Base64Decode(text, out));
    EXPECT_TRUE(out.empty());
  }
}

TEST(Base64Test, DecodingSkipsLineBreaksAndBlanks) {
  std::string out;
  // The CRLF, the LF and the space are dropped, and the three groups decode to foo, bar and f.
  ASSERT_TRUE(Base64Decode("Zm9v\r\nYmFy\n Zg==", out));
  EXPECT_EQ(out, "foobarf");
}

}  // namespace
