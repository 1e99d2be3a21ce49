// Reads one HTTP/1.x response from bytes as they arrive: status line,
// header lines, then the body framed by Content-Length, chunked transfer
// coding or the end of the connection. It takes any split of the input
// (down to one byte at a time), never reads past the end of the response,
// and bounds what a peer can make it hold: lines of at most
// kMaxHTTPLineLength bytes, a head (status lines, header and trailer lines
// with their line ends, interim answers included) of at most
// kMaxHTTPHeadBytes, at most kMaxHTTPHeaderLines header and trailer lines,
// chunk sizes that fit in 63 bits, and, when the caller sets one, a body
// size limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "HTTPMessage.h"

constexpr size_t kMaxHTTPLineLength = 1024 * 1024;
constexpr size_t kMaxHTTPHeadBytes = 256 * 1024;
constexpr int kMaxHTTPHeaderLines = 1000;

// Body framing chosen from the request method, the status code and the headers.
enum class THTTPBodyFraming { None, Length, Chunked, UntilClose };
THTTPBodyFraming ChooseBodyFraming(int requestMethod, int statusCode, IHTTPHeaders* headers);

class THTTPResponseReader {
 public:
  // Called after body bytes were stored: bytes so far, bytes expected (-1 when unknown).
  using TProgress = std::function<void(int64_t received, int64_t expected)>;

  explicit THTTPResponseReader(int requestMethod);
  THTTPResponseReader(const THTTPResponseReader&) = delete;
  THTTPResponseReader& operator=(const THTTPResponseReader&) = delete;

  // Takes bytes of the response and returns how many of them it used. Once
  // the response is complete (or failed) it uses no more; the rest belongs
  // to whoever reads the connection next.
  size_t Feed(const char* data, size_t length);
  // The peer closed the connection: completes a body read until the close,
  // fails a response that is not complete otherwise.
  void FeedEnd();

  bool IsDone() const { return phase_ == TPhase::Done; }
  bool IsFailed() const { return phase_ == TPhase::Failed; }
  // Says which step failed and why; empty unless IsFailed.
  const std::string& GetErrorText() const { return errorText_; }
  // The response as read so far (status line, headers, body); null before
  // the status line is complete.
  TRefPtr<IHTTPResponse> GetResponse() const { return response_; }
  void SetProgress(TProgress progress) { progress_ = std::move(progress); }
  // Fails the response as soon as its body would pass `bytes` (announced or
  // received); negative: no limit (the default).
  void SetMaxBodySize(int64_t bytes) { maxBody_ = bytes; }

 private:
  enum class TPhase { StatusLine, Headers, ChunkSize, ChunkData, ChunkDataEnd, Trailers, FixedBody, UntilClose, Done, Failed };

  // Collects a line; true when `line` holds a whole one (without CR LF).
  bool TakeLine(const char*& data, size_t& length, std::string& line, const char* what);
  void OnStatusLine(const std::string& line);
  void OnHeaderLine(const std::string& line);
  void OnHeadersComplete();
  void OnChunkSizeLine(const std::string& line);
  void OnChunkDataEnd(const std::string& line);
  void OnTrailerLine(const std::string& line);
  size_t StoreBody(const char* data, size_t length);
  bool CountHeaderLine();
  void Fail(const std::string& text);

  int requestMethod_;
  TPhase phase_ = TPhase::StatusLine;
  std::string partialLine_;
  std::string headerBlock_;
  std::string trailerBlock_;
  int headerLines_ = 0;
  size_t headBytes_ = 0;  // of the head's whole lines so far
  int64_t bodyLeft_ = 0;       // bytes left of a fixed body or of the current chunk
  int64_t bodyExpected_ = -1;  // for progress reports
  int64_t bodyReceived_ = 0;
  int64_t maxBody_ = -1;
  TRefPtr<IHTTPResponse> response_;
  TRefPtr<IStream2> body_;
  std::string errorText_;
  TProgress progress_;
};
