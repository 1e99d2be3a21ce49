// The add-in pipe: the local stream socket over which the Outlook add-in asks
// the tray program to recall or report a message, or whether it holds a
// password for an account. Shared by both ends: the socket's place, the frame
// (2-byte signed type, 4-byte length, payload; little-endian) and the packing
// of payload items (strings as UTF-8 with a terminating 0 byte, int32 as 4
// little-endian bytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr const char* kAddinPipeName = "zentra_addin_pipe";
// Largest payload either end sends or accepts.
constexpr uint32_t kPipeMaxPayload = 8192;
constexpr size_t kPipeHeaderSize = 6;

// Request types; an answer carries the request's type negated.
constexpr int16_t kPipeRecallMail = 1;
constexpr int16_t kPipeReportMail = 2;
constexpr int16_t kPipeCheckAccountValid = 3;

// The report type the add-in sends for spam.
constexpr int32_t kReportTypeSpam = 5;

// The socket's file: $XDG_RUNTIME_DIR/zentra_addin_pipe when that variable
// names a folder, else the per-user temporary folder (GetTempDir()). Read
// afresh on every call, so tests can move it.
std::string GetAddinPipePath();

// Frame header bytes for (type, length).
void EncodePipeHeader(int16_t type, uint32_t length, uint8_t header[kPipeHeaderSize]);
void DecodePipeHeader(const uint8_t header[kPipeHeaderSize], int16_t& type, uint32_t& length);

// The answer type of a request type (two's complement negation in 16 bits).
inline int16_t PipeAnswerType(int16_t requestType) {
  return static_cast<int16_t>(static_cast<uint16_t>(0u - static_cast<uint16_t>(requestType)));
}

// Packs payload items into a caller's buffer. An item that does not fit in
// the space left is not written and marks the writer failed; later items are
// refused too.
class TPipePayloadWriter {
 public:
  TPipePayloadWriter(uint8_t* buffer, uint32_t capacity) : buffer_(buffer), capacity_(capacity) {}

  // The text's bytes and a 0 byte. A text holding a 0 byte cannot be sent
  // (the peer would cut it there) and fails the writer.
  bool PutString(const std::string& text);
  bool PutInt32(int32_t value);

  bool Ok() const { return ok_; }
  uint32_t Length() const { return length_; }

 private:
  bool Reserve(uint32_t n);

  uint8_t* buffer_;
  uint32_t capacity_;
  uint32_t length_ = 0;
  bool ok_ = true;
};

// Walks a received payload. Never reads past the end: a string needs its 0
// byte before the end, an int32 its four bytes.
class TPipePayloadReader {
 public:
  TPipePayloadReader(const uint8_t* payload, uint32_t length) : data_(payload), length_(length) {}

  bool GetString(std::string& text);
  bool GetInt32(int32_t& value);
  bool AtEnd() const { return position_ == length_; }
  uint32_t Position() const { return position_; }

 private:
  const uint8_t* data_;
  uint32_t length_;
  uint32_t position_ = 0;
};

// The recipients of one recall in groups that each fit one frame beside the
// request's other items (account, count, subject, send time, message id),
// in their order; a mail without recipients gives one empty group. A recall
// with more recipients than one frame holds goes out as one request per
// group, each a complete recall of the same mail. False, with a readable
// `error`, when a text holds a 0 byte or the other items with a single
// recipient do not fit (such a recall cannot be sent at all).
bool SplitRecallRecipients(const std::string& account, const std::vector<std::string>& recipients,
                           const std::string& subject, const std::string& messageId,
                           std::vector<std::vector<std::string>>& groups, std::string& error);
