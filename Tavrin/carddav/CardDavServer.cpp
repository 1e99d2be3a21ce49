#include "CardDavServer.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "CardDavHandler.h"
#include "ContactBooks.h"
#include "ContactMgr.h"
#include "DavServer.h"
#include "LogFile.h"

namespace {

// Passwords are compared as SHA-256 digests in constant time, so neither
// their content nor their length shows in the time a refusal takes.
bool SamePassword(const std::string& given, const std::string& stored) {
  unsigned char a[EVP_MAX_MD_SIZE], b[EVP_MAX_MD_SIZE];
  unsigned int la = 0, lb = 0;
  if (!EVP_Digest(given.data(), given.size(), a, &la, EVP_sha256(), nullptr) ||
      !EVP_Digest(stored.data(), stored.size(), b, &lb, EVP_sha256(), nullptr) || la != lb)
    return false;
  return CRYPTO_memcmp(a, b, la) == 0;
}

}  // namespace

std::string CardDavUrl(int port) { return "http://127.0.0.1:" + std::to_string(port) + "/"; }

TCardDavServer::TCardDavServer(TContactMgr& tree, TAccountPasswordLookup lookup,
                               std::function<std::string(TBook)> bookName)
    : tree_(tree), lookup_(std::move(lookup)) {
  log_ = MakeRef<TCardChangeLog>(tree_);
  tree_.AddObserver(log_);
  tree_.SetCompanion(log_.get());
  books_ = MakeContactTreeBooks(tree_, *log_);
  handler_ = std::make_unique<TCardDavHandler>(*books_, std::move(bookName));
  server_ = std::make_unique<TDavServer>(*handler_, [this](const std::string& user, const std::string& password,
                                                           std::string& account) {
    return CheckLogIn(user, password, account);
  });
}

TCardDavServer::~TCardDavServer() {
  Stop();
  // The log stays an observer of the tree (it only ever reads and records),
  // but the tree must no longer save it through this object's pointer.
  tree_.SetCompanion(nullptr);
}

bool TCardDavServer::Start(uint16_t port, std::string& error) {
  TDavServerOptions options;
  options.port = port;
  if (!server_->Start(options, error)) {
    LogError("CardDAV server: " + error);
    return false;
  }
  LogInfo("CardDAV server listens on " + Url());
  return true;
}

void TCardDavServer::Stop() {
  if (!server_ || !server_->IsRunning()) return;
  server_->Stop();
  LogInfo("CardDAV server stopped");
}

bool TCardDavServer::IsRunning() const { return server_ && server_->IsRunning(); }

uint16_t TCardDavServer::Port() const { return server_ ? server_->Port() : 0; }

std::string TCardDavServer::Url() const { return CardDavUrl(Port()); }

bool TCardDavServer::CheckLogIn(const std::string& user, const std::string& password, std::string& account) {
  std::optional<std::string> stored = lookup_ ? lookup_(user, account) : std::nullopt;
  // An unknown name takes as long as a wrong password.
  bool same = SamePassword(password, stored ? *stored : std::string("\x01unknown account"));
  return stored && !stored->empty() && same;
}
