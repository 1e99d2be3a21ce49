/*
 * Tests the add-in pipe's wire format and where the pipe lives. The header is a 16-bit type
 * followed by a 32-bit length, and an answer type is derived from each request type. A payload
 * writer packs zero-terminated strings and 32-bit integers into a fixed buffer, and a reader takes
 * them back out. Both are bounded by their byte counts and fail rather than go past them, and the
 * writer stays failed once a put is refused.
 */
#include "AddinPipeProtocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace {

TEST(AddinPipeProtocol, HeaderBytesAndAnswerTypes) {
  struct TCase {
    int16_t type;
    uint32_t length;
    std::string bytes;
    int16_t answerType;
  };
  // Each case pairs a type and length with their six header bytes. Type 2 with length 0x1234
  // becomes 02 00 and then 34 12 00 00, so both fields are little-endian. The answer type is the
  // negated request type: 0 stays 0, and -32768 maps to itself because 16 bits have no positive
  // counterpart for it.
  const TCase cases[] = {
      {1, 0, std::string("\x01\x00\x00\x00\x00\x00", 6), -1},
      {2, 0x1234, std::string("\x02\x00\x34\x12\x00\x00", 6), -2},
      {3, 8192, std::string("\x03\x00\x00\x20\x00\x00", 6), -3},
      {-3, 1, std::string("\xFD\xFF\x01\x00\x00\x00", 6), 3},
      {7, 0xFFFFFFFFu, std::string("\x07\x00\xFF\xFF\xFF\xFF", 6), -7},
      {0, 5, std::string("\x00\x00\x05\x00\x00\x00", 6), 0},
      {-32768, 0, std::string("\x00\x80\x00\x00\x00\x00", 6), -32768},
  };
  for (const TCase& c : cases) {
    uint8_t header[kPipeHeaderSize];
    EncodePipeHeader(c.type, c.length, header);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(header), sizeof header), c.bytes) << c.type;
    int16_t type = 0;
    uint32_t length = 0;
    DecodePipeHeader(header, type, length);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(PipeAnswerType(c.type), c.answerType) << c.type;
  }
  // Read as unsigned 16-bit values, the answers to 1, 2 and 3 are 0xFFFF, 0xFFFE and 0xFFFD.
  EXPECT_EQ(static_cast<uint16_t>(PipeAnswerType(1)), 0xFFFF);
  EXPECT_EQ(static_cast<uint16_t>(PipeAnswerType(2)), 0xFFFE);
  EXPECT_EQ(static_cast<uint16_t>(PipeAnswerType(3)), 0xFFFD);
}

TEST(AddinPipeProtocol, WriterPacksItemsAndRefusesWhatDoesNotFit) {
  uint8_t buffer[16];
  TPipePayloadWriter writer(buffer, sizeof buffer);
  EXPECT_TRUE(writer.PutString("ab"));
  EXPECT_TRUE(writer.PutInt32(-2));
  EXPECT_TRUE(writer.PutString(""));
  // "ab" takes three bytes with its zero, -2 takes four little-endian bytes, and the empty string
  // takes one zero byte: 8 of the 16 bytes are used.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), writer.Length()),
            std::string("ab\0\xFE\xFF\xFF\xFF\0", 8));
  // 8 bytes left: a 7-character string needs 8 and fits exactly; then nothing fits.
  EXPECT_TRUE(writer.PutString("1234567"));
  EXPECT_EQ(writer.Length(), 16u);
  // A refused put leaves Length unchanged and clears Ok.
  EXPECT_FALSE(writer.PutInt32(1));
  EXPECT_FALSE(writer.Ok());
  EXPECT_EQ(writer.Length(), 16u);

  TPipePayloadWriter tight(buffer, 4);
  EXPECT_FALSE(tight.PutString("abcd"));  // needs 5
  // After one failure the writer refuses every later put, even one that would fit.
  EXPECT_FALSE(tight.PutInt32(0));        // refused after a failure
  EXPECT_EQ(tight.Length(), 0u);

  TPipePayloadWriter zero(buffer, sizeof buffer);
  // A string with an embedded zero is refused because the reader would end it at that byte.
  EXPECT_FALSE(zero.PutString(std::string("a\0b", 3)));  // would be cut by the reader
}

TEST(AddinPipeProtocol, ReaderStopsAtTheEnd) {
  struct TCase {
    const char* name;
    std::string payload;
    bool stringOk;
    bool intOk;  // an int32 after the string
    bool atEnd;
  };
  const TCase cases[] = {
      {"empty payload", "", false, false, true},
      {"string without end", "abc", false, false, false},
      {"empty string only", std::string("\0", 1), true, false, true},
      {"int cut", std::string("a\0\1\2\3", 5), true, false, false},
      {"complete", std::string("a\0\1\0\0\0", 6), true, true, true},
      {"trailing byte", std::string("a\0\1\0\0\0x", 7), true, true, false},
  };
  for (const TCase& c : cases) {
    // An exact-size copy, so a read past the end shows under the sanitizers.
    std::vector<uint8_t> bytes(c.payload.begin(), c.payload.end());
    // GetString succeeds only if a zero terminator lies inside the payload, and GetInt32 needs
    // four more bytes. AtEnd is true only once every byte is consumed, so an empty payload is at
    // its end while one with a trailing byte is not.
    TPipePayloadReader reader(bytes.data(), static_cast<uint32_t>(bytes.size()));
    std::string text;
    int32_t value = 0;
    bool stringOk = reader.GetString(text);
    EXPECT_EQ(stringOk, c.stringOk) << c.name;
    if (stringOk) {
      EXPECT_EQ(reader.GetInt32(value), c.intOk) << c.name;
    }
    if (c.intOk) {
      EXPECT_EQ(value, 1) << c.name;
    }
    EXPECT_EQ(reader.AtEnd(), c.atEnd) << c.name;
  }
}

TEST(AddinPipeProtocol, PathFollowsTheRuntimeFolder) {
  TTestDir dir;
  // The first path holds while XDG_RUNTIME_DIR points at the test folder's run directory. Without
  // that variable, the path falls back to the Tavrin folder under temp.
  EXPECT_EQ(GetAddinPipePath(), dir.Path() + "run/zentra_addin_pipe");
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(GetAddinPipePath(), dir.Path() + "temp/Tavrin/zentra_addin_pipe");
}

}  // namespace
