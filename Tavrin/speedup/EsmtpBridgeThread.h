// The ESMTP bridge: carries one SMTP session between the mail client and the
// service's accelerating SMTP server. Where the server's EHLO reply offers
// MAILCOMPRESS, the client's message goes upstream zlib-compressed after a
// "DATAEX <id> 1" command instead of DATA.
#pragma once

#include <string>
#include <vector>

#include "BridgeThread.h"

// The id of a compressed transfer: local year, month, day, hour, minute and
// second (decimal, no padding), then the milliseconds since system start.
std::string MakeCompressedMessageId();

class TEsmtpBridgeThread : public TBridgeThread {
 public:
  TEsmtpBridgeThread(TRefPtr<ITCPStream> client, TRefPtr<ITCPStream> server, TStorageManager* store);
  ~TEsmtpBridgeThread() override;
  int GetKind() const override { return 0; }

 protected:
  void Execute() override;
  std::string ClientLineForLog(const std::string& line) override;
  std::string UnreachableReply(const std::string& reason) const override;

 private:
  bool Session();
  // Server lines to the client until the reply's last line; the lines joined
  // with CR LF.
  bool RelayReply(std::string& reply);
  // The server's reply lines, not passed on.
  bool ReadReply(std::vector<std::string>& lines);
  // The EHLO reply: sets the compression flag from what the server offers
  // and passes on only the extensions the bridge carries.
  bool RelayEhloReply();
  // The rounds after the AUTH line while the server asks for more; a
  // refused or cancelled log-in leaves the session open for another try.
  bool RelayAuth(const std::string& argument, const std::string& authReply);
  bool RelayData();
  bool SendCompressed();

  bool compress_ = false;
};
