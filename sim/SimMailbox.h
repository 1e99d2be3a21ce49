// The simulator's POP3 mailboxes (from its data model) with each message's
// compressed form kept ready, the switches of the private mail extensions,
// and the zlib helpers both mail servers use.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "SimAddressBook.h"

namespace sim {

// Each private extension can be switched off to play an ordinary server.
struct TMailSwitches {
  bool zkretr = true;        // ZKXRETR probe answered "+OK", ZKRETR served
  bool zklist = true;        // ZKLIST / ZKUIDL served
  bool mailcompress = true;  // EHLO advertises MAILCOMPRESS, DATAEX served
};

// zlib format at the given level.
std::string ZlibCompress(const std::string& data, int level = 9);
// Whole-buffer inflate of zlib data; false when it is not one whole stream.
bool ZlibDecompress(const std::string& data, std::string& out);

// The text dot-stuffed for a POP3 multi-line answer, with the closing line.
std::string DotStuffed(const std::string& text);

struct TPop3Message {
  std::string uid;
  std::string raw;         // CRLF line ends, ends with CR LF
  std::string compressed;  // zlib of raw without its final CR LF (the bridge adds ".")
  std::string stuffed;     // RETR's answer after its status line: DotStuffed(raw)
};
using TPop3MessagePtr = std::shared_ptr<const TPop3Message>;

class TSimMailboxes {
 public:
  // Takes every account's address, password and mailbox.
  void Load(const TSimData& data);
  bool CheckPassword(const std::string& user, const std::string& password) const;
  std::string Password(const std::string& user, bool& found) const;
  // The account's messages as they are now.
  std::vector<TPop3MessagePtr> Snapshot(const std::string& user) const;
  // Removes the messages with these ids (a POP3 session's deletions).
  void Remove(const std::string& user, const std::vector<std::string>& uids);
  // Adds a message to an account (delivery of received mail in tests).
  void Append(const std::string& user, const std::string& raw);

 private:
  struct TBox {
    std::string user, password;
    std::vector<TPop3MessagePtr> messages;
  };
  TPop3MessagePtr MakeMessage(const std::string& raw);
  mutable std::mutex lock_;
  std::vector<TBox> boxes_;
  int nextUid_ = 1;
};

}  // namespace sim
