/*
 * Implements the buffered TCP stream. buffer_ holds read-ahead bytes, consumed_ marks how many of
 * them are used up, and scanned_ marks how far past that ReadLine has already searched for an LF,
 * so a retry searches only new bytes. Read and ReadLine serve buffered bytes first, and Compact
 * trims the used-up front. SetSocket, which the destructor also calls, hands any unread bytes back
 * to the old socket's push-back buffer.
 */
#include "TCPStream.h"

#include <algorithm>
#include <cstring>

#include "StringUtils.h"

namespace {
constexpr int kReadAhead = 4096;
// Used-up bytes are dropped from the front once there are this many.
constexpr size_t kCompactAt = 64 * 1024;
}  // namespace

TTCPStream::TTCPStream(const TRefPtr<ISocketHandler>& socket) : socket_(socket) {}

// Detaching here pushes unread bytes back into the socket.
TTCPStream::~TTCPStream() { SetSocket(nullptr); }

void TTCPStream::Compact() {
  if (consumed_ == buffer_.size()) {
    buffer_.clear();
    consumed_ = 0;
  } else if (consumed_ >= kCompactAt && consumed_ * 2 >= buffer_.size()) {
    buffer_.erase(0, consumed_);
    consumed_ = 0;
  }
}

int TTCPStream::Read(void* buffer, int size) {
  if (size <= 0 || !socket_) return 0;
  if (Buffered() > 0) {
    size_t n = std::min(Buffered(), static_cast<size_t>(size));
    std::memcpy(buffer, buffer_.data() + consumed_, n);
    consumed_ += n;
    // scanned_ counts from consumed_, so it drops by the bytes just taken.
    scanned_ = scanned_ > n ? scanned_ - n : 0;
    Compact();
    return static_cast<int>(n);
  }
  // With nothing buffered, one Receive goes straight into the caller's buffer without reading
  // ahead.
  return socket_->Receive(buffer, size);
}

int TTCPStream::Write(const void* data, int length) {
  if (!socket_ || length <= 0) return 0;
  const char* bytes = static_cast<const char*>(data);
  int written = 0;
  while (written < length) {
    int sent = socket_->Send(bytes + written, length - written);
    // On a failed or zero send the count written so far is returned.
    if (sent <= 0) break;
    written += sent;
  }
  return written;
}

bool TTCPStream::ReadLine(std::string& line) {
  errorText_.clear();
  for (;;) {
    const char* start = buffer_.data() + consumed_;
    const void* lf = std::memchr(start + scanned_, '\n', Buffered() - scanned_);
    if (lf) {
      size_t length = static_cast<size_t>(static_cast<const char*>(lf) - start);
      // next is taken before the CR is trimmed, so both CR and LF are consumed.
      size_t next = consumed_ + length + 1;
      if (length > 0 && start[length - 1] == '\r') --length;
      // An over-long line stays buffered, and the error text is set below.
      if (length > kMaxStreamLineLength) break;
      line.assign(start, length);
      consumed_ = next;
      scanned_ = 0;
      Compact();
      return true;
    }
    scanned_ = Buffered();
    // One byte over the limit may still be the CR of the line end.
    if (scanned_ > kMaxStreamLineLength + 1) break;
    if (!socket_) return false;
    size_t old = buffer_.size();
    buffer_.resize(old + kReadAhead);
    int got = socket_->Receive(buffer_.data() + old, kReadAhead);
    // The buffer shrinks back to the bytes actually received; a negative result counts as 0.
    buffer_.resize(old + static_cast<size_t>(std::max(got, 0)));
    if (got < 1) return false;
  }
  errorText_ = Format("line longer than %zu bytes", kMaxStreamLineLength);
  return false;
}

bool TTCPStream::WriteLine(const std::string& line) {
  std::string bytes = line + "\r\n";
  return Write(bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
}

void TTCPStream::Reset() {
  buffer_.clear();
  consumed_ = 0;
  scanned_ = 0;
  if (socket_) socket_->ClearPushBack();
}

void TTCPStream::SetSocket(const TRefPtr<ISocketHandler>& socket) {
  if (socket == socket_) return;
  // Unread bytes go back to the old socket so that its next reader still gets them.
  if (socket_ && Buffered() > 0) socket_->PushBack(buffer_.data() + consumed_, static_cast<int>(Buffered()));
  socket_ = socket;
  buffer_.clear();
  consumed_ = 0;
  scanned_ = 0;
}

void TTCPStream::Unread(const void* data, int length) {
  if (length <= 0) return;
  // Inserting at consumed_ makes these bytes the next ones read. scanned_ is reset because they
  // have not been searched for an LF.
  buffer_.insert(consumed_, static_cast<const char*>(data), static_cast<size_t>(length));
  scanned_ = 0;
}

TRefPtr<ITCPStream> CreateTCPStream(const TRefPtr<ISocketHandler>& socket) {
  return TRefPtr<ITCPStream>(new TTCPStream(socket));
}
