// Byte-level pieces of the mail bridges.
#include "BridgeParsers.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <sstream>


char* TLineAssembler::Reserve(size_t length) {
  if (capacity_ - size_ >= length) return buffer_.get() + size_;
  size_t unread = Buffered();
  if (capacity_ >= unread + length && start_ > 0) {
    // Enough room once the used-up bytes are dropped (usually only part
    // of a line is left to move).
    std::memmove(buffer_.get(), buffer_.get() + start_, unread);
  } else {
    size_t capacity = std::max(unread + length, capacity_ * 2);
    std::unique_ptr<char[]> grown(new char[capacity]);
    if (unread > 0) std::memcpy(grown.get(), buffer_.get() + start_, unread);
    buffer_ = std::move(grown);
    capacity_ = capacity;
  }
  start_ = 0;
  size_ = unread;
  return buffer_.get() + size_;
}

TLineAssembler::TResult TLineAssembler::Next(std::string& line) {
  const char* data = buffer_.get();
  size_t end = size_;
  const void* lf = scanned_ < end - start_ ? std::memchr(data + start_ + scanned_, '\n', end - start_ - scanned_)
                                          : nullptr;
  if (lf == nullptr) {
    scanned_ = end - start_;
    // One byte over may still be the CR of a line of the longest length.
    bool tooLong = scanned_ > maxLength_ + 1 || (scanned_ == maxLength_ + 1 && data[end - 1] != '\r');
    return tooLong ? kTooLong : kNeedMore;
  }
  size_t lfPos = static_cast<const char*>(lf) - data;
  size_t lineEnd = lfPos;
  if (lineEnd > start_ && data[lineEnd - 1] == '\r') --lineEnd;
  if (lineEnd - start_ > maxLength_) return kTooLong;
  line.assign(data + start_, lineEnd - start_);
  start_ = lfPos + 1;
  scanned_ = 0;
  DropUsed();
  return kLine;
}

void TLineAssembler::DropUsed() {
  // Reserve moves what is left to the front when it needs the room.
  if (start_ == size_) start_ = size_ = 0;
}

TLineAssembler::TResult TLineAssembler::TakeDotTerminated(std::string& out, bool unstuff) {
  const char* data = buffer_.get();
  const size_t end = size_;
  size_t run = start_;  // first byte not yet copied to `out`
  size_t pos = start_;  // first byte of the current line
  TResult result = kNeedMore;
  for (;;) {
    size_t from = pos == start_ ? pos + scanned_ : pos;
    const void* found = from < end ? std::memchr(data + from, '\n', end - from) : nullptr;
    if (found == nullptr) {
      size_t partial = end - pos;
      if (pos > run) out.append(data + run, pos - run);
      start_ = pos;
      scanned_ = partial;
      // One byte over may still be the CR of a line of the longest length.
      bool tooLong = partial > maxLength_ + 1 || (partial == maxLength_ + 1 && data[end - 1] != '\r');
      result = tooLong ? kTooLong : kNeedMore;
      break;
    }
    size_t lfPos = static_cast<const char*>(found) - data;
    bool crlf = lfPos > pos && data[lfPos - 1] == '\r';
    size_t length = (crlf ? lfPos - 1 : lfPos) - pos;
    if (length > maxLength_) {
      if (pos > run) out.append(data + run, pos - run);
      start_ = pos;
      scanned_ = 0;
      return kTooLong;
    }
    if (length == 1 && data[pos] == '.') {
      if (pos > run) out.append(data + run, pos - run);
      out.append(".\r\n");
      start_ = lfPos + 1;
      scanned_ = 0;
      result = kLine;
      break;
    }
    if (unstuff && length >= 2 && data[pos] == '.' && data[pos + 1] == '.') {
      out.append(data + run, pos - run);
      run = pos + 1;
    }
    if (!crlf) {  // a bare LF: the line goes on with CR LF
      out.append(data + run, lfPos - run);
      out.append("\r\n");
      run = lfPos + 1;
    }
    pos = lfPos + 1;
  }
  DropUsed();
  return result;
}

size_t TLineAssembler::TakeBuffered(char* out, size_t size) {
  size_t n = std::min(size, Buffered());
  if (n > 0) std::memcpy(out, buffer_.get() + start_, n);
  start_ += n;
  scanned_ = scanned_ > n ? scanned_ - n : 0;
  DropUsed();
  return n;
}

void TLineAssembler::Trim() {
  // Only after a large line or body: a buffer of ordinary size is kept, so
  // that reading line by line does not allocate every time.
  constexpr size_t kKeep = 8192;
  if (capacity_ <= kKeep || Buffered() >= 4096) return;
  size_t unread = Buffered();
  std::unique_ptr<char[]> small(unread > 0 ? new char[unread] : nullptr);
  if (unread > 0) std::memcpy(small.get(), buffer_.get() + start_, unread);
  buffer_ = std::move(small);
  capacity_ = size_ = unread;
  start_ = 0;
}

void TDotStuffer::Stuff(const char* data, size_t length, std::string& out) {
  if (length == 0) return;
  out.reserve(out.size() + length + length / 64 + 16);
  // Copy runs between the dots that begin a line; memchr finds the line ends.
  size_t run = 0;
  if (atLineStart_ && data[0] == '.') out.push_back('.');
  for (size_t from = 0;;) {
    const void* lf = std::memchr(data + from, '\n', length - from);
    if (lf == nullptr) break;
    size_t next = static_cast<const char*>(lf) - data + 1;
    if (next < length && data[next] == '.') {
      out.append(data + run, next - run);
      out.push_back('.');
      run = next;
    }
    from = next;
    if (from == length) break;
  }
  out.append(data + run, length - run);
  atLineStart_ = data[length - 1] == '\n';
}

namespace {
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
}  // namespace

std::string TrimBlanks(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

std::string UpperCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

void SplitCommand(const std::string& line, std::string& verb, std::string& argument) {
  std::string trimmed = TrimBlanks(line);
  size_t space = trimmed.find(' ');
  if (space == std::string::npos) {
    verb = UpperCase(trimmed);
    argument.clear();
    return;
  }
  verb = UpperCase(trimmed.substr(0, space));
  argument = TrimBlanks(trimmed.substr(space + 1));
}

bool ParseBridgeDecimal(const std::string& text, int64_t& value) {
  if (text.empty() || text.size() > 18) return false;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  value = v;
  return true;
}

int64_t AnnouncedByteCount(const std::string& reply) {
  if (reply.size() < 4) return 0;
  int64_t n = 0;
  return ParseBridgeDecimal(TrimBlanks(reply.substr(3)), n) ? n : 0;
}

bool IsLastReplyLine(const std::string& line) {
  if (line.size() == 3) return ReplyCode(line) != 0;
  return line.size() >= 4 && line[3] == ' ';
}

int ReplyCode(const std::string& reply) {
  size_t end = 0;
  while (end < reply.size() && !IsBlank(reply[end])) ++end;
  if (end != 3) return 0;
  for (size_t i = 0; i < 3; ++i)
    if (reply[i] < '0' || reply[i] > '9') return 0;
  return std::stoi(reply.substr(0, 3));
}

bool IsPrintable(const char* data, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(data[i]);
    if (c == '\t' || c == '\n' || c == '\r') continue;
    if (c < 32 || c == 127) return false;
  }
  return true;
}
