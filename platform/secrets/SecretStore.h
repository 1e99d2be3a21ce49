// Account passwords in the desktop's keyring through the Secret Service
// (libsecret): one item per account, with the attribute "account" under the
// schema "org.tavrin.AccountPassword", in the default collection (the
// user's login keyring). Every call blocks on D-Bus; a desktop without a
// Secret Service answers false at once.
#pragma once

#include <string>

#include "AccountSecrets.h"

class TSecretStore : public IAccountSecrets {
 public:
  TSecretStore() = default;
  TSecretStore(const TSecretStore&) = delete;
  TSecretStore& operator=(const TSecretStore&) = delete;

  // Whether a Secret Service answers on the session bus now (a lookup that
  // completes, found or not).
  bool IsAvailable();
  bool StorePassword(const std::string& account, const std::string& password) override;
  bool LookupPassword(const std::string& account, std::string& password, bool& found) override;
  bool ClearPassword(const std::string& account) override;
};
