/*
 * Parses an HTTP response from bytes that arrive in pieces of any size. Feed drives a phase
 * machine: TakeLine collects lines across calls in partialLine_, and the On handlers move the
 * phase from the status line through the headers to the body form that ChooseBodyFraming picks.
 * StoreBody writes body bytes to the response's stream buffer. FeedEnd reports the closing of the
 * connection, which ends an until-close body and fails every other unfinished phase. Limits on
 * line length, head size, header count and body size send oversized input to the Failed phase
 * through Fail.
 */
#include "HTTPResponseReader.h"

#include <algorithm>
#include <cstring>

#include "StringUtils.h"

namespace {
// A bad line is quoted in error texts, cut to this length.
constexpr size_t kQuotedLineLength = 40;

// Cuts the line to 40 bytes and replaces control characters with "?", so a quoted line cannot
// break an error text across lines.
std::string Quoted(const std::string& line) {
  std::string shown = line.size() > kQuotedLineLength ? line.substr(0, kQuotedLineLength) + "..." : line;
  for (char& c : shown)
    if (static_cast<unsigned char>(c) < 0x20) c = '?';
  return "\"" + shown + "\"";
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

THTTPBodyFraming ChooseBodyFraming(int requestMethod, int statusCode, IHTTPHeaders* headers) {
  // These answers never carry a body, whatever their headers say.
  if (requestMethod == hmHead || IsInformational(statusCode) || statusCode == 204 || statusCode == 304)
    return THTTPBodyFraming::None;
  int64_t length = headers->GetContentLength();
  // A CONNECT answer gets a body only when Content-Length is positive.
  if (requestMethod == hmConnect && length <= 0) return THTTPBodyFraming::None;
  // Any non-empty Transfer-Encoding value counts as chunked.
  bool chunked = !TrimText(headers->GetTransferEncoding()).empty();
  if (chunked) {
    int lengthAt = headers->IndexOf("Content-Length");
    // A Content-Length written before the Transfer-Encoding wins.
    if (lengthAt >= 0 && lengthAt < headers->IndexOf("Transfer-Encoding")) chunked = false;
  }
  if (chunked) return THTTPBodyFraming::Chunked;
  // Content-Length reads -1 when it is absent or invalid, so such a body runs until the connection
  // closes.
  return length >= 0 ? THTTPBodyFraming::Length : THTTPBodyFraming::UntilClose;
}

THTTPResponseReader::THTTPResponseReader(int requestMethod) : requestMethod_(requestMethod) {}

size_t THTTPResponseReader::Feed(const char* data, size_t length) {
  // Returns how many bytes it used; it stops at Done or Failed, so bytes after the end of the
  // response are left for the caller.
  const size_t offered = length;
  std::string line;
  while (length > 0) {
    switch (phase_) {
      case TPhase::Done:
      case TPhase::Failed:
        return offered - length;
      case TPhase::StatusLine:
        if (TakeLine(data, length, line, "status line")) OnStatusLine(line);
        break;
      case TPhase::Headers:
        if (TakeLine(data, length, line, "header line")) OnHeaderLine(line);
        break;
      case TPhase::ChunkSize:
        if (TakeLine(data, length, line, "chunk size line")) OnChunkSizeLine(line);
        break;
      case TPhase::ChunkDataEnd:
        if (TakeLine(data, length, line, "line after chunk data")) OnChunkDataEnd(line);
        break;
      case TPhase::Trailers:
        if (TakeLine(data, length, line, "trailer line")) OnTrailerLine(line);
        break;
      case TPhase::ChunkData:
      case TPhase::FixedBody: {
        // Takes no more than what is left of the current chunk or fixed body; a StoreBody failure
        // uses 0 bytes, and the next pass returns at the Failed phase.
        size_t n = StoreBody(data, static_cast<size_t>(std::min<int64_t>(bodyLeft_, static_cast<int64_t>(length))));
        data += n;
        length -= n;
        bodyLeft_ -= static_cast<int64_t>(n);
        if (bodyLeft_ == 0) phase_ = phase_ == TPhase::ChunkData ? TPhase::ChunkDataEnd : TPhase::Done;
        break;
      }
      case TPhase::UntilClose:
        StoreBody(data, length);
        data += length;
        length = 0;
        break;
    }
  }
  return offered - length;
}

void THTTPResponseReader::FeedEnd() {
  switch (phase_) {
    case TPhase::Done:
    case TPhase::Failed:
      return;
    case TPhase::UntilClose:
      phase_ = TPhase::Done;
      return;
    case TPhase::StatusLine:
      // No partial line, no response and no counted line means nothing at all arrived, not even an
      // interim answer.
      return Fail(partialLine_.empty() && !response_ && headerLines_ == 0
                      ? "connection closed before the status line"
                      : "connection closed in the status line");
    case TPhase::Headers:
      return Fail("connection closed in the header lines");
    case TPhase::FixedBody:
      return Fail(Format("connection closed after %lld of %lld body bytes", static_cast<long long>(bodyReceived_),
                         static_cast<long long>(bodyExpected_)));
    case TPhase::ChunkSize:
    case TPhase::ChunkData:
    case TPhase::ChunkDataEnd:
    case TPhase::Trailers:
      return Fail(Format("connection closed in the chunked body after %lld bytes",
                         static_cast<long long>(bodyReceived_)));
  }
}

bool THTTPResponseReader::TakeLine(const char*& data, size_t& length, std::string& line, const char* what) {
  // Without a line feed, the whole piece is appended to partialLine_ and false is returned; the
  // line completes on a later call.
  const void* lf = std::memchr(data, '\n', length);
  size_t take = lf ? static_cast<size_t>(static_cast<const char*>(lf) - data) : length;
  // One byte more than the limit may be a CR that is not part of the line.
  if (partialLine_.size() + take > kMaxHTTPLineLength + 1) {
    Fail(Format("%s longer than %zu bytes", what, kMaxHTTPLineLength));
    return false;
  }
  // Lines of the head are bounded together too: many lines, each short
  // enough, must not add up to more than a head may hold.
  bool inHead = phase_ == TPhase::StatusLine || phase_ == TPhase::Headers || phase_ == TPhase::Trailers;
  if (inHead && headBytes_ + partialLine_.size() + take + (lf ? 1 : 0) > kMaxHTTPHeadBytes) {
    Fail(Format("%s longer than the %zu bytes a response head may have", what, kMaxHTTPHeadBytes));
    return false;
  }
  partialLine_.append(data, take);
  data += lf ? take + 1 : take;
  length -= lf ? take + 1 : take;
  if (!lf) return false;
  // The count includes the CR and the LF, matching the check above.
  if (inHead) headBytes_ += partialLine_.size() + 1;
  if (!partialLine_.empty() && partialLine_.back() == '\r') partialLine_.pop_back();
  if (partialLine_.size() > kMaxHTTPLineLength) {
    Fail(Format("%s longer than %zu bytes", what, kMaxHTTPLineLength));
    return false;
  }
  line.swap(partialLine_);
  partialLine_.clear();
  return true;
}

void THTTPResponseReader::OnStatusLine(const std::string& line) {
  response_ = CreateHTTPResponse();
  response_->SetStatusLine(line);
  response_->SetRequestMethod(requestMethod_);
  headerBlock_.clear();
  phase_ = TPhase::Headers;
}

bool THTTPResponseReader::CountHeaderLine() {
  if (++headerLines_ <= kMaxHTTPHeaderLines) return true;
  Fail(Format("more than %d header lines", kMaxHTTPHeaderLines));
  return false;
}

void THTTPResponseReader::OnHeaderLine(const std::string& line) {
  if (line.empty()) return OnHeadersComplete();
  if (!CountHeaderLine()) return;
  headerBlock_ += line;
  headerBlock_ += "\r\n";
}

void THTTPResponseReader::OnHeadersComplete() {
  TRefPtr<IHTTPHeaders> headers = response_->GetHeaders();
  headers->SetText(headerBlock_);
  headerBlock_.clear();
  int code = response_->GetStatusCode();
  // An interim answer (100 Continue, 102, 103) precedes the real one; 101 ends the exchange.
  if (IsInformational(code) && code != 101) {
    // Each interim answer counts as one line toward the same limit as header and trailer lines, so
    // a stream of them cannot go on without end; its headers are dropped with the response.
    if (!CountHeaderLine()) return;
    response_.reset();
    phase_ = TPhase::StatusLine;
    return;
  }
  // Created even when no body follows, so every final response has a body stream, empty in that
  // case.
  body_ = CreateStreamBuffer();
  response_->SetBody(body_);
  switch (ChooseBodyFraming(requestMethod_, code, headers.get())) {
    case THTTPBodyFraming::None:
      phase_ = TPhase::Done;
      break;
    case THTTPBodyFraming::Length:
      bodyLeft_ = bodyExpected_ = headers->GetContentLength();
      // Checked against the announced size, so an oversized body fails before any of it is stored.
      if (maxBody_ >= 0 && bodyExpected_ > maxBody_)
        return Fail(Format("body of %lld bytes announced, more than the limit of %lld",
                           static_cast<long long>(bodyExpected_), static_cast<long long>(maxBody_)));
      phase_ = bodyLeft_ == 0 ? TPhase::Done : TPhase::FixedBody;
      break;
    case THTTPBodyFraming::Chunked:
      phase_ = TPhase::ChunkSize;
      break;
    case THTTPBodyFraming::UntilClose:
      phase_ = TPhase::UntilClose;
      break;
  }
}

void THTTPResponseReader::OnChunkSizeLine(const std::string& line) {
  // The size runs up to a chunk extension (";name=value") or a blank.
  std::string digits = TrimText(line.substr(0, line.find_first_of("; \t")));
  if (digits.empty()) return Fail("bad chunk size line " + Quoted(line));
  int64_t size = 0;
  for (char c : digits) {
    int v = HexValue(c);
    if (v < 0) return Fail("bad chunk size line " + Quoted(line));
    // Checked before shifting: the largest size that passes, INT64_MAX >> 4, times 16 plus 15 is
    // exactly INT64_MAX.
    if (size > (INT64_MAX >> 4)) return Fail("chunk size " + Quoted(digits) + " does not fit");
    size = size * 16 + v;
  }
  // A zero-size chunk ends the data; trailer lines and an empty line follow.
  if (size == 0) {
    phase_ = TPhase::Trailers;
    return;
  }
  bodyLeft_ = size;
  phase_ = TPhase::ChunkData;
}

void THTTPResponseReader::OnChunkDataEnd(const std::string& line) {
  // Chunk data must be followed directly by an empty line; anything else means there was more data
  // than the size line gave.
  if (!line.empty()) return Fail("chunk data longer than its size; next line " + Quoted(line));
  phase_ = TPhase::ChunkSize;
}

void THTTPResponseReader::OnTrailerLine(const std::string& line) {
  if (line.empty()) {
    if (!trailerBlock_.empty()) {
      TRefPtr<IHTTPHeaders> headers = response_->GetHeaders();
      // Trailers are added by parsing the existing header text together with them, so a trailer
      // whose name is already a header does not replace it, because the first value wins.
      headers->SetText(headers->GetText() + trailerBlock_);
    }
    phase_ = TPhase::Done;
    return;
  }
  if (!CountHeaderLine()) return;
  trailerBlock_ += line;
  trailerBlock_ += "\r\n";
}

size_t THTTPResponseReader::StoreBody(const char* data, size_t length) {
  if (length == 0) return 0;
  // Fails before writing, so the body never holds more than maxBody_ bytes; a negative limit means
  // there is none.
  if (maxBody_ >= 0 && bodyReceived_ + static_cast<int64_t>(length) > maxBody_) {
    Fail(Format("body larger than the limit of %lld bytes", static_cast<long long>(maxBody_)));
    return 0;
  }
  body_->Write(data, static_cast<int64_t>(length));
  bodyReceived_ += static_cast<int64_t>(length);
  if (progress_) progress_(bodyReceived_, bodyExpected_);
  return length;
}

void THTTPResponseReader::Fail(const std::string& text) {
  phase_ = TPhase::Failed;
  errorText_ = "HTTP response: " + text;
}
