/*
 * Turns values into bounds-checked byte runs and moves them as length-prefixed frames over a
 * connected socket. TWireWriter appends each value in machine byte order, and TWireReader walks
 * the same layout with a cursor, refusing any read that would pass the end of its buffer.
 * WireSendFrame prefixes a 32-bit length and loops until every byte is sent. WireReceiveFrame
 * reads that length, rejects sizes above kWireMaxFrame, then reads the payload, with both reads
 * sharing one deadline.
 */
#include "ComLocalWire.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

bool TWireWriter::Variant(const TVariant& v) {
  // The kind byte goes first for every value, so a reader knows how many bytes follow before it
  // reads them.
  Byte(static_cast<uint8_t>(v.kind));
  switch (v.kind) {
    case TVariant::vtEmpty: return true;
    case TVariant::vtInt: Int(v.intValue); return true;
    case TVariant::vtDouble: Double(v.doubleValue); return true;
    case TVariant::vtText: Text(v.text); return true;
    case TVariant::vtInterface: return !v.object;  // a nil reference travels as nothing
  }
  return false;
}

bool TWireWriter::Variants(const std::vector<TVariant>& list) {
  Int(static_cast<int32_t>(list.size()));
  for (const TVariant& v : list)
    if (!Variant(v)) return false;
  return true;
}

bool TWireReader::Take(void* out, size_t n) {
  // Compares against the bytes left rather than computing at_ + n, so a huge n cannot wrap around
  // and pass the check.
  if (bytes_.size() - at_ < n) return false;
  std::memcpy(out, bytes_.data() + at_, n);
  at_ += n;
  return true;
}

bool TWireReader::Byte(uint8_t& v) { return Take(&v, 1); }
bool TWireReader::Int(int32_t& v) { return Take(&v, sizeof v); }
bool TWireReader::Double(double& v) { return Take(&v, sizeof v); }

bool TWireReader::Text(std::string& v) {
  int32_t n = 0;
  // A negative or oversized length fails before any text is copied; a length of 10 with 6 bytes
  // left returns false with the cursor already past the length field.
  if (!Int(n) || n < 0 || static_cast<size_t>(n) > bytes_.size() - at_) return false;
  v.assign(bytes_.data() + at_, static_cast<size_t>(n));
  at_ += static_cast<size_t>(n);
  return true;
}

bool TWireReader::Variant(TVariant& v) {
  uint8_t kind = 0;
  if (!Byte(kind)) return false;
  // The value is reset first, so fields from an earlier read never survive into a value of another
  // kind.
  v = TVariant();
  switch (kind) {
    case TVariant::vtEmpty: return true;
    case TVariant::vtInt: v.kind = TVariant::vtInt; return Int(v.intValue);
    case TVariant::vtDouble: v.kind = TVariant::vtDouble; return Double(v.doubleValue);
    case TVariant::vtText: v.kind = TVariant::vtText; return Text(v.text);
    case TVariant::vtInterface: v.kind = TVariant::vtInterface; return true;  // nil reference
    default: return false;
  }
}

bool TWireReader::Variants(std::vector<TVariant>& list) {
  int32_t n = 0;
  // Each value takes at least one byte, which bounds a hostile count.
  if (!Int(n) || n < 0 || static_cast<size_t>(n) > bytes_.size() - at_) return false;
  list.assign(static_cast<size_t>(n), TVariant());
  for (TVariant& v : list)
    if (!Variant(v)) return false;
  return true;
}

namespace {

bool SendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    // An interrupted send is retried; a return of 0 or any other error means the peer is gone.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// 1 read, 0 closed or failed, -1 time-out.
int ReceiveAll(int fd, char* data, size_t size, std::chrono::steady_clock::time_point deadline, bool limited) {
  while (size > 0) {
    int waitMs = -1;
    if (limited) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // The remaining time is recomputed on each pass, so the total wait stays within the deadline
      // even when data arrives in pieces.
      if (left.count() <= 0) return -1;
      waitMs = static_cast<int>(left.count());
    }
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, waitMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return 0;
    // poll with a wait of -1 never returns 0, so this time-out only happens when the wait is
    // limited.
    if (ready == 0) return -1;
    ssize_t n = ::recv(fd, data, size, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return 0;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return 1;
}

}  // namespace

bool WireSendFrame(int fd, const std::string& payload) {
  if (payload.size() > kWireMaxFrame) return false;
  uint32_t length = static_cast<uint32_t>(payload.size());
  std::string frame(reinterpret_cast<const char*>(&length), sizeof length);
  frame += payload;
  return SendAll(fd, frame.data(), frame.size());
}

int WireReceiveFrame(int fd, std::string& payload, int timeoutMs) {
  // A negative timeout still builds a deadline, but limited is false, so ReceiveAll ignores it and
  // waits without limit.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  bool limited = timeoutMs >= 0;
  uint32_t length = 0;
  int r = ReceiveAll(fd, reinterpret_cast<char*>(&length), sizeof length, deadline, limited);
  if (r != 1) return r;
  // A length above the cap is reported like a closed peer, before any memory is allocated for it.
  if (length > kWireMaxFrame) return 0;
  payload.assign(length, '\0');
  return ReceiveAll(fd, payload.data(), length, deadline, limited);
}

bool WirePeerCredentials(int fd, int& pid, unsigned& uid) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  pid = cred.pid;
  uid = cred.uid;
  return true;
}
