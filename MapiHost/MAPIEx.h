// The tray program's link to the MAPI host (MapiHost32 or MapiHost64): the
// host object is created from its ProgID and called by member name.
// Not the wrapper library the host loads: that is MAPIEx/ (MAPIExApi.h).
//
// Each piece of work holds a link of its own (one account's apply on a sync
// thread, the account scan on the main thread), so a connect on one thread
// never releases the object another thread is calling. The links share one
// host process (it serves many clients) and the Outlook type, which is
// learned once per process.
//
// A host that dies or hangs fails the call it was given (the layer ends a
// hung host after the call time-out); the link then counts as broken until
// it connects again, which starts a new host process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ComTypes.h"

// One Outlook mail account as the host reports it.
struct TAccountData {
  std::string AccountStamp, UserDisplayName, AccountName, EmailID, SendStamp, AccountType, IncomingServer,
      OutgoingServer, IncomingLoginName, DeliveryStore, ServiceUID, UserDN;
  int32_t AccountID = 0, IsExchange = 0, OutgoingServerAuthenticationType = 0, IncomingPort = 0, OutgoingPort = 0,
          IncomingSSL = 0, OutgoingSSL = 0, IncomingSPA = 0, OutgoingSPA = 0, IncomingUseAuthentication = 0,
          OutgoingUseAuthentication = 0, TimeOut = 0;
};

// Reads an accounts text: the members of the JSON object in order, each
// filled by key ("sz" keys as texts, "l" keys as integers; a value that is
// not a decimal number counts as 0; unknown keys ignored). False when the
// text is not a JSON object.
bool ParseAccountsText(const std::string& text, std::vector<TAccountData>& accounts);

// The ProgIDs of the two builds and the choice between them.
constexpr const char* kMapiHost32ProgId = "RVMapiHost32.ProgID";
constexpr const char* kMapiHost64ProgId = "RVMapiHost64.ProgID";
// The 64-bit host serves Outlook types 2 and 3.
const char* MapiHostProgIdForType(int32_t outlookType);
// The Outlook type learned by a connect (0 = not yet known); for tests.
int32_t GetKnownOutlookType();
void ForgetOutlookType();

class TMapiHostLink {
 public:
  TMapiHostLink() = default;
  ~TMapiHostLink();
  TMapiHostLink(const TMapiHostLink&) = delete;
  TMapiHostLink& operator=(const TMapiHostLink&) = delete;

  // Releases the current object, learns the Outlook type when unknown
  // (from the 32-bit host) and creates the matching host. True when it exists.
  bool ConnectMapiHost();
  void Release();
  bool Connected() const { return host_ != nullptr; }
  // True once a call found the host dead or hung (until the next connect).
  bool HostBroken() const { return broken_; }
  // Host calls made through this link (for the benchmark's figures).
  uint64_t CallCount() const { return calls_; }

  bool MAPI_Initialize();
  bool MAPI_Uninitialize();
  // Connect, InitMAPI, InitAccount; the cookie (0 on any failure).
  int32_t OpenMapiAccount(const std::string& account);
  // UnInitAccount, UninitMAPI, release; failures swallowed.
  void CloseMapiAccount(int32_t cookie);
  bool MAPI_CreateFolder(int32_t cookie, const std::string& parent, const std::string& name, std::string& entryId);
  bool MAPI_DeleteFolder(int32_t cookie, const std::string& entryId);
  bool FindFolder(int32_t cookie, const std::string& name, std::string& entryId);
  bool CreateContact(int32_t cookie, const std::string& folder, const std::string& contactText, std::string& entryId);
  bool ModifyContact(int32_t cookie, const std::string& entryId, const std::string& contactText);
  bool DeleteContact(int32_t cookie, const std::string& entryId);
  bool ShowAsAddressBook(const std::string& folder, bool show);
  // GetAccountsEx with the profile name (or empty) and the caller's session
  // value (0: none, which the tray program always passes).
  bool MAPI_GetAccounts(const std::string& profileName, std::vector<TAccountData>& accounts, int32_t session = 0);

 private:
  // One member call; true only for S_OK (S_FALSE is the host's failure answer).
  bool Call(const char* member, std::vector<TVariant>& args);

  TRefPtr<IDispatch> host_;
  bool broken_ = false;
  uint64_t calls_ = 0;
};
