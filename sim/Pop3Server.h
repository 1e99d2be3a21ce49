// The simulator's accelerating POP3 server: standard POP3 (USER/PASS, STAT,
// LIST, UIDL, RETR, TOP, DELE, RSET, NOOP, QUIT) plus the service's private
// extensions: the ZKXRETR probe, ZKRETR (a message zlib-compressed: "+OK <n>"
// then n bytes) and ZKLIST/ZKUIDL (only the messages after a given id, under
// their real numbers).
#pragma once

#include "SimMailServer.h"
#include "SimMailbox.h"

namespace sim {

class TPop3Server {
 public:
  TPop3Server(TSimMailboxes& mailboxes, TMailSwitches switches);
  bool Start(const std::string& address, int port, const std::string& certFile = "",
             const std::string& keyFile = "") {
    return server_.Start(address, port, certFile, keyFile);
  }
  int Port() const { return server_.Port(); }
  void Stop() { server_.Stop(); }

  // One session on a connection (public so tests can drive it directly).
  void Session(TMailConnection& connection);

 private:
  TSimMailboxes& mailboxes_;
  TMailSwitches switches_;
  TMailServer server_;
};

}  // namespace sim
