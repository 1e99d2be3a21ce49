// The tray program's read-only CardDAV server of the synced books, on
// loopback: what the main window creates and starts. It owns the change log
// (kept with the contact tree), the read interface over the tree, the
// CardDAV handler and the HTTP server, and checks log-ins against the
// accounts the program knows.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "CardChangeLog.h"
#include "CardModel.h"
#include "Interface.h"

class TContactMgr;
class IContactBooks;
class TCardDavHandler;
class TDavServer;

// The stored password of the account a log-in names, none when the program
// knows no such account or no password for it; `account` is set to the
// account's own spelling of its name.
using TAccountPasswordLookup = std::function<std::optional<std::string>(const std::string& user, std::string& account)>;

class TCardDavServer {
 public:
  // Joins the tree as observer and companion: create it before the tree
  // loads its file. `tree` must outlive the server.
  TCardDavServer(TContactMgr& tree, TAccountPasswordLookup lookup, std::function<std::string(TBook)> bookName);
  ~TCardDavServer();
  TCardDavServer(const TCardDavServer&) = delete;
  TCardDavServer& operator=(const TCardDavServer&) = delete;

  // Listens on 127.0.0.1:port (0: any free port); false with a reason.
  bool Start(uint16_t port, std::string& error);
  void Stop();
  bool IsRunning() const;
  uint16_t Port() const;
  // "http://127.0.0.1:<port>/", where discovery starts.
  std::string Url() const;
  TCardChangeLog& ChangeLog() { return *log_; }

 private:
  bool CheckLogIn(const std::string& user, const std::string& password, std::string& account);

  TContactMgr& tree_;
  TAccountPasswordLookup lookup_;
  TRefPtr<TCardChangeLog> log_;  // the tree holds it too, as observer
  std::unique_ptr<IContactBooks> books_;
  std::unique_ptr<TCardDavHandler> handler_;
  std::unique_ptr<TDavServer> server_;
};

// The address users add to their mail program for `port`.
std::string CardDavUrl(int port);
