// dovecot's submission server as a real SMTP upstream for the ESMTP bridge:
// it offers STARTTLS, CHUNKING and BURL besides AUTH with mechanisms of
// several rounds (DIGEST-MD5, SCRAM), and relays accepted mail to a relay
// server the test runs. Its master runs as a child of the test, with every
// file in the test's scratch folder; passwords and users are static, so no
// process of dovecot's own users needs to reach that folder.
#pragma once

#include <sys/types.h>

#include <string>

class TSubmissionPeer {
 public:
  ~TSubmissionPeer();
  // Accepts any user name with `password` on a free loopback port and
  // relays to 127.0.0.1:relayPort (plain SMTP).
  bool Start(const std::string& dir, const std::string& password, int relayPort);
  void Stop();
  int Port() const { return port_; }

 private:
  int port_ = 0;
  pid_t pid_ = -1;
};
