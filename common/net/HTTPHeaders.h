// HTTP methods and the header table of a request or response: an ordered
// list of name/value pairs with a typed getter and setter for each header
// the stack knows, and the raw-block reader for received headers.
#pragma once

#include <cstdint>
#include <string>

#include "HTTPDate.h"
#include "Interface.h"
#include "KeyValueList.h"

// Method indexes, used for the request line and for the "Allow" header.
enum THTTPMethod {
  hmGet = 0,
  hmPost = 1,
  hmHead = 2,
  hmConnect = 3,
  hmTrace = 4,
  hmPut = 5,
  hmDelete = 6,
  hmOptions = 7,
  hmPropfind = 8,
  hmReport = 9,
};
constexpr int kHTTPMethodCount = 10;
// A set of methods: bit i stands for method index i.
using THTTPMethodSet = uint16_t;

// "GET", "POST", ...; empty for an index out of range.
std::string HTTPMethodName(int method);
// The index of a method name (exact, upper case), -1 when unknown.
int HTTPMethodIndex(const std::string& name);

// The known headers: C++ name, wire name, kind of the typed accessors.
//   Str: text, an empty value removes the header.
//   Int0 / IntM1: decimal number, absent or invalid reads as 0 / -1; a negative value removes it.
//   Date: a date-time; a value <= kNoDate removes it.
//   Methods: a method set written as "GET, POST".
#define TAVRIN_HTTP_HEADER_TABLE(X)                                                                    \
  X(Accept, "Accept", Str)                                                                             \
  X(AcceptCharset, "Accept-Charset", Str)                                                              \
  X(AcceptEncoding, "Accept-Encoding", Str)                                                            \
  X(AcceptLanguage, "Accept-Language", Str)                                                            \
  X(AcceptRanges, "Accept-Ranges", Str)                                                                \
  X(Age, "Age", Int0)                                                                                  \
  X(Allow, "Allow", Methods)                                                                           \
  X(Authorization, "Authorization", Str)                                                               \
  X(CacheControl, "Cache-Control", Str)                                                                \
  X(Cookie, "Cookie", Str)                                                                             \
  X(SetCookie, "Set-Cookie", Str)                                                                      \
  X(Connection, "Connection", Str)                                                                     \
  X(ContentEncoding, "Content-Encoding", Str)                                                          \
  X(ContentLanguage, "Content-Language", Str)                                                          \
  X(ContentLength, "Content-Length", IntM1)                                                            \
  X(ContentLocation, "Content-Location", Str)                                                          \
  X(ContentMD5, "Content-MD5", Str)                                                                    \
  X(ContentRange, "Content-Range", Str)                                                                \
  X(ContentType, "Content-Type", Str)                                                                  \
  X(Date, "Date", Date)                                                                                \
  X(Expires, "Expires", Date)                                                                          \
  X(From, "From", Str)                                                                                 \
  X(Host, "Host", Str)                                                                                 \
  X(IfMatch, "If-Match", Str)                                                                          \
  X(IfModifiedSince, "If-Modified-Since", Date)                                                        \
  X(IfNoneMatch, "If-None-Match", Str)                                                                 \
  X(IfRange, "If-Range", Str)                                                                          \
  X(IfUnmodifiedSince, "If-Unmodified-Since", Date)                                                    \
  X(LastModified, "Last-Modified", Date)                                                               \
  X(Location, "Location", Str)                                                                         \
  X(MaxForwards, "Max-Forwards", IntM1)                                                                \
  X(Pragma, "Pragma", Str)                                                                             \
  X(ProxyConnection, "Proxy-Connection", Str)                                                          \
  X(ProxyAuthenticate, "Proxy-Authenticate", Str)                                                      \
  X(ProxyAuthorization, "Proxy-Authorization", Str)                                                    \
  X(Range, "Range", Str)                                                                               \
  X(Referer, "Referer", Str)                                                                           \
  X(RetryAfter, "Retry-After", Date)                                                                   \
  X(Server, "Server", Str)                                                                             \
  X(TE, "TE", Str)                                                                                     \
  X(Trailer, "Trailer", Str)                                                                           \
  X(TransferEncoding, "Transfer-Encoding", Str)                                                        \
  X(Upgrade, "Upgrade", Str)                                                                           \
  X(UserAgent, "User-Agent", Str)                                                                      \
  X(Vary, "Vary", Str)                                                                                 \
  X(Via, "Via", Str)                                                                                   \
  X(Warning, "Warning", Str)                                                                           \
  X(WWWAuthenticate, "WWW-Authenticate", Str)

