// The POP3 bridge: carries one POP3 session between the mail client and the
// service's accelerating POP3 server, fetching messages compressed (ZKRETR)
// and listing the mailbox incrementally (ZKLIST/ZKUIDL over the account's
// cached listings) where the server offers these extensions.
#pragma once

#include <string>

#include "BridgeThread.h"

class TZKPop3MailInfoManager;

// POP3 verbs the bridge knows; anything else is answered by the bridge.
enum TPop3Command {
  kPop3User = 0, kPop3Pass, kPop3Stat, kPop3List, kPop3Retr, kPop3Dele,
  kPop3Noop, kPop3Rset, kPop3Quit, kPop3Top, kPop3Uidl, kPop3Unknown
};
// The code of an upper-case verb.
TPop3Command LookupPop3Command(const std::string& verb);

class TPop3BridgeThread : public TBridgeThread {
 public:
  TPop3BridgeThread(TRefPtr<ITCPStream> client, TRefPtr<ITCPStream> server, TStorageManager* store);
  ~TPop3BridgeThread() override;
  int GetKind() const override { return 1; }

 protected:
  void Execute() override;
  std::string ClientLineForLog(const std::string& line) override;
  std::string UnreachableReply(const std::string& reason) const override;

 private:
  // Each returns false when the session must end.
  bool Session();
  bool HandleCommand(TPop3Command command, const std::string& line, const std::string& verb,
                     const std::string& argument, bool& quietNext, bool& done);
  bool CompressedRetrieve(const std::string& verb, const std::string& argument);
  bool RelayMultiLine(const std::string& line);
  bool CachedListing(bool isList, const std::string& verb);
  // Asks the server for the id of the last cached message and empties the
  // caches when it differs; the first check of a session also drops sizes
  // cached past the ids. False when the session must end.
  bool CheckCache();
  void ReleaseManager();

  bool extensionSupported_ = false;
  bool cacheInUse_ = false;
  bool cacheChecked_ = false;
  std::string userName_;
  std::string password_;
  TZKPop3MailInfoManager* manager_ = nullptr;  // borrowed
};
