/*
 * Turns a request into bytes on a TCP stream and reads the response back. SendRequest clears the
 * last error and checks the request and the connection. It then calls WriteRequest, which builds
 * the head with BuildRequestHead and sends the body in pieces, and ReadResponse, which feeds
 * received bytes to a THTTPResponseReader until it is done or failed. Every failure passes through
 * Fail, which keeps the text and logs it with the request line that SendRequest stored first.
 */
#include "HTTPProtocol.h"

#include <algorithm>
#include <vector>

#include "LogFile.h"
#include "StringUtils.h"

namespace {
// Bodies go out and come in in pieces of at most this many bytes.
constexpr int kBodyPiece = 65536;

// True for any byte up to 0x20 (space and control characters) or 0x7F; bytes from 0x80 up pass.
bool HasControlOrBlank(const std::string& text) {
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b == 0x7F) return true;
  }
  return false;
}

bool HasLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }
}  // namespace

bool BuildRequestHead(IHTTPRequest* request, std::string& head, std::string& error) {
  head.clear();
  std::string method = HTTPMethodName(request->GetMethod());
  if (method.empty()) return error = Format("HTTP request: unknown method %d", request->GetMethod()), false;

  std::string target = TrimText(request->GetURI());
  if (target.empty()) target = "/";
  // A blank or line break would split the request line and let the target add headers of its own.
  if (HasControlOrBlank(target)) return error = "HTTP request: the target holds a blank or control character", false;

  std::string version = TrimText(request->GetVersion());
  // Adds the prefix when it is missing and then upper-cases, so "1.1" and "http/1.1" both become
  // "HTTP/1.1".
  if (!SameNameIgnoringCase(version.substr(0, std::min<size_t>(5, version.size())), "HTTP/")) version = "HTTP/" + version;
  version = AsciiUpper(version);
  if (HasControlOrBlank(version)) return error = "HTTP request: the version holds a blank or control character", false;

  TRefPtr<IHTTPHeaders> headers = request->GetHeaders();
  // Content-Length reads -1 when absent or invalid; this writes 0 into the request's own headers,
  // which WriteRequest then reads back as the body length.
  if (headers->GetContentLength() == -1) headers->SetContentLength(0);

  head = method + " " + target + " " + version + "\r\n";
  for (int i = 0; i < headers->GetCount(); ++i) {
    std::string name = TrimText(headers->GetName(i));
    if (name.empty()) continue;
    std::string value = TrimText(headers->GetValueAt(i));
    if (HasLineBreak(name) || HasLineBreak(value) || name.find(':') != std::string::npos) {
      head.clear();
      // The name only: the value may be a credential.
      error = "HTTP request: header \"" + (HasLineBreak(name) ? std::string("(bad name)") : name) +
              "\" holds a line break or colon";
      return false;
    }
    head += name + ": " + value + "\r\n";
  }
  head += "\r\n";
  return true;
}

bool THTTPProtocol::Fail(const std::string& text) {
  errorText_ = text;
  LogWarn((label_.empty() ? std::string() : label_ + ": ") + requestLine_ + ": " + text);
  return false;
}

bool THTTPProtocol::SendRequest(IHTTPRequest* request, TRefPtr<IHTTPResponse>& response) {
  errorText_.clear();
  // Cleared before any check, so every false return leaves the response null.
  response.reset();
  requestLine_.clear();
  if (!request) return Fail("HTTP request: no request");
  // Set before the connection check, so that Fail can log which request failed.
  requestLine_ = HTTPMethodName(request->GetMethod()) + " " + TrimText(request->GetURI());
  if (!stream_ || !stream_->GetSocket()) return Fail("HTTP request: no connection");
  if (!WriteRequest(request)) return false;
  if (!ReadResponse(request->GetMethod(), response)) return false;
  lastStatusLine_ = response->GetStatusLine();
  // A complete non-2xx response still returns true; only its status line becomes the error text.
  if (!IsSuccess(response->GetStatusCode())) errorText_ = lastStatusLine_;
  return true;
}

bool THTTPProtocol::WriteRequest(IHTTPRequest* request) {
  std::string head, error;
  if (!BuildRequestHead(request, head, error)) return Fail(error);
  int64_t length = request->GetHeaders()->GetContentLength();
  TRefPtr<IStream2> body = request->GetBody();
  // Announcing a body and sending none would leave the server waiting for it.
  if (length > 0 && !body) return Fail(Format("HTTP request: Content-Length %lld without a body", static_cast<long long>(length)));

  if (stream_->Write(head.data(), static_cast<int>(head.size())) != static_cast<int>(head.size()))
    return Fail("HTTP request: sending the request head failed: " + GetSocketErrorText());
  if (length <= 0) return true;

  // Only the announced length is sent, in pieces: 100000 bytes go as 65536 then 34464, and bytes
  // the body stream holds beyond that are never read.
  std::vector<char> piece(static_cast<size_t>(std::min<int64_t>(length, kBodyPiece)));
  int64_t sent = 0;
  while (sent < length) {
    int want = static_cast<int>(std::min<int64_t>(length - sent, kBodyPiece));
    int64_t got = body->Read(piece.data(), want);
    // A short read means the body ends before the announced length; the head has already gone out
    // by then.
    if (got < want)
      return Fail(Format("HTTP request: the body holds %lld of the %lld bytes announced",
                         static_cast<long long>(sent + std::max<int64_t>(got, 0)), static_cast<long long>(length)));
    if (stream_->Write(piece.data(), want) != want)
      return Fail("HTTP request: sending the body failed: " + GetSocketErrorText());
    sent += want;
  }
  return true;
}

bool THTTPProtocol::ReadResponse(int method, TRefPtr<IHTTPResponse>& response) {
  THTTPResponseReader reader(method);
  if (progress_) reader.SetProgress(progress_);
  reader.SetMaxBodySize(maxBody_);
  std::vector<char> piece(kBodyPiece);
  while (!reader.IsDone() && !reader.IsFailed()) {
    int got = stream_->Read(piece.data(), kBodyPiece);
    if (got < 0) return Fail("HTTP response: receiving failed: " + GetSocketErrorText());
    // Zero bytes means the peer closed; FeedEnd always moves the reader to done or failed, so the
    // loop ends.
    if (got == 0) {
      reader.FeedEnd();
      continue;
    }
    size_t used = reader.Feed(piece.data(), static_cast<size_t>(got));
    // Bytes after the response stay with the stream for the connection's next reader.
    if (used < static_cast<size_t>(got)) stream_->Unread(piece.data() + used, got - static_cast<int>(used));
  }
  if (reader.IsFailed()) return Fail(reader.GetErrorText());
  response = reader.GetResponse();
  return true;
}

TRefPtr<IHTTPProtocol> CreateHTTPProtocol(const TRefPtr<ITCPStream>& stream) {
  return TRefPtr<IHTTPProtocol>(new THTTPProtocol(stream));
}
