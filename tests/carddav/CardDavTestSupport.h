// A contact tree with two accounts served by a real CardDAV server on a free
// loopback port, and a small HTTP client to talk to it.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "CardDavServer.h"
#include "ContactMgr.h"
#include "support/TestSupport.h"

struct THttpAnswer {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;                            // de-chunked
  std::string Header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

// One request on a fresh connection; `extraHeaders` as "Name: value\r\n" lines.
THttpAnswer HttpRequest(uint16_t port, const std::string& method, const std::string& path,
                        const std::string& extraHeaders = "", const std::string& body = "");
std::string BasicAuth(const std::string& user, const std::string& password);

// Accounts of the fixture and their passwords.
constexpr const char* kAlice = "alice@zentra.example";
constexpr const char* kAlicePassword = "wonder land";
constexpr const char* kBob = "bob@zentra.example";
constexpr const char* kBobPassword = "builder";

// The company book of alice: departments Sales (PTY_100, top) with a sub
// department Export (PTY_110), and Support (PTY_200); colleagues 1:1 (in
// Sales), 1:2 (in Export and Support: one card), 1:3 "Zoë Ærø" (Support).
// Her personal book: 2:1 and 2:2. Bob's personal book: 3:1.
void FillFixtureTree(TContactMgr& tree);

class TCardDavFixture {
 public:
  // `file` empty: contacts.xml of the test's data folder.
  explicit TCardDavFixture(const std::string& file = "");
  ~TCardDavFixture();

  TContactMgr& Tree() { return *tree_; }
  TCardDavServer& Server() { return *server_; }
  uint16_t Port() const { return server_->Port(); }
  // A request logged in as alice (or as `user` with `password`).
  THttpAnswer As(const std::string& user, const std::string& password, const std::string& method,
                 const std::string& path, const std::string& body = "", const std::string& headers = "");
  THttpAnswer Alice(const std::string& method, const std::string& path, const std::string& body = "",
                    const std::string& headers = "") {
    return As(kAlice, kAlicePassword, method, path, body, headers);
  }
  // Simulates a restart: the server and tree go, a new tree loads the file.
  void Restart();

 private:
  void Build(bool load);
  std::string file_;
  std::unique_ptr<TContactMgr> tree_;
  std::unique_ptr<TCardDavServer> server_;
};

// Count of occurrences of `needle` in `text`.
int CountOf(const std::string& text, const std::string& needle);
// The text of the first <...:sync-token> element of a multistatus, or "".
std::string SyncTokenOf(const std::string& multistatus);
