/*
 * Implements the in-memory stream as a std::string of bytes plus a position index. Read copies
 * from the position, Write overwrites or appends there and grows the string, and Seek past the end
 * zero-extends at once. CopyFrom and ReadWholeStream move bytes between any IStream2 objects
 * through the interface's Read, in pieces of 64 KiB.
 */
#include "StreamBuffer.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {
constexpr int64_t kCopyPiece = 65536;
}

int64_t TIStreamBuffer::Read(void* buffer, int64_t count) {
  if (count <= 0 || buffer == nullptr || position_ >= data_.size()) return 0;
  // Clamped to the bytes left: with size 10, position 7 and count 5, three bytes are copied.
  size_t n = std::min(static_cast<size_t>(count), data_.size() - position_);
  std::memcpy(buffer, data_.data() + position_, n);
  position_ += n;
  return static_cast<int64_t>(n);
}

int64_t TIStreamBuffer::Write(const void* data, int64_t count) {
  if (count <= 0 || data == nullptr) return 0;
  size_t n = static_cast<size_t>(count);
  if (position_ == data_.size()) {
    data_.append(static_cast<const char*>(data), n);
  } else {
    // A write that starts inside the data and runs past its end grows the string first, so the
    // memcpy stays in bounds. For example, size 10, position 8 and 5 bytes resize the string to
    // 13.
    if (position_ + n > data_.size()) data_.resize(position_ + n);
    std::memcpy(data_.data() + position_, data, n);
  }
  position_ += n;
  return count;
}

int64_t TIStreamBuffer::Seek(int64_t offset, TSeekOrigin origin) {
  // Any origin other than soBeginning or soCurrent counts from the end.
  int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? GetPosition() : GetSize();
  int64_t target = base + offset;
  if (target < 0) return -1;
  // Seeking past the end is allowed; a later write fills the gap with zeros.
  if (static_cast<size_t>(target) > data_.size()) data_.resize(static_cast<size_t>(target));
  position_ = static_cast<size_t>(target);
  return target;
}

bool TIStreamBuffer::SetSize(int64_t size) {
  if (size < 0) return false;
  data_.resize(static_cast<size_t>(size));
  // After a shrink the position is clamped so that Read's bounds check still holds.
  position_ = std::min(position_, data_.size());
  return true;
}

int64_t TIStreamBuffer::CopyFrom(IStream2* source, int64_t count) {
  if (source == nullptr || count < 0) return 0;
  // Count 0 moves the source to its start and leaves it at its end afterwards; the earlier
  // position is not restored.
  if (count == 0) {
    source->Seek(0, soBeginning);
    count = source->GetSize();
  }
  std::vector<char> piece(static_cast<size_t>(std::min(count, kCopyPiece)) + 1);
  int64_t copied = 0;
  while (copied < count) {
    int64_t want = std::min(count - copied, kCopyPiece);
    int64_t got = source->Read(piece.data(), want);
    // A short or failed source read ends the copy early, so the result may be below count.
    if (got <= 0) break;
    Write(piece.data(), got);
    copied += got;
  }
  return copied;
}

TRefPtr<IStream2> CreateStreamBuffer() { return TRefPtr<IStream2>(new TIStreamBuffer()); }

TRefPtr<IStream2> CreateStreamBuffer(const std::string& bytes) {
  return TRefPtr<IStream2>(new TIStreamBuffer(bytes));
}

std::string ReadWholeStream(IStream2* stream) {
  if (stream == nullptr) return {};
  int64_t saved = stream->GetPosition();
  stream->Seek(0, soBeginning);
  std::string all;
  char piece[65536];
  for (;;) {
    int64_t got = stream->Read(piece, sizeof piece);
    if (got <= 0) break;
    all.append(piece, static_cast<size_t>(got));
  }
  // Puts the position back where the caller had it.
  stream->Seek(saved, soBeginning);
  return all;
}
