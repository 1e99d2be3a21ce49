#include "AddinPipeProtocol.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "TavrinPath.h"

std::string GetAddinPipePath() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  struct stat st {};
  if (runtime != nullptr && runtime[0] == '/' && ::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode)) {
    std::string folder = runtime;
    if (folder.back() != '/') folder += '/';
    return folder + kAddinPipeName;
  }
  return GetTempDir() + kAddinPipeName;
}

void EncodePipeHeader(int16_t type, uint32_t length, uint8_t header[kPipeHeaderSize]) {
  uint16_t t = static_cast<uint16_t>(type);
  header[0] = static_cast<uint8_t>(t & 0xFF);
  header[1] = static_cast<uint8_t>(t >> 8);
  for (int i = 0; i < 4; ++i) header[2 + i] = static_cast<uint8_t>((length >> (8 * i)) & 0xFF);
}

void DecodePipeHeader(const uint8_t header[kPipeHeaderSize], int16_t& type, uint32_t& length) {
  type = static_cast<int16_t>(static_cast<uint16_t>(header[0] | (header[1] << 8)));
  length = 0;
  for (int i = 0; i < 4; ++i) length |= static_cast<uint32_t>(header[2 + i]) << (8 * i);
}

bool TPipePayloadWriter::Reserve(uint32_t n) {
  if (!ok_ || n > capacity_ - length_) {
    ok_ = false;
    return false;
  }
  return true;
}

bool TPipePayloadWriter::PutString(const std::string& text) {
  if (text.find('\0') != std::string::npos || text.size() >= capacity_) {
    ok_ = false;
    return false;
  }
  uint32_t n = static_cast<uint32_t>(text.size()) + 1;
  if (!Reserve(n)) return false;
  std::memcpy(buffer_ + length_, text.data(), text.size());
  buffer_[length_ + n - 1] = 0;
  length_ += n;
  return true;
}

bool TPipePayloadWriter::PutInt32(int32_t value) {
  if (!Reserve(4)) return false;
  uint32_t v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) buffer_[length_ + i] = static_cast<uint8_t>((v >> (8 * i)) & 0xFF);
  length_ += 4;
  return true;
}

bool TPipePayloadReader::GetString(std::string& text) {
  if (position_ >= length_) return false;
  const void* end = std::memchr(data_ + position_, 0, length_ - position_);
  if (end == nullptr) return false;
  uint32_t n = static_cast<uint32_t>(static_cast<const uint8_t*>(end) - (data_ + position_));
  text.assign(reinterpret_cast<const char*>(data_ + position_), n);
  position_ += n + 1;
  return true;
}

bool TPipePayloadReader::GetInt32(int32_t& value) {
  if (length_ - position_ < 4) return false;
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(data_[position_ + i]) << (8 * i);
  value = static_cast<int32_t>(v);
  position_ += 4;
  return true;
}
