/*
 * Walks a WBXML byte string once from front to back, checking the header in
 * ValidateActiveSyncWbxml and then every body token in CheckBody, without building any tree.
 * TWbxmlReader holds the read position and the first error, and every check reports through its
 * Fail, so the message names the offset where reading stopped. ValidTableIndex checks string table
 * references from both the header and the body, and TItemBudget counts elements and texts as
 * CheckBody meets them. Any failed check ends the walk at once with false.
 */
#include "WbxmlValidator.h"

#include <cstdint>

#include "StringUtils.h"

namespace {

// Global tokens of WBXML 1.3.
enum : uint8_t {
  kSwitchPage = 0x00,
  kEnd = 0x01,
  kEntity = 0x02,
  kStrI = 0x03,
  kLiteral = 0x04,
  kExtI0 = 0x40,
  kExtI2 = 0x42,
  kPi = 0x43,
  kLiteralC = 0x44,
  kExtT0 = 0x80,
  kExtT2 = 0x82,
  kStrT = 0x83,
  kLiteralA = 0x84,
  kExt0 = 0xC0,
  kExt2 = 0xC2,
  kOpaque = 0xC3,
  kLiteralAC = 0xC4,
};
// The high bits of a tag byte; the low six bits are the tag's id within its code page.
constexpr uint8_t kTagHasAttributes = 0x80;
constexpr uint8_t kTagHasContent = 0x40;
// The charset is an IANA MIBenum number, and 106 is UTF-8.
constexpr uint8_t kUtf8Charset = 106;

class TWbxmlReader {
 public:
  // Keeps a pointer into `data`, so the string must outlive the reader and stay unchanged while it
  // reads.
  explicit TWbxmlReader(const std::string& data)
      : p_(reinterpret_cast<const uint8_t*>(data.data())), size_(data.size()) {}

  // Only the first failure is recorded, so a false passed up from a deeper check keeps the deeper
  // message; returning false lets a check end with return r.Fail(...).
  bool Fail(const std::string& what) {
    if (error_.empty()) error_ = Format("offset %zu: ", pos_) + what;
    return false;
  }
  const std::string& Error() const { return error_; }

  bool AtEnd() const { return pos_ >= size_; }
  size_t Remaining() const { return size_ - pos_; }

  bool Byte(uint8_t& out) {
    // At the end of input the position stays where it is and the read fails.
    if (AtEnd()) return Fail("unexpected end");
    out = p_[pos_++];
    return true;
  }
  // A multi-byte unsigned integer: at most 5 bytes and 32 bits.
  bool MbUInt32(uint32_t& out) {
    // Each byte adds seven bits, most significant first, and a clear top bit ends the number; the
    // 64-bit accumulator holds the 35 bits five bytes can give, so the 32-bit limit is tested
    // without overflow. Example: 0x81 0x00 gives 1 << 7 = 128.
    uint64_t value = 0;
    for (int i = 0; i < 5; ++i) {
      uint8_t b = 0;
      if (!Byte(b)) return false;
      value = (value << 7) | (b & 0x7F);
      if ((b & 0x80) == 0) {
        if (value > 0xFFFFFFFFu) return Fail("integer over 32 bits");
        out = static_cast<uint32_t>(value);
        return true;
      }
    }
    return Fail("integer longer than 5 bytes");
  }
  bool Skip(size_t n) {
    // Compared against what is left rather than by adding to pos_, so a huge n cannot wrap the
    // position.
    if (n > Remaining()) return Fail(Format("%zu bytes announced, %zu left", n, Remaining()));
    pos_ += n;
    return true;
  }
  // Skips an inline string up to and including its NUL.
  bool InlineString() {
    // Searches from the current position, which moves only when a NUL is found, to just past it.
    for (size_t i = pos_; i < size_; ++i) {
      if (p_[i] == 0) {
        pos_ = i + 1;
        return true;
      }
    }
    return Fail("inline string without its terminating NUL");
  }
  size_t Pos() const { return pos_; }
  const uint8_t* At(size_t pos) const { return p_ + pos; }

 private:
  const uint8_t* p_;
  size_t size_;
  size_t pos_ = 0;
  std::string error_;
};

// The index is a byte offset into the string table at tableStart; it is valid when it lies inside
// the table and a NUL follows it before the table ends, so a string read from there stays inside
// the table. The table is skipped with Skip before any call, so the whole table lies within the
// buffer.
bool ValidTableIndex(TWbxmlReader& r, size_t tableStart, uint32_t tableSize, uint32_t index) {
  if (index >= tableSize) return r.Fail(Format("string table reference %u outside a table of %u bytes", index, tableSize));
  const uint8_t* table = r.At(tableStart);
  for (uint32_t i = index; i < tableSize; ++i)
    if (table[i] == 0) return true;
  return r.Fail("string table entry without its terminating NUL");
}

// Counts the elements and texts of a document and the steps libwbxml's tree
// building spends walking sibling lists to append them.
class TItemBudget {
 public:
  // One more element or text inside the element open at `depth` (0: the root).
  bool Add(TWbxmlReader& r, int depth) {
    if (++items_ > kWbxmlMaxItems) return r.Fail(Format("more than %u elements and texts", kWbxmlMaxItems));
    // The new item has as many earlier siblings as its parent has children so far, and that many
    // steps are added; three children under one element add 0, 1 and 2, three steps, n*(n-1)/2 for
    // n children.
    siblingSteps_ += children_[depth]++;
    if (siblingSteps_ > kWbxmlMaxSiblingSteps)
      return r.Fail(Format("too many siblings: %u under one element, sibling walks over %llu steps", children_[depth],
                           kWbxmlMaxSiblingSteps));
    return true;
  }
  // An element opened at `depth` starts without children.
  void Open(int depth) { children_[depth] = 0; }

