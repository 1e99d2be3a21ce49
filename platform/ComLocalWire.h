// The frames a local-server client and its server exchange over their Unix
// socket: a 32-bit length, then the payload. Payloads are built with
// TWireWriter and read with TWireReader; both ends run on one machine, so
// numbers travel in the machine's own byte order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ComTypes.h"

// Requests, first byte of a client frame.
constexpr char kWireCreate = 'C';  // class id text -> hr
constexpr char kWireNames = 'N';   // member name -> hr, member id
constexpr char kWireInvoke = 'I';  // member id, kind, args -> hr, args, result

// No frame is larger: a contact text or an account list fits many times.
constexpr uint32_t kWireMaxFrame = 64u * 1024 * 1024;

class TWireWriter {
 public:
  void Byte(uint8_t v) { bytes_.push_back(static_cast<char>(v)); }
  void Int(int32_t v) { bytes_.append(reinterpret_cast<const char*>(&v), sizeof v); }
  void Double(double v) { bytes_.append(reinterpret_cast<const char*>(&v), sizeof v); }
  void Text(const std::string& v) {
    Int(static_cast<int32_t>(v.size()));
    bytes_ += v;
  }
  // False for an interface reference, which does not cross processes.
  bool Variant(const TVariant& v);
  bool Variants(const std::vector<TVariant>& list);
  const std::string& Bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

class TWireReader {
 public:
  explicit TWireReader(const std::string& bytes) : bytes_(bytes) {}
  bool Byte(uint8_t& v);
  bool Int(int32_t& v);
  bool Double(double& v);
  bool Text(std::string& v);
  bool Variant(TVariant& v);
  bool Variants(std::vector<TVariant>& list);
  bool AtEnd() const { return at_ == bytes_.size(); }

 private:
  bool Take(void* out, size_t n);
  const std::string& bytes_;
  size_t at_ = 0;
};

// Writes one frame; false when the peer is gone. Retries on EINTR and
// partial writes; never raises SIGPIPE.
bool WireSendFrame(int fd, const std::string& payload);
// Reads one frame, waiting at most `timeoutMs` (negative: no limit) for all
// of it. 1 = a frame, 0 = the peer closed or sent garbage, -1 = time-out.
int WireReceiveFrame(int fd, std::string& payload, int timeoutMs);
// The peer's process id and user id (SO_PEERCRED); false when unknown.
bool WirePeerCredentials(int fd, int& pid, unsigned& uid);
