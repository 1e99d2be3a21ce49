// The simulator's accelerating SMTP server: EHLO (advertising MAILCOMPRESS),
// AUTH LOGIN/PLAIN/CRAM-MD5, MAIL, RCPT, DATA and the private DATAEX (the
// message as one zlib stream, then the transfer's id), RSET, NOOP, QUIT.
// Every received message is stored as one file under the mail folder.
#pragma once

#include <atomic>
#include <string>

#include "SimMailServer.h"
#include "SimMailbox.h"

namespace sim {

class TSmtpServer {
 public:
  TSmtpServer(TSimMailboxes& accounts, TMailSwitches switches, std::string mailDir);
  bool Start(const std::string& address, int port, const std::string& certFile = "",
             const std::string& keyFile = "") {
    return server_.Start(address, port, certFile, keyFile);
  }
  int Port() const { return server_.Port(); }
  void Stop() { server_.Stop(); }

  void Session(TMailConnection& connection);

 private:
  bool Authenticate(TMailConnection& c, const std::string& arg, bool& ok);
  // Reads a DATAEX transfer: the zlib stream, then `id`. The message without
  // its closing "." line, or false.
  bool ReadCompressed(TMailConnection& c, const std::string& id, std::string& message);
  bool Store(const std::string& message);

  TSimMailboxes& accounts_;
  TMailSwitches switches_;
  std::string mailDir_;
  std::atomic<int> sequence_{0};
  TMailServer server_;
};

}  // namespace sim
