// The two HTTP messages: a request (method, target, version, headers, body)
// and a response (status line with its parsed code and reason, headers, body,
// and the method of the request it answers).
#pragma once

#include <string>

#include "HTTPHeaders.h"
#include "Interface.h"
#include "StreamBuffer.h"

// The User-Agent every new request carries.
extern const char* const kHTTPUserAgent;  // "Olvin-ZentraProxy"

class IHTTPRequest : public IInterface {
 public:
  static constexpr TGuid IID = MakeGuid("{4C2D8E61-0A9B-4F37-B6E2-93D5C1A7E508}");
  // The body stream (null when there is none).
  virtual TRefPtr<IStream2> GetBody() = 0;
  virtual TRefPtr<IHTTPHeaders> GetHeaders() = 0;
  // A THTTPMethod index.
  virtual int GetMethod() = 0;
  virtual std::string GetVersion() = 0;
  virtual std::string GetURI() = 0;
  virtual void SetURI(const std::string& uri) = 0;
  // "1.0", "1.1" or "HTTP/1.1".
  virtual void SetVersion(const std::string& version) = 0;
  virtual void SetBody(const TRefPtr<IStream2>& body) = 0;
  virtual void SetMethod(int method) = 0;
};

class IHTTPResponse : public IInterface {
 public:
  static constexpr TGuid IID = MakeGuid("{9A71E0B3-5D24-4C8F-8E16-2F4B7C90D3A5}");
  virtual TRefPtr<IStream2> GetBody() = 0;
  virtual TRefPtr<IHTTPHeaders> GetHeaders() = 0;
  virtual std::string GetReasonPhrase() = 0;
  // 0 when the status line held no number.
  virtual int GetStatusCode() = 0;
  virtual std::string GetStatusLine() = 0;
  virtual int GetRequestMethod() = 0;
  virtual void SetBody(const TRefPtr<IStream2>& body) = 0;
  // Stores the line and parses code and reason from it.
  virtual void SetStatusLine(const std::string& line) = 0;
  virtual void SetRequestMethod(int method) = 0;
};

// A new request: GET, version "1.0", target empty, no body, and the headers
// Accept, User-Agent, Proxy-Connection, Content-Length: 0. No Accept-Encoding:
// bodies are handed on as received, so a compressed one would reach callers
// undecoded.
class THTTPRequest : public TInterfaced<IHTTPRequest> {
 public:
  THTTPRequest();
  TRefPtr<IStream2> GetBody() override { return body_; }
  TRefPtr<IHTTPHeaders> GetHeaders() override { return headers_; }
  int GetMethod() override { return method_; }
  std::string GetVersion() override { return version_; }
  std::string GetURI() override { return uri_; }
  void SetURI(const std::string& uri) override { uri_ = uri; }
  void SetVersion(const std::string& version) override { version_ = version; }
  void SetBody(const TRefPtr<IStream2>& body) override { body_ = body; }
  void SetMethod(int method) override { method_ = method; }

 private:
  int method_ = hmGet;
  std::string uri_;
  std::string version_ = "1.0";
  TRefPtr<IHTTPHeaders> headers_;
  TRefPtr<IStream2> body_;
};

class THTTPResponse : public TInterfaced<IHTTPResponse> {
 public:
  THTTPResponse();
  TRefPtr<IStream2> GetBody() override { return body_; }
  TRefPtr<IHTTPHeaders> GetHeaders() override { return headers_; }
  std::string GetReasonPhrase() override { return reason_; }
  int GetStatusCode() override { return statusCode_; }
  std::string GetStatusLine() override { return statusLine_; }
  int GetRequestMethod() override { return requestMethod_; }
  void SetBody(const TRefPtr<IStream2>& body) override { body_ = body; }
  void SetStatusLine(const std::string& line) override;
  void SetRequestMethod(int method) override { requestMethod_ = method; }

 private:
  std::string statusLine_;
  int statusCode_ = 0;
  std::string reason_;
  int requestMethod_ = hmGet;
  TRefPtr<IHTTPHeaders> headers_;
  TRefPtr<IStream2> body_;
};

TRefPtr<IHTTPRequest> CreateHTTPRequest();
TRefPtr<IHTTPResponse> CreateHTTPResponse();

// Parses "HTTP/1.1 200 OK": the code is the number after the first space
// (0 when that is not a three-digit number), the reason everything after the
// space that follows it.
void ParseStatusLine(const std::string& line, int& code, std::string& reason);

inline bool IsInformational(int code) { return code >= 100 && code <= 199; }
inline bool IsSuccess(int code) { return code >= 200 && code <= 299; }
