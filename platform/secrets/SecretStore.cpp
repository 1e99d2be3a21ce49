// Account passwords in the Secret Service.
#include "SecretStore.h"

#include <libsecret/secret.h>

#include "LogFile.h"

namespace {

// Built once as a function-local static so the pointer handed to every libsecret call stays valid;
// the attribute list ends with a null-named entry that marks its end.
const SecretSchema* AccountSchema() {
  static const SecretSchema schema = {
      "org.tavrin.AccountPassword",
      SECRET_SCHEMA_NONE,
      {{"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// Logs and frees `error`; true when there was none.
bool Succeeded(GError* error, const char* what, const std::string& account) {
  // Takes ownership of `error`: every caller passes its GError here, so each failure is logged and
  // freed exactly once.
  if (!error) return true;
  // The account is named, never the password.
  LogWarn(std::string("Secret Service: ") + what + " for " + account + " failed: " + error->message);
  g_error_free(error);
  return false;
}

}  // namespace

bool TSecretStore::IsAvailable() {
  std::string password;
  bool found = false;
  // Only whether the lookup finished without an error counts; the empty account and whether
  // anything was found are ignored.
  return LookupPassword("", password, found);
}

bool TSecretStore::StorePassword(const std::string& account, const std::string& password) {
  GError* error = nullptr;
  std::string label = "Tavrin: " + account;
  // The attribute list after the error pointer is name/value pairs ending in nullptr; the label is
  // the account with a fixed prefix.
  gboolean stored = secret_password_store_sync(AccountSchema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                               password.c_str(), nullptr, &error, "account", account.c_str(), nullptr);
  // Succeeded runs first so the error is freed even when `stored` is false; true needs both no
  // error and a stored item.
  return Succeeded(error, "storing the password", account) && stored;
}

bool TSecretStore::LookupPassword(const std::string& account, std::string& password, bool& found) {
  GError* error = nullptr;
  gchar* secret =
      secret_password_lookup_sync(AccountSchema(), nullptr, &error, "account", account.c_str(), nullptr);
  // On an error, `password` and `found` keep whatever the caller passed in.
  if (!Succeeded(error, "looking up the password", account)) return false;
  found = secret != nullptr;
  password = secret ? secret : "";
  // The returned secret is owned by the caller and goes back through libsecret's own free call
  // once copied.
  if (secret) secret_password_free(secret);
  return true;
}

bool TSecretStore::ClearPassword(const std::string& account) {
  GError* error = nullptr;
  secret_password_clear_sync(AccountSchema(), nullptr, &error, "account", account.c_str(), nullptr);
  // Whether an item was actually removed is not checked, so clearing an absent account still
  // answers true.
  return Succeeded(error, "removing the password", account);
}
