/*
 * Checks the PNG header of the embedded icon and wraps the bytes in a picture object that the
 * ribbon reads for its width, height and PNG data. CreatePngPicture checks the input's length,
 * signature, the header chunk's length field and name, its CRC, and the width and height. Only
 * then does it hand a copy of the bytes and the size to TPngPicture.
 */
#include "AddInIcon.h"

#include <zlib.h>

#include <cstdint>

#include "ComServer.h"

namespace {

const unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
// Signature, chunk length, "IHDR", 13 bytes of header, CRC.
constexpr size_t kHeaderEnd = 8 + 4 + 4 + 13 + 4;

// Reads the four bytes at `at` as a big-endian number. The caller must keep at + 4 within the
// string, which the kHeaderEnd check ensures for each use here.
uint32_t BigEndian32(const std::string& bytes, size_t at) {
  return (uint32_t(uint8_t(bytes[at])) << 24) | (uint32_t(uint8_t(bytes[at + 1])) << 16) |
         (uint32_t(uint8_t(bytes[at + 2])) << 8) | uint32_t(uint8_t(bytes[at + 3]));
}

class TPngPicture : public TInterfaced<olk::IPictureDisp> {
 public:
  TPngPicture(std::string png, int32_t width, int32_t height)
      : png_(std::move(png)), width_(width), height_(height) {}

  HRESULT get_Width(int32_t* pixels) override {
    if (!pixels) return E_POINTER;
    *pixels = width_;
    return S_OK;
  }
  HRESULT get_Height(int32_t* pixels) override {
    if (!pixels) return E_POINTER;
    *pixels = height_;
    return S_OK;
  }
  HRESULT get_Png(std::string* bytes) override {
    if (!bytes) return E_POINTER;
    *bytes = png_;
    return S_OK;
  }

 private:
  std::string png_;
  int32_t width_;
  int32_t height_;
  // A picture handed out keeps the add-in's library loaded.
  TComObjectCounter counter_;
};

}  // namespace

TRefPtr<olk::IPictureDisp> CreatePngPicture(const std::string& png) {
  if (png.size() < kHeaderEnd) return nullptr;
  if (png.compare(0, 8, reinterpret_cast<const char*>(kPngSignature), 8) != 0) return nullptr;
  if (BigEndian32(png, 8) != 13 || png.compare(12, 4, "IHDR") != 0) return nullptr;
  const auto* chunk = reinterpret_cast<const Bytef*>(png.data() + 12);
  // The CRC covers the chunk name and its 13 data bytes (offsets 12 to 28); the stored CRC is at
  // offset 29.
  if (crc32(0L, chunk, 4 + 13) != BigEndian32(png, 12 + 4 + 13)) return nullptr;
  // Width at offset 16 and height at offset 20: the first two fields of the header data.
  uint32_t width = BigEndian32(png, 16);
  uint32_t height = BigEndian32(png, 20);
  // The format allows up to 2^31 - 1 pixels a side.
  if (width == 0 || height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu) return nullptr;
  return TRefPtr<olk::IPictureDisp>(new TPngPicture(png, int32_t(width), int32_t(height)));
}
