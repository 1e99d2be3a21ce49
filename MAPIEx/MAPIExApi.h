// The MAPI wrapper libraries the MAPI host loads, not the host's client of a
// like name (MapiHost/MAPIEx.h).
//
// The C interface of the wrapper libraries ("MAPIEx32", "MAPIEx64"):
// the exports the MAPI host binds by name, and the account record they
// exchange. Texts going in are NUL-terminated UTF-16; texts coming out
// (entry ids) are narrow UTF-8 strings the caller gives back through
// FreeString. BOOL results are nonzero for success.
#pragma once

#include <cstdint>

extern "C" {

using MAPIEX_BOOL = int32_t;

// One mail account of the profile. The text fields are owned by the array
// they arrive in (FreeOlAccountData) or by the caller (SetOlAccounts).
struct TOlAccountRecord {
  int32_t lAccountID;
  int32_t lIsExchange;
  char16_t* szAccountStamp;
  char16_t* szUserDisplayName;
  char16_t* szAccountName;
  char16_t* szEmailID;
  char16_t* szSendStamp;
  char16_t* szAccountType;
  char16_t* szIncomingServer;
  char16_t* szOutgoingServer;
  char16_t* szIncomingLoginName;
  char16_t* szOutgoingLoginName;
  char16_t* szDeliveryStore;
  char16_t* szServiceUID;
  char16_t* szUserDN;
  int32_t lOutgoingServerAuthenticationType;
  int32_t lIncomingPort;
  int32_t lOutgoingPort;
  int32_t lIncomingSSL;
  int32_t lOutgoingSSL;
  int32_t lIncomingSPA;
  int32_t lOutgoingSPA;
  int32_t lIncomingUseAuthentication;
  int32_t lOutgoingUseAuthentication;
  int32_t lTimeOut;
};

using TInitMAPI = MAPIEX_BOOL (*)();
using TUninitMAPI = MAPIEX_BOOL (*)();
using TGetOlAccounts = MAPIEX_BOOL (*)(const char16_t* profile, int32_t* count, TOlAccountRecord** records);
using TGetOlAccountsEx = MAPIEX_BOOL (*)(const char16_t* profile, void* session, int32_t* count,
                                         TOlAccountRecord** records);
using TSetOlAccounts = MAPIEX_BOOL (*)(const char16_t* profile, int32_t* count, TOlAccountRecord** records);
using TFreeOlAccountData = void (*)(int32_t* count, TOlAccountRecord** records);
using TMAPIExInit = MAPIEX_BOOL (*)(const char16_t* account, int32_t* cookie);
using TMAPIExUnInit = MAPIEX_BOOL (*)(int32_t cookie);
using TCreateFolder = MAPIEX_BOOL (*)(int32_t cookie, const char16_t* parent, const char16_t* name, char** entryId);
using TRenameFolder = MAPIEX_BOOL (*)(int32_t cookie, const char16_t* entryId, const char16_t* newName);
using TDeleteFolder = MAPIEX_BOOL (*)(int32_t cookie, const char16_t* entryId);
using TGetFolderEntryID = MAPIEX_BOOL (*)(int32_t cookie, const char16_t* name, char** entryId);
using TCreateContact = MAPIEX_BOOL (*)(int32_t cookie, const char16_t* folder, const char16_t* contactText,
                                       char** entryId);
using TModifyContact = MAPIEX_BOOL (*)(int32_t cookie, const char16_t* entryId, const char16_t* contactText);
using TDeleteContact = MAPIEX_BOOL (*)(int32_t cookie, const char16_t* entryId);
using TMoveContactToFolder = MAPIEX_BOOL (*)(int32_t cookie, const char16_t* folder, const char16_t* contact);
using TIsContactInFolder = MAPIEX_BOOL (*)(int32_t cookie, const char16_t* folder, const char16_t* contact);
using TShowAsOutlookAB = MAPIEX_BOOL (*)(const char16_t* folder, int32_t show, int32_t reserved);
using TFreeString = void (*)(char* text);
using TWriteLogInfo = void (*)(const char16_t* text);

}  // extern "C"

static_assert(sizeof(void*) != 8 || sizeof(TOlAccountRecord) == 152, "account record layout");
static_assert(sizeof(void*) != 4 || sizeof(TOlAccountRecord) == 100, "account record layout");