 private:
  unsigned items_ = 0;
  unsigned long long siblingSteps_ = 0;
  // One child counter per level, indexed by the parent's depth; CheckBody fails before depth
  // passes kWbxmlMaxDepth, so the index stays in range.
  uint32_t children_[kWbxmlMaxDepth + 1] = {};
};

bool CheckBody(TWbxmlReader& r, size_t tableStart, uint32_t tableSize) {
  int depth = 0;
  // Turns true when the root closes or is an empty tag; from then on any further byte fails.
  bool rootDone = false;
  TItemBudget budget;
  while (!r.AtEnd()) {
    uint8_t token = 0;
    // The result is not checked because the loop runs only while a byte is left.
    r.Byte(token);
    // Tested after reading, so any byte after the root, even a page switch, is refused.
    if (rootDone) return r.Fail("data after the root element");
    switch (token) {
      case kSwitchPage: {
        // A page switch may come before the root and changes no depth; only its page number is
        // checked.
        uint8_t page = 0;
        if (!r.Byte(page)) return false;
        if (page > kWbxmlMaxCodePage) return r.Fail(Format("unknown code page %u", page));
        continue;
      }
      case kEnd:
        if (depth == 0) return r.Fail("END outside an element");
        // Closing the outermost element ends the document.
        if (--depth == 0) rootDone = true;
        continue;
      case kEntity: {
        uint32_t code = 0;
        if (depth == 0) return r.Fail("entity outside an element");
        if (!r.MbUInt32(code)) return false;
        // Rejects 0, values above the Unicode range and the UTF-16 surrogate codes, leaving only
        // scalar values.
        if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
          return r.Fail(Format("entity %u is no Unicode character", code));
        if (!budget.Add(r, depth)) return false;
        continue;
      }
      case kStrI:
        if (depth == 0) return r.Fail("string outside an element");
        if (!r.InlineString() || !budget.Add(r, depth)) return false;
        continue;
      case kStrT: {
        uint32_t index = 0;
        if (depth == 0) return r.Fail("string outside an element");
        if (!r.MbUInt32(index) || !ValidTableIndex(r, tableStart, tableSize, index) || !budget.Add(r, depth))
          return false;
        continue;
      }
      case kOpaque: {
        uint32_t length = 0;
        if (depth == 0) return r.Fail("opaque data outside an element");
        // The announced opaque length must fit in the rest of the buffer before it is skipped.
        if (!r.MbUInt32(length) || !r.Skip(length) || !budget.Add(r, depth)) return false;
        continue;
      }
      case kLiteral:
      case kLiteralC:
      case kLiteralA:
      case kLiteralAC:
        return r.Fail("literal tag names are not used by ActiveSync");
      case kPi:
        return r.Fail("processing instruction");
      default:
        break;
    }
    // The global tokens handled above share byte values with tags; what is left of them is the
    // three extension ranges, refused here before the tag test.
    if ((token >= kExtI0 && token <= kExtI2) || (token >= kExtT0 && token <= kExtT2) || (token >= kExt0 && token <= kExt2))
      return r.Fail(Format("extension token 0x%02X", token));
    // Anything else is a tag.
    if (token & kTagHasAttributes) return r.Fail(Format("tag 0x%02X with attributes", token));
    // The tag counts as a child of the element open at the current depth, before depth moves into
    // it.
    if (!budget.Add(r, depth)) return false;
    // Only a tag with content opens an element that needs a later END; its new level starts with
    // no children.
    if (token & kTagHasContent) {
      if (++depth > kWbxmlMaxDepth) return r.Fail(Format("elements nested deeper than %d", kWbxmlMaxDepth));
      budget.Open(depth);
    } else if (depth == 0) {
      rootDone = true;  // an empty root element
    }
  }
  // Input ending with elements still open, or holding nothing but page switches, is refused.
  if (depth != 0) return r.Fail(Format("%d element(s) not closed", depth));
  if (!rootDone) return r.Fail("no root element");
  return true;
}

}  // namespace

bool ValidateActiveSyncWbxml(const std::string& data, std::string* error) {
  TWbxmlReader r(data);
  // Every return passes through here, so the reader's first error reaches the caller when one was
  // asked for.
  auto result = [&](bool ok) {
    if (!ok && error) *error = r.Error();
    return ok;
  };
  uint8_t version = 0;
  if (!r.Byte(version)) return result(false);
  if (version != 0x03) return result(r.Fail(Format("WBXML version 0x%02X, not 1.3", version)));
  uint32_t publicId = 0, tableIndex = 0, charset = 0, tableSize = 0;
  if (!r.MbUInt32(publicId)) return result(false);
  // A public id of 0 means the id is a string table reference, which follows as its own number; it
  // can be checked only once the table has been skipped.
  if (publicId == 0 && !r.MbUInt32(tableIndex)) return result(false);
  if (!r.MbUInt32(charset)) return result(false);
  if (charset != kUtf8Charset) return result(r.Fail(Format("charset %u, not UTF-8", charset)));
  if (!r.MbUInt32(tableSize)) return result(false);
  // The table starts right after its length; Skip proves all of it lies within the buffer before
  // any reference into it is checked.
  size_t tableStart = r.Pos();
  if (!r.Skip(tableSize)) return result(false);
  if (publicId == 0 && !ValidTableIndex(r, tableStart, tableSize, tableIndex)) return result(false);
  return result(CheckBody(r, tableStart, tableSize));
}
