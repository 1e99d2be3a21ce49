/*
 * Reads and writes length-prefixed frames over blocking descriptors. ReadNativeFrame reads the
 * 4-byte header, refuses lengths above kNativeMaxIncoming before reading the body, then reads the
 * body through ReadExact, which retries on EINTR and tells a clean close from one part-way.
 * WriteNativeFrame sends header and message as one buffer until every byte is out.
 */
#include "NativeMessagingFrame.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// 1 when `size` bytes came, 0 when the input closed before the first of
// them, -1 when it closed part-way, -2 when the read failed.
int ReadExact(int fd, char* data, size_t size) {
  size_t got = 0;
  while (got < size) {
    ssize_t n = ::read(fd, data + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -2;
    // A close before any header byte is the normal end between messages; a close after some bytes
    // counts as Truncated.
    if (n == 0) return got == 0 ? 0 : -1;
    got += static_cast<size_t>(n);
  }
  return 1;
}

}  // namespace

TFrameRead ReadNativeFrame(int fd, std::string& message, uint32_t& declared) {
  message.clear();
  declared = 0;
  char header[kNativeHeaderSize];
  int r = ReadExact(fd, header, sizeof header);
  if (r == 0) return TFrameRead::End;
  if (r == -1) return TFrameRead::Truncated;
  if (r < 0) return TFrameRead::Failed;
  std::memcpy(&declared, header, sizeof declared);
  if (declared > kNativeMaxIncoming) return TFrameRead::TooLarge;
  message.resize(declared);
  if (declared == 0) return TFrameRead::Message;
  r = ReadExact(fd, message.data(), declared);
  if (r == 1) return TFrameRead::Message;
  message.clear();
  return r == -2 ? TFrameRead::Failed : TFrameRead::Truncated;
}

std::string NativeFrameHeader(uint32_t length) {
  std::string header(kNativeHeaderSize, '\0');
  std::memcpy(header.data(), &length, sizeof length);
  return header;
}

bool WriteNativeFrame(int fd, const std::string& message) {
  if (message.size() > kNativeMaxOutgoing) return false;
  std::string bytes = NativeFrameHeader(static_cast<uint32_t>(message.size())) + message;
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + sent, bytes.size() - sent);
    if (n < 0 && errno == EINTR) continue;
    // A write that returns 0 is also treated as a failure, so the loop cannot spin.
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}
