// Where account passwords go when the desktop has a keyring: the settings
// store hands them to an IAccountSecrets (the Secret Service, set by the
// tray program) and keeps only a mark in "Tavrin.ini"; without one, or when
// no keyring answers, the scrambled value in the file stays the store.
#pragma once

#include <string>

class IAccountSecrets {
 public:
  virtual ~IAccountSecrets() = default;
  // Each call blocks until the keyring answered. False: no keyring answered
  // (none running, locked and not unlocked, refused); nothing changed.
  virtual bool StorePassword(const std::string& account, const std::string& password) = 0;
  // `found` tells whether the keyring holds a password for the account.
  virtual bool LookupPassword(const std::string& account, std::string& password, bool& found) = 0;
  virtual bool ClearPassword(const std::string& account) = 0;
};
