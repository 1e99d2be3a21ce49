/*
 * Builds the two message objects: a new request already holds its default headers, and a response
 * fills its code and reason from the status line each time that line is set, through
 * ParseStatusLine.
 */
#include "HTTPMessage.h"

const char* const kHTTPUserAgent = "Olvin-ZentraProxy";

THTTPRequest::THTTPRequest() : headers_(CreateHTTPHeaders()) {
  headers_->SetAccept("*/*");
  headers_->SetUserAgent(kHTTPUserAgent);
  headers_->SetProxyConnection("Keep-Alive");
  // Puts "Content-Length: 0" in the list, so a request without a body announces none.
  headers_->SetContentLength(0);
}

THTTPResponse::THTTPResponse() : headers_(CreateHTTPHeaders()) {}

void THTTPResponse::SetStatusLine(const std::string& line) {
  statusLine_ = line;
  ParseStatusLine(TrimText(line), statusCode_, reason_);
}

void ParseStatusLine(const std::string& line, int& code, std::string& reason) {
  // These are reset first, so every early return leaves code 0 and an empty reason.
  code = 0;
  reason.clear();
  size_t firstSpace = line.find(' ');
  if (firstSpace == std::string::npos) return;
  size_t codeStart = firstSpace + 1;
  size_t secondSpace = line.find(' ', codeStart);
  // "HTTP/1.1 204" without a reason phrase is a complete status line too.
  std::string digits = line.substr(codeStart, secondSpace == std::string::npos ? std::string::npos : secondSpace - codeStart);
  if (digits.size() != 3) return;
  for (char c : digits)
    if (c < '0' || c > '9') return;
  code = std::stoi(digits);
  if (secondSpace != std::string::npos) reason = line.substr(secondSpace + 1);
}

TRefPtr<IHTTPRequest> CreateHTTPRequest() { return TRefPtr<IHTTPRequest>(new THTTPRequest()); }
TRefPtr<IHTTPResponse> CreateHTTPResponse() { return TRefPtr<IHTTPResponse>(new THTTPResponse()); }
