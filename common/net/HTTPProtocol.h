// Protocols that run over a TCP stream, and the HTTP/1.x one among them:
// THTTPProtocol writes a request (head and body) and reads the response with
// its body (THTTPResponseReader) over an ITCPStream. It neither connects nor
// closes; THTTPClient does that around it.
#pragma once

#include <string>

#include "HTTPMessage.h"
#include "HTTPResponseReader.h"
#include "Interface.h"
#include "TCPStream.h"

class ITCPProtocol : public IInterface {
 public:
  static constexpr TGuid IID = MakeGuid("{5F1C7A93-3E08-4B62-A1D4-C7E25B9F0634}");
  virtual TRefPtr<ITCPStream> GetStream() = 0;
  // A name the owner gives the protocol; it leads the protocol's log lines.
  virtual std::string GetLabel() = 0;
  // Free text the owner may keep with the protocol.
  virtual std::string GetNote() = 0;
  // The protocol's own error text, or when that is empty the socket's.
  virtual std::string GetLastErrorText() = 0;
  // Ignored for a null stream or the current one.
  virtual void SetStream(const TRefPtr<ITCPStream>& stream) = 0;
  virtual void SetLabel(const std::string& label) = 0;
  virtual void SetNote(const std::string& note) = 0;
  virtual void SetContext(const std::string& context) = 0;
  virtual std::string GetContext() = 0;
  // The socket's last error text (empty without a socket).
  virtual std::string GetSocketErrorText() = 0;
};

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
};

// The request head as it goes on the wire: request line ("POST /path
// HTTP/1.0"), the header lines in list order with names and values trimmed,
// an empty line. A request without Content-Length gets "Content-Length: 0".
// False, with `error` set, for an unknown method or a target, version or
// header that would break the head (blanks or control characters in the
// target, line breaks in names or values).
bool BuildRequestHead(IHTTPRequest* request, std::string& head, std::string& error);

// The base of protocols over a TCP stream: stream, label, notes, error text.
template <class Iface>
class TTCPProtocol : public TInterfaced<Iface> {
 public:
  explicit TTCPProtocol(const TRefPtr<ITCPStream>& stream) : stream_(stream) {}

  TRefPtr<ITCPStream> GetStream() override { return stream_; }
  std::string GetLabel() override { return label_; }
  std::string GetNote() override { return note_; }
  std::string GetLastErrorText() override { return errorText_.empty() ? GetSocketErrorText() : errorText_; }
  void SetStream(const TRefPtr<ITCPStream>& stream) override {
    if (stream && stream != stream_) stream_ = stream;
  }
  void SetLabel(const std::string& label) override { label_ = label; }
  void SetNote(const std::string& note) override { note_ = note; }
  void SetContext(const std::string& context) override { context_ = context; }
  std::string GetContext() override { return context_; }
  std::string GetSocketErrorText() override {
    TRefPtr<ISocketHandler> socket = stream_ ? stream_->GetSocket() : nullptr;
    return socket ? socket->GetLastErrorText() : std::string();
  }

 protected:
  void* QueryOtherInterface(const TGuid& iid) override {
    if (iid == ITCPProtocol::IID) return static_cast<ITCPProtocol*>(this);
    return nullptr;
  }

  TRefPtr<ITCPStream> stream_;
  std::string label_;
  std::string note_;
  std::string context_;
  std::string errorText_;
};

class THTTPProtocol : public TTCPProtocol<IHTTPProtocol> {
 public:
  explicit THTTPProtocol(const TRefPtr<ITCPStream>& stream) : TTCPProtocol(stream) {}

  bool SendRequest(IHTTPRequest* request, TRefPtr<IHTTPResponse>& response) override;
  std::string GetLastStatusLine() override { return lastStatusLine_; }
  void SetProgress(THTTPResponseReader::TProgress progress) override { progress_ = std::move(progress); }

 private:
  bool WriteRequest(IHTTPRequest* request);
  bool ReadResponse(int method, TRefPtr<IHTTPResponse>& response);
  // Records the error, logs it with the request line, returns false.
  bool Fail(const std::string& text);

  std::string requestLine_;
  std::string lastStatusLine_;
  THTTPResponseReader::TProgress progress_;
};

TRefPtr<IHTTPProtocol> CreateHTTPProtocol(const TRefPtr<ITCPStream>& stream);
