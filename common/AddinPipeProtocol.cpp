/*
 * Implements both ends' framing and payload packing for the add-in socket, plus the splitting of a
 * recall's recipients into groups that each fit one frame. Writers append into a caller's buffer
 * and latch their first failure. Readers advance a position and refuse any item that would run
 * past the payload.
 */
#include "AddinPipeProtocol.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "TavrinPath.h"

std::string GetAddinPipePath() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  struct stat st {};
  // The variable is used only when it is absolute and stat reports a directory; otherwise the
  // socket goes into the temporary folder.
  if (runtime != nullptr && runtime[0] == '/' && ::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode)) {
    std::string folder = runtime;
    // A slash is added only when missing, so the path is the same whether or not the variable ends
    // in "/".
    if (folder.back() != '/') folder += '/';
    return folder + kAddinPipeName;
  }
  return GetTempDir() + kAddinPipeName;
}

void EncodePipeHeader(int16_t type, uint32_t length, uint8_t header[kPipeHeaderSize]) {
  // The type goes through uint16_t, so a negative answer type such as -1 is sent as the bytes FF
  // FF without relying on shifts of a signed value.
  uint16_t t = static_cast<uint16_t>(type);
  header[0] = static_cast<uint8_t>(t & 0xFF);
  header[1] = static_cast<uint8_t>(t >> 8);
  for (int i = 0; i < 4; ++i) header[2 + i] = static_cast<uint8_t>((length >> (8 * i)) & 0xFF);
}

void DecodePipeHeader(const uint8_t header[kPipeHeaderSize], int16_t& type, uint32_t& length) {
  // The two bytes are reassembled and reinterpreted as signed, which undoes the encoder: FF FF
  // gives -1 again.
  type = static_cast<int16_t>(static_cast<uint16_t>(header[0] | (header[1] << 8)));
  length = 0;
  for (int i = 0; i < 4; ++i) length |= static_cast<uint32_t>(header[2 + i]) << (8 * i);
}

bool TPipePayloadWriter::Reserve(uint32_t n) {
  // The check is written as capacity_ - length_ rather than length_ + n so it cannot overflow,
  // since length_ never exceeds capacity_. Once the writer has failed, every later Reserve fails
  // too.
  if (!ok_ || n > capacity_ - length_) {
    ok_ = false;
    return false;
  }
  return true;
}

bool TPipePayloadWriter::PutString(const std::string& text) {
  // Rejecting size >= capacity_ up front keeps size() + 1 from wrapping in the uint32_t conversion
  // below; such a text could never fit anyway.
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
  // At the end there is no string at all, not even an empty one: an empty string still needs its 0
  // byte.
  if (position_ >= length_) return false;
  const void* end = std::memchr(data_ + position_, 0, length_ - position_);
  if (end == nullptr) return false;
  uint32_t n = static_cast<uint32_t>(static_cast<const uint8_t*>(end) - (data_ + position_));
  text.assign(reinterpret_cast<const char*>(data_ + position_), n);
  // Skips both the text and its terminating 0 byte.
  position_ += n + 1;
  return true;
}

bool TPipePayloadReader::GetInt32(int32_t& value) {
  // The subtraction cannot wrap because position_ never passes length_.
  if (length_ - position_ < 4) return false;
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(data_[position_ + i]) << (8 * i);
  value = static_cast<int32_t>(v);
  position_ += 4;
  return true;
}

bool SplitRecallRecipients(const std::string& account, const std::vector<std::string>& recipients,
                           const std::string& subject, const std::string& messageId,
                           std::vector<std::vector<std::string>>& groups, std::string& error) {
  groups.clear();
  error.clear();
  auto holdsZero = [](const std::string& text) { return text.find('\0') != std::string::npos; };
  if (holdsZero(account) || holdsZero(subject) || holdsZero(messageId)) {
    error = "a text of the recall holds a 0 byte";
    return false;
  }
  // Account, count, subject, send time and message id, each string with its 0 byte.
  const size_t fixed = account.size() + 1 + 4 + subject.size() + 1 + 4 + messageId.size() + 1;
  if (fixed > kPipeMaxPayload) {
    error = "the account, subject and message id alone take " + std::to_string(fixed) + " of " +
            std::to_string(kPipeMaxPayload) + " bytes";
    return false;
  }
  // Every group gets the same room. For example, a 30-byte account, 40-byte subject and 50-byte
  // message id give fixed = 31+4+41+4+51 = 131, which leaves 8192-131 = 8061 bytes for recipient
  // strings.
  const size_t room = kPipeMaxPayload - fixed;
  // Starting with one empty group is what lets a recall without recipients still yield one
  // request.
  groups.emplace_back();
  size_t used = 0;
  for (const std::string& recipient : recipients) {
    if (holdsZero(recipient)) {
      error = "a recipient address holds a 0 byte";
      groups.clear();
      return false;
    }
    const size_t need = recipient.size() + 1;
    // A single address longer than the room could never fit in any group, so the whole split fails
    // and groups is left empty.
    if (need > room) {
      error = "the recipient address \"" + recipient.substr(0, 64) + "\" does not fit in a request";
      groups.clear();
      return false;
    }
    // Greedy and order-keeping: a recipient that would overflow the current group opens a new one.
    // With a room of 100 and needs of 60, 30 and 20, the groups are {60, 30} and {20}.
    if (used + need > room) {
      groups.emplace_back();
      used = 0;
    }
    groups.back().push_back(recipient);
    used += need;
  }
  return true;
}
