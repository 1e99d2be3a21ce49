// Line reading and whole-buffer writing over a socket handler. The stream
// reads ahead (4096 bytes at a time) to find line ends; bytes it read but
// nobody consumed go back into the socket's push-back buffer when the
// stream lets go of the socket, so the socket's next user loses nothing.
#pragma once

#include <string>

#include "Interface.h"
#include "Socket.h"

// Longest line ReadLine returns; a longer one fails instead of growing the buffer.
constexpr size_t kMaxStreamLineLength = 1024 * 1024;

class ITCPStream : public IInterface {
 public:
  static constexpr TGuid IID = MakeGuid("{E3B84F20-7C16-4A59-9D0B-6A2F1E5C8D47}");
  // Up to `size` bytes: read-ahead bytes first, otherwise one socket Receive
  // (blocks up to the socket's time-out). 0 when size <= 0, without a socket
  // or when the peer closed; negative on a socket error.
  virtual int Read(void* buffer, int size) = 0;
  // Sends until all bytes are out or a send fails; returns the bytes written.
  virtual int Write(const void* data, int length) = 0;
  // The next line without its LF and without a CR just before it. False when
  // the connection ends or fails before a whole line is there (bytes read so
  // far stay buffered), or when the line is longer than kMaxStreamLineLength.
  virtual bool ReadLine(std::string& line) = 0;
  // Writes line + CR LF; true when every byte went out.
  virtual bool WriteLine(const std::string& line) = 0;
  virtual bool IsValid() = 0;
  virtual TRefPtr<ISocketHandler> GetSocket() = 0;
  // Drops the read-ahead bytes and the socket's push-back buffer.
  virtual void Reset() = 0;
  // Replaces the socket; unread bytes are pushed back into the old one.
  virtual void SetSocket(const TRefPtr<ISocketHandler>& socket) = 0;
  // Puts bytes back in front of the read-ahead buffer, for a reader that
  // took more than it needed (the next Read or ReadLine returns them first).
  virtual void Unread(const void* data, int length) = 0;
  // Why the last ReadLine failed when the socket did not say: "line longer
  // than ...". Empty otherwise.
  virtual std::string GetLastErrorText() = 0;
};

class TTCPStream : public TInterfaced<ITCPStream> {
 public:
  explicit TTCPStream(const TRefPtr<ISocketHandler>& socket);

  int Read(void* buffer, int size) override;
  int Write(const void* data, int length) override;
  bool ReadLine(std::string& line) override;
  bool WriteLine(const std::string& line) override;
  bool IsValid() override { return true; }
  TRefPtr<ISocketHandler> GetSocket() override { return socket_; }
  void Reset() override;
  void SetSocket(const TRefPtr<ISocketHandler>& socket) override;
  void Unread(const void* data, int length) override;
  std::string GetLastErrorText() override { return errorText_; }

 protected:
  ~TTCPStream() override;

 private:
  size_t Buffered() const { return buffer_.size() - consumed_; }
  void Compact();

  TRefPtr<ISocketHandler> socket_;
  std::string buffer_;   // read-ahead bytes; those before consumed_ are used up
  size_t consumed_ = 0;
  size_t scanned_ = 0;   // bytes after consumed_ known to hold no LF
  std::string errorText_;
};

TRefPtr<ITCPStream> CreateTCPStream(const TRefPtr<ISocketHandler>& socket);
