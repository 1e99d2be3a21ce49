// Mozilla's native-messaging framing on a pair of file descriptors: each
// message is a 32-bit length in the machine's byte order followed by that
// many bytes of UTF-8 JSON. Plain functions over blocking descriptors, so the
// host's loop and its tests share them.
#pragma once

#include <cstdint>
#include <string>

// Largest message the host accepts from the mail program; a longer one is
// refused without reading it (nothing the extension sends comes near it).
constexpr uint32_t kNativeMaxIncoming = 1024 * 1024;
// Largest message the mail program accepts from a host.
constexpr uint32_t kNativeMaxOutgoing = 1024 * 1024;
constexpr size_t kNativeHeaderSize = 4;

enum class TFrameRead {
  Message,    // a whole message was read
  End,        // the input closed between messages: the mail program let go
  Truncated,  // the input closed inside a header or a message
  TooLarge,   // the declared length is above kNativeMaxIncoming (nothing more read)
  Failed,     // the read itself failed
};

// Reads one message from `fd` into `message`; blocks until it is whole or
// the input closes. `declared` receives the length the header gave (0 when
// no whole header came).
TFrameRead ReadNativeFrame(int fd, std::string& message, uint32_t& declared);

// Writes `message` with its header to `fd` in full. False when it is longer
// than kNativeMaxOutgoing (nothing written) or the write fails.
bool WriteNativeFrame(int fd, const std::string& message);

// The header bytes for a length, in the machine's byte order.
std::string NativeFrameHeader(uint32_t length);
