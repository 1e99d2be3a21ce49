// The picture object of the start button's image: only a whole PNG header
// makes one.
#include <zlib.h>

#include <gtest/gtest.h>

#include "AddInIcon.h"

namespace {

// Four bytes, most significant first: 32 becomes 00 00 00 20, the order in which PNG stores its
// lengths, sizes and CRCs.
std::string BigEndian(uint32_t value) {
  return {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
}

// A PNG signature and header chunk of that size (CRC as computed unless given).
std::string PngHeader(uint32_t width, uint32_t height, bool goodCrc = true) {
  // The chunk type followed by thirteen data bytes (four for width, four for height, five fixed),
  // matching the length 13 written below; the CRC covers type and data but not the length.
  std::string chunk = "IHDR" + BigEndian(width) + BigEndian(height) + std::string("\x08\x06\x00\x00\x00", 5);
  uint32_t crc = crc32(0L, reinterpret_cast<const Bytef*>(chunk.data()), static_cast<uInt>(chunk.size()));
  // Signature (8) + length (4) + type and data (17) + CRC (4) makes 33 bytes; a bad CRC flips only
  // its lowest bit.
  return std::string("\x89PNG\r\n\x1a\n", 8) + BigEndian(13) + chunk + BigEndian(goodCrc ? crc : crc ^ 1);
}

TEST(AddInIconTest, OnlyAWholePngHeaderMakesAPicture) {
  struct TCase {
    const char* name;
    std::string bytes;
    int32_t width;  // 0: no picture
    int32_t height;
  };
  const std::string good = PngHeader(32, 24);
  std::string notPng = good;
  notPng[1] = 'J';
  std::string otherChunk = good;
  // Offset 12 is just past the signature and the length, so only the chunk type changes and the
  // rest stays valid.
  otherChunk.replace(12, 4, "IDAT");
  const TCase cases[] = {
      {"a header", good + "rest of the image", 32, 24},
      {"the header alone", good, 32, 24},
      {"nothing", "", 0, 0},
      {"cut in the header", good.substr(0, good.size() - 1), 0, 0},
      {"another signature", notPng, 0, 0},
      {"another first chunk", otherChunk, 0, 0},
      {"a damaged header", PngHeader(32, 24, false), 0, 0},
      {"no width", PngHeader(0, 24), 0, 0},
      {"a width beyond the format", PngHeader(0x80000000u, 24), 0, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TRefPtr<olk::IPictureDisp> picture = CreatePngPicture(c.bytes);
    // A picture is expected exactly when the case gives a width.
    ASSERT_EQ(picture != nullptr, c.width != 0);
    if (!picture) continue;
    int32_t width = 0, height = 0;
    std::string png;
    EXPECT_EQ(picture->get_Width(&width), S_OK);
    EXPECT_EQ(picture->get_Height(&height), S_OK);
    EXPECT_EQ(picture->get_Png(&png), S_OK);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
    // The picture hands back the whole input, trailing bytes included.
    EXPECT_EQ(png, c.bytes);
    EXPECT_EQ(picture->get_Width(nullptr), E_POINTER);
  }
}

}  // namespace