#define TAVRIN_HTTP_HEADER_TYPE_Str std::string
#define TAVRIN_HTTP_HEADER_TYPE_Int0 int64_t
#define TAVRIN_HTTP_HEADER_TYPE_IntM1 int64_t
#define TAVRIN_HTTP_HEADER_TYPE_Date TDateTime
#define TAVRIN_HTTP_HEADER_TYPE_Methods THTTPMethodSet
#define TAVRIN_HTTP_HEADER_TYPE(kind) TAVRIN_HTTP_HEADER_TYPE_##kind

class IHTTPHeaders : public IInterface {
 public:
  static constexpr TGuid IID = MakeGuid("{0B5E3A7C-6F1D-4D2A-8C3B-51E9A2D47F10}");

#define TAVRIN_DECLARE_GETTER(name, wire, kind) virtual TAVRIN_HTTP_HEADER_TYPE(kind) Get##name() = 0;
#define TAVRIN_DECLARE_SETTER(name, wire, kind) virtual void Set##name(const TAVRIN_HTTP_HEADER_TYPE(kind) & value) = 0;
  TAVRIN_HTTP_HEADER_TABLE(TAVRIN_DECLARE_GETTER)
  TAVRIN_HTTP_HEADER_TABLE(TAVRIN_DECLARE_SETTER)
#undef TAVRIN_DECLARE_GETTER
#undef TAVRIN_DECLARE_SETTER

  // The header lines: name, ": ", value, CR LF each, in list order.
  virtual std::string GetText() = 0;
  // Value of a header (any case), empty when absent.
  virtual std::string GetValue(const std::string& name) = 0;
  virtual int GetCount() = 0;
  // Name and value at an index, empty when out of range.
  virtual std::string GetName(int index) = 0;
  virtual std::string GetValueAt(int index) = 0;
  virtual int IndexOf(const std::string& name) = 0;
  // Trims name and value, then replaces the value in place or appends; an empty name is ignored.
  virtual void SetValue(const std::string& name, const std::string& value) = 0;
  // Removes a header; true when it was there.
  virtual bool Remove(const std::string& name) = 0;
  // Replaces the list with the headers of a raw block (see THTTPHeaders).
  virtual void SetText(const std::string& block) = 0;
  // GetText with the values of credential headers replaced by "(hidden)", for log lines.
  virtual std::string GetLoggableText() = 0;
};

// Reading a raw block: lines without ":" or with an empty name are skipped;
// names are lower-cased (A-Z only), values trimmed of spaces and tabs; a line
// starting with a space or tab continues the previous value after one space;
// the first value of a repeated name wins.
class THTTPHeaders : public TInterfaced<IHTTPHeaders> {
 public:
#define TAVRIN_DEFINE_ACCESSORS(name, wire, kind)                                                            \
  TAVRIN_HTTP_HEADER_TYPE(kind) Get##name() override { return Read##kind(wire); }                          \
  void Set##name(const TAVRIN_HTTP_HEADER_TYPE(kind) & value) override { Write##kind(wire, value); }
  TAVRIN_HTTP_HEADER_TABLE(TAVRIN_DEFINE_ACCESSORS)
#undef TAVRIN_DEFINE_ACCESSORS

  std::string GetText() override;
  std::string GetValue(const std::string& name) override { return list_.Value(name); }
  int GetCount() override { return list_.Count(); }
  std::string GetName(int index) override { return list_.NameAt(index); }
  std::string GetValueAt(int index) override { return list_.ValueAt(index); }
  int IndexOf(const std::string& name) override { return list_.IndexOf(name); }
  void SetValue(const std::string& name, const std::string& value) override;
  bool Remove(const std::string& name) override;
  void SetText(const std::string& block) override;
  std::string GetLoggableText() override;

 private:
  std::string ReadStr(const char* name) { return list_.Value(name); }
  void WriteStr(const char* name, const std::string& value);
  int64_t ReadInt0(const char* name) { return ReadInteger(name, 0); }
  int64_t ReadIntM1(const char* name) { return ReadInteger(name, -1); }
  int64_t ReadInteger(const char* name, int64_t fallback);
  void WriteInt0(const char* name, int64_t value) { WriteInteger(name, value); }
  void WriteIntM1(const char* name, int64_t value) { WriteInteger(name, value); }
  void WriteInteger(const char* name, int64_t value);
  TDateTime ReadDate(const char* name);
  void WriteDate(const char* name, TDateTime value);
  THTTPMethodSet ReadMethods(const char* name);
  void WriteMethods(const char* name, THTTPMethodSet value);
  void Changed() { textValid_ = false; }

  TKeyValueList list_;
  std::string text_;
  bool textValid_ = false;
};

TRefPtr<IHTTPHeaders> CreateHTTPHeaders();

// Decimal number of a whole header value; false for anything else (signs allowed).
bool ParseDecimal(const std::string& text, int64_t& value);
