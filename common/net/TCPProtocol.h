// The base of protocols that run over a TCP stream (HTTP here; the same
// shape fits any line protocol): the stream, a label that leads the
// protocol's log lines, free notes, and the last error text.
#pragma once

#include <string>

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
