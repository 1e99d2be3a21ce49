// The HTTP/1.x protocol over a TCP stream: THTTPProtocol writes a request (head and body) and reads the response with
// its body (THTTPResponseReader) over an ITCPStream. It neither connects nor
// closes; THTTPClient does that around it.
#pragma once

#include <string>

#include "HTTPMessage.h"
#include "HTTPResponseReader.h"
#include "Interface.h"
#include "TCPProtocol.h"
#include "TCPStream.h"

class IHTTPProtocol : public ITCPProtocol {
 public:
  static constexpr TGuid IID = MakeGuid("{A2E69D04-71BC-4F3E-8B5A-0D94C6F1E27B}");
  // Sends the request and reads the whole response; blocks on the socket
  // (each read and write up to the socket's time-out). True when a complete
  // response came back, whatever its status; a status outside 2xx then
  // becomes the last error text. False on any failure to send or to read,
  // with `response` null and the reason in GetLastErrorText.
  virtual bool SendRequest(IHTTPRequest* request, TRefPtr<IHTTPResponse>& response) = 0;
  // The status line of the last complete response.
  virtual std::string GetLastStatusLine() = 0;
  // Told about body bytes as they arrive (null: nobody).
  virtual void SetProgress(THTTPResponseReader::TProgress progress) = 0;
  // Responses whose body would pass `bytes` fail before the body is kept
  // (THTTPResponseReader::SetMaxBodySize); negative: no limit, the default.
  virtual void SetMaxBodySize(int64_t bytes) = 0;
};

// The request head as it goes on the wire: request line ("POST /path
// HTTP/1.0"), the header lines in list order with names and values trimmed,
// an empty line. A request without Content-Length gets "Content-Length: 0".
// False, with `error` set, for an unknown method or a target, version or
// header that would break the head (blanks or control characters in the
// target, line breaks in names or values).
bool BuildRequestHead(IHTTPRequest* request, std::string& head, std::string& error);

class THTTPProtocol : public TTCPProtocol<IHTTPProtocol> {
 public:
  explicit THTTPProtocol(const TRefPtr<ITCPStream>& stream) : TTCPProtocol(stream) {}

  bool SendRequest(IHTTPRequest* request, TRefPtr<IHTTPResponse>& response) override;
  std::string GetLastStatusLine() override { return lastStatusLine_; }
  void SetProgress(THTTPResponseReader::TProgress progress) override { progress_ = std::move(progress); }
  void SetMaxBodySize(int64_t bytes) override { maxBody_ = bytes; }

 private:
  bool WriteRequest(IHTTPRequest* request);
  bool ReadResponse(int method, TRefPtr<IHTTPResponse>& response);
  // Records the error, logs it with the request line, returns false.
  bool Fail(const std::string& text);

  std::string requestLine_;
  std::string lastStatusLine_;
  THTTPResponseReader::TProgress progress_;
  int64_t maxBody_ = -1;
};

TRefPtr<IHTTPProtocol> CreateHTTPProtocol(const TRefPtr<ITCPStream>& stream);
