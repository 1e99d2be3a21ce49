// Byte-level pieces of the mail bridges that work on whatever the network
// hands over: line assembly with a length limit, dot-stuffing of a message
// that arrives in pieces, and the small reply and command parsers. They hold
// no sockets, so they are tested on their own, fed one byte at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// Longest line a bridge accepts from either side (without its line end). A
// peer that sends more without a line end ends the session instead of making
// the bridge buffer without bound.
constexpr size_t kMaxBridgeLineLength = 1024 * 1024;

// Collects bytes and hands out whole lines.
class TLineAssembler {
 public:
  enum TResult { kLine, kNeedMore, kTooLong };

  explicit TLineAssembler(size_t maxLength = kMaxBridgeLineLength) : maxLength_(maxLength) {}

  void Feed(const char* data, size_t length) {
    std::memcpy(Reserve(length), data, length);
    Commit(length);
  }
  // Room for `length` more bytes after the buffered ones, for a read straight
  // into the buffer (no copy); Commit then tells how many arrived. The room
  // is not cleared, so an idle connection's buffer stays mostly untouched.
  char* Reserve(size_t length);
  void Commit(size_t length) { size_ += length; }
  // The next line without its LF and without a CR right before the LF.
  TResult Next(std::string& line);
  // Moves the whole lines of a dot-terminated body (a POP3 multi-line answer,
  // an SMTP message) to the end of `out`, each ending in CR LF, up to and
  // including the line ".". kLine once the "." line was taken; kNeedMore when
  // the buffered bytes end inside a line (the lines before it are in `out`);
  // kTooLong for a line over the limit. With `unstuff`, a line that begins
  // with ".." loses its first "." (the "." line itself is always kept).
  // Lines pass in runs, not one by one, so a large body costs a few copies.
  TResult TakeDotTerminated(std::string& out, bool unstuff);
  // Takes up to `size` buffered bytes that are not part of a returned line.
  size_t TakeBuffered(char* out, size_t size);
  size_t Buffered() const { return size_ - start_; }
  // Gives memory back after a large line or a body, so an idle session
  // stays small.
  void Trim();

 private:
  void DropUsed();

  std::unique_ptr<char[]> buffer_;
  size_t size_ = 0;      // bytes in buffer_
  size_t capacity_ = 0;  // room in buffer_
  size_t start_ = 0;    // bytes before this were handed out
  size_t scanned_ = 0;  // bytes from start_ known to hold no LF
  size_t maxLength_;
};

// Dot-stuffing of a message body written out in pieces: a "." at the start
// of a line (the first byte of the message, or a byte after an LF, also in a
// later piece) is doubled.
class TDotStuffer {
 public:
  void Reset() { atLineStart_ = true; }
  // Appends the stuffed form of the piece to `out`.
  void Stuff(const char* data, size_t length, std::string& out);

 private:
  bool atLineStart_ = true;
};

// The line with surrounding blanks (space, tab, CR, LF) removed.
std::string TrimBlanks(const std::string& text);
std::string UpperCase(std::string text);

// Trims the line; the verb is the part before the first space in upper case,
// the argument the trimmed rest (empty without a space).
void SplitCommand(const std::string& line, std::string& verb, std::string& argument);

// The number of compressed bytes a "+OK <n>" answer announces: the reply
// from its fourth character on, trimmed, as a decimal number; 0 when the
// reply is shorter or the text is not a number.
int64_t AnnouncedByteCount(const std::string& reply);

// A strictly decimal, non-negative number that fits in int64_t.
bool ParseBridgeDecimal(const std::string& text, int64_t& value);

// Whether an SMTP reply line ends its reply: the fourth character is a space,
// or the line is only the three-digit code.
bool IsLastReplyLine(const std::string& line);

// The first word of a reply when it is exactly three digits, else 0.
int ReplyCode(const std::string& reply);

// Bytes count as printable when they are TAB, LF, CR or any byte from 32 up
// except 127.
bool IsPrintable(const char* data, size_t length);
