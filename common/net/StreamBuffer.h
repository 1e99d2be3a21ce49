// Byte streams for message bodies: the IStream2 interface and its growable
// in-memory form, TIStreamBuffer. Request bodies are read from one, response
// bodies are written into one.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "Interface.h"

enum TSeekOrigin { soBeginning = 0, soCurrent = 1, soEnd = 2 };

class IStream2 : public IInterface {
 public:
  static constexpr TGuid IID = MakeGuid("{6E0F3C1A-2B7D-4C55-9A0E-8D1F4B6C7A21}");
  // Copies up to `count` bytes from the position into `buffer`; returns how many.
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  // Writes at the position (growing the stream); returns how many were written.
  virtual int64_t Write(const void* data, int64_t count) = 0;
  // Moves the position; returns the new one, or -1 (position unchanged) when it would be negative.
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
  virtual int64_t GetPosition() = 0;
  virtual int64_t GetSize() = 0;
  // Cuts or zero-extends the stream; the position stays within it.
  virtual bool SetSize(int64_t size) = 0;
  // Copies `count` bytes from the source's position (count 0: the whole source
  // from its start) in pieces of 64 KiB; returns the bytes copied.
  virtual int64_t CopyFrom(IStream2* source, int64_t count) = 0;
};

class TIStreamBuffer : public TInterfaced<IStream2> {
 public:
  TIStreamBuffer() = default;
  explicit TIStreamBuffer(std::string bytes) : data_(std::move(bytes)) {}

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* data, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t GetPosition() override { return static_cast<int64_t>(position_); }
  int64_t GetSize() override { return static_cast<int64_t>(data_.size()); }
  bool SetSize(int64_t size) override;
  int64_t CopyFrom(IStream2* source, int64_t count) override;

  // The whole content, whatever the position.
  const std::string& Data() const { return data_; }

 private:
  std::string data_;
  size_t position_ = 0;
};

TRefPtr<IStream2> CreateStreamBuffer();
// A stream holding these bytes, positioned at 0.
TRefPtr<IStream2> CreateStreamBuffer(const std::string& bytes);
// The whole content of any stream; its position is left as it was.
std::string ReadWholeStream(IStream2* stream);
