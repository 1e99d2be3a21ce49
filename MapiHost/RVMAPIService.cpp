/*
 * Implements the host-side service object that the tray program's links call by member name.
 * Invoke hands method calls to Dispatch, which checks argument count and types, runs the member
 * and appends its out-values to the argument vector. Each member calls into the wrapper library
 * through function pointers in api_, which are loaded by dlopen on the first InitMAPI or
 * InitAccount. Until then, or when a symbol is missing, the pointer is null and the member answers
 * S_FALSE. Every member body runs inside Guarded, so an exception becomes S_FALSE plus a line in
 * the wrapper's log, and texts cross to the wrapper as UTF-16.
 */
#include "RVMAPIService.h"

#include <dlfcn.h>

#include "AccountListText.h"
#include "ComServer.h"
#include "OutlookType.h"
#include "StringUtils.h"
#include "TavrinPath.h"

#ifndef MAPIHOST_WIDTH
// The build sets the width; without it the service acts as the 32-bit host, and ThisMapiHost picks
// kMapiHost32.
#define MAPIHOST_WIDTH 32
#endif

namespace {

// Runs `body` as one member: S_OK when it answers true, S_FALSE when false
// or when it throws (then the crash text goes to the wrapper's log).
template <class F>
HRESULT Guarded(CRVMAPIService* self, void (CRVMAPIService::*log)(const char*), const char* member, F&& body) {
  // body returns bool, and only true maps to S_OK, which the link's Call counts as success.
  try {
    return body() ? S_OK : S_FALSE;
  } catch (...) {
    (self->*log)(member);
    return S_FALSE;
  }
}

std::u16string W(const std::string& text) { return Utf8ToUtf16(text); }

}  // namespace

const TMapiHostIdentity& ThisMapiHost() { return MAPIHOST_WIDTH == 64 ? kMapiHost64 : kMapiHost32; }

CRVMAPIService::CRVMAPIService(std::string wrapperPath) : wrapperPath_(std::move(wrapperPath)) {
  // An empty path means the wrapper library named by this host's identity, looked up next to the
  // executable.
  if (wrapperPath_.empty()) wrapperPath_ = GetExeDir() + ThisMapiHost().wrapperLibrary;
}

// The wrapper stays loaded for the life of the process.
CRVMAPIService::~CRVMAPIService() = default;

void CRVMAPIService::LoadWrapper() {
  // Loads at most once: an existing module makes this a no-op. A failed dlopen leaves module_
  // null, so the next InitMAPI or InitAccount tries again.
  if (module_) return;
  // RTLD_NOW resolves all of the wrapper's symbols at load time, and RTLD_LOCAL keeps them out of
  // the global symbol scope.
  void* module = ::dlopen(wrapperPath_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) return;
  module_ = module;
  // Casts each dlsym result to the slot's own function-pointer type. A missing export leaves that
  // slot null, and every member checks for that before calling.
  auto bind = [&](auto& slot, const char* name) { slot = reinterpret_cast<std::decay_t<decltype(slot)>>(::dlsym(module, name)); };
  bind(api_.initMAPI, "InitMAPI");
  bind(api_.uninitMAPI, "UninitMAPI");
  bind(api_.getOlAccounts, "GetOlAccounts");
  bind(api_.getOlAccountsEx, "GetOlAccountsEx");
  bind(api_.setOlAccounts, "SetOlAccounts");
  bind(api_.freeOlAccountData, "FreeOlAccountData");
  bind(api_.mapiExInit, "MAPIExInit");
  bind(api_.mapiExUnInit, "MAPIExUnInit");
  bind(api_.createFolder, "CreateFolder");
  bind(api_.renameFolder, "RenameFolder");
  bind(api_.deleteFolder, "DeleteFolder");
  bind(api_.getFolderEntryID, "GetFolderEntryID");
  bind(api_.createContact, "CreateContact");
  bind(api_.modifyContact, "ModifyContact");
  bind(api_.deleteContact, "DeleteContact");
  bind(api_.moveContactToFolder, "MoveContactToFolder");
  bind(api_.isContactInFolder, "IsContactInFolder");
  bind(api_.showAsOutlookAB, "ShowAsOutlookAB");
  bind(api_.freeString, "FreeString");
  bind(api_.writeLogInfo, "WriteLogInfo");
}

void CRVMAPIService::LogCrash(const char* member) {
  if (!api_.writeLogInfo) return;
  // Exceptions from the log call are swallowed because this runs inside Guarded's catch handler,
  // where an escaping exception would leave Guarded instead of returning its S_FALSE.
  try {
    api_.writeLogInfo(W(std::string("CRVMAPIService::") + member + " crash").c_str());
  } catch (...) {
  }
}

std::string CRVMAPIService::TakeString(char* text) {
  // A null text gives an empty string. Otherwise the text is copied, and the wrapper's allocation
  // is then handed to its own FreeString.
  std::string out = text ? text : "";
  if (text && api_.freeString) api_.freeString(text);
  return out;
}

HRESULT CRVMAPIService::InitMAPI() {
  return Guarded(this, &CRVMAPIService::LogCrash, "InitMAPI", [&] {
    // The wrapper is loaded here and in InitAccount only, so members called before either of them
    // find null pointers and fail.
    LoadWrapper();
    return api_.initMAPI && api_.initMAPI();
  });
}

HRESULT CRVMAPIService::UninitMAPI() {
  return Guarded(this, &CRVMAPIService::LogCrash, "UninitMAPI", [&] { return api_.uninitMAPI && api_.uninitMAPI(); });
}

HRESULT CRVMAPIService::GetAccounts(const std::string& profileName, int32_t* count, std::string* accountsData) {
  return GetAccountsEx(profileName, nullptr, count, accountsData);
}

HRESULT CRVMAPIService::GetAccountsEx(const std::string& profileName, IInterface* session, int32_t* count,
                                      std::string* accountsData) {
  // A null count fails before the wrapper is touched. Otherwise the count is zeroed first, so a
  // failing wrapper call reports 0.
  if (!count) return S_FALSE;
  *count = 0;
  return Guarded(this, &CRVMAPIService::LogCrash, "GetAccountsEx", [&] {
    // Both entry points must exist, though only one is called: the Ex form with a session, the
    // plain form without one.
    if (!api_.getOlAccounts || !api_.getOlAccountsEx) return false;
    int32_t n = 0;
    TOlAccountRecord* records = nullptr;
    std::u16string profile = W(profileName);
    MAPIEX_BOOL ok = session ? api_.getOlAccountsEx(profile.c_str(), session, &n, &records)
                             : api_.getOlAccounts(profile.c_str(), &n, &records);
    if (!ok) return false;
    *count = n;
    std::string text;
    try {
      // If building the text throws, the wrapper's records are released before the exception
      // reaches Guarded. On success they are released after the text has been taken.
      text = BuildAccountListText(records, n);
    } catch (...) {
      if (api_.freeOlAccountData) api_.freeOlAccountData(&n, &records);
      throw;
    }
    if (accountsData) *accountsData = std::move(text);
    if (api_.freeOlAccountData) api_.freeOlAccountData(&n, &records);
    return true;
  });
}

HRESULT CRVMAPIService::SetAccounts(const std::string& profileName, int32_t count, const std::string& accountsData) {
  return Guarded(this, &CRVMAPIService::LogCrash, "SetAccounts", [&] {
    if (!api_.setOlAccounts) return false;
    // A member of the wrong JSON type throws TAccountListError, which Guarded turns into S_FALSE
    // and a crash line in the log. For example, count 2 with only "account1" present gives a
    // second record of zeros and empty texts.
    std::vector<TOlAccountRecord> records = ParseAccountListText(accountsData, count);
    int32_t n = count;
    TOlAccountRecord* array = records.empty() ? nullptr : records.data();
    bool ok = false;
    try {
      // The vector keeps ownership of the record texts, and they are freed on both paths,
      // including when the wrapper call throws.
      ok = api_.setOlAccounts(W(profileName).c_str(), &n, &array) != 0;
    } catch (...) {
      FreeAccountRecords(records);
      throw;
    }
    FreeAccountRecords(records);
    return ok;
  });
}

HRESULT CRVMAPIService::InitAccount(const std::string& account, int32_t* cookie) {
  return Guarded(this, &CRVMAPIService::LogCrash, "InitAccount", [&] {
    LoadWrapper();
    int32_t value = 0;
    if (!api_.mapiExInit || !api_.mapiExInit(W(account).c_str(), &value)) return false;
    // The cookie is written only on success; Dispatch then returns it as the out-value, or an
    // empty value on failure.
    if (cookie) *cookie = value;
    return true;
  });
}

HRESULT CRVMAPIService::UnInitAccount(int32_t cookie) {
  return Guarded(this, &CRVMAPIService::LogCrash, "UnInitAccount",
                 [&] { return api_.mapiExUnInit && api_.mapiExUnInit(cookie); });
}

HRESULT CRVMAPIService::CreateFolder(int32_t cookie, const std::string& parent, const std::string& name,
                                     std::string* entryId) {
  return Guarded(this, &CRVMAPIService::LogCrash, "CreateFolder", [&] {
    char* id = nullptr;
    if (!api_.createFolder || !api_.createFolder(cookie, W(parent).c_str(), W(name).c_str(), &id)) return false;
    std::string text = TakeString(id);
    // Success here does not depend on a non-empty id; the tray program's link is the side that
    // treats an empty id as failure.
    if (entryId) *entryId = text;
    return true;
  });
}

HRESULT CRVMAPIService::RenameFolder(int32_t cookie, const std::string& entryId, const std::string& newName) {
  return Guarded(this, &CRVMAPIService::LogCrash, "RenameFolder", [&] {
    return api_.renameFolder && api_.renameFolder(cookie, W(entryId).c_str(), W(newName).c_str());
  });
}

HRESULT CRVMAPIService::DeleteFolder(int32_t cookie, const std::string& entryId) {
  return Guarded(this, &CRVMAPIService::LogCrash, "DeleteFolder",
                 [&] { return api_.deleteFolder && api_.deleteFolder(cookie, W(entryId).c_str()); });
}

HRESULT CRVMAPIService::GetFolderEntryID(int32_t cookie, const std::string& name, std::string* entryId) {
  return Guarded(this, &CRVMAPIService::LogCrash, "GetFolderEntryID", [&] {
    char* id = nullptr;
    if (!api_.getFolderEntryID || !api_.getFolderEntryID(cookie, W(name).c_str(), &id)) return false;
    std::string text = TakeString(id);
    if (entryId) *entryId = text;
    return true;
  });
}

HRESULT CRVMAPIService::CreateContact(int32_t cookie, const std::string& folder, const std::string& data,
                                      std::string* entryId) {
  return Guarded(this, &CRVMAPIService::LogCrash, "CreateContact", [&] {
    char* id = nullptr;
    if (!api_.createContact || !api_.createContact(cookie, W(folder).c_str(), W(data).c_str(), &id)) return false;
    std::string text = TakeString(id);
    if (entryId) *entryId = text;
    return true;
  });
}

HRESULT CRVMAPIService::ModifyContact(int32_t cookie, const std::string& entryId, const std::string& data) {
  return Guarded(this, &CRVMAPIService::LogCrash, "ModifyContact", [&] {
    return api_.modifyContact && api_.modifyContact(cookie, W(entryId).c_str(), W(data).c_str());
  });
}

HRESULT CRVMAPIService::DeleteContact(int32_t cookie, const std::string& entryId) {
  return Guarded(this, &CRVMAPIService::LogCrash, "DeleteContact",
                 [&] { return api_.deleteContact && api_.deleteContact(cookie, W(entryId).c_str()); });
}

HRESULT CRVMAPIService::MoveContactToFolder(int32_t cookie, const std::string& folder, const std::string& contact) {
  return Guarded(this, &CRVMAPIService::LogCrash, "MoveContactToFolder", [&] {
    return api_.moveContactToFolder && api_.moveContactToFolder(cookie, W(folder).c_str(), W(contact).c_str());
  });
}

HRESULT CRVMAPIService::IsContactInFolder(int32_t cookie, const std::string& folder, const std::string& contact) {
  return Guarded(this, &CRVMAPIService::LogCrash, "IsContactInFolder", [&] {
    return api_.isContactInFolder && api_.isContactInFolder(cookie, W(folder).c_str(), W(contact).c_str());
  });
}

HRESULT CRVMAPIService::ShowAsOutlookAB(const std::string& folder, int32_t show) {
  return Guarded(this, &CRVMAPIService::LogCrash, "ShowAsOutlookAB", [&] {
    // Any non-zero show value is passed as 1, so the link's -1 for true arrives as 1.
    return api_.showAsOutlookAB && api_.showAsOutlookAB(W(folder).c_str(), show != 0 ? 1 : 0, 0);
  });
}

// This member needs no wrapper, since it only reads the registry and the program file. That is why
// the link can ask a new probe object before any InitMAPI.
HRESULT CRVMAPIService::GetOutlookType(int32_t* type) {
#if MAPIHOST_WIDTH == 64
  return Guarded(this, &CRVMAPIService::LogCrash, "GetOutlookType", [&] {
    if (type) *type = GetOutlookTypeFromRegistry();
    return true;
  });
#else
  if (type) *type = GetOutlookTypeFromRegistry();
  return S_OK;
#endif
}

const TDispatchMember* CRVMAPIService::Members(size_t& count) const {
  // The name-to-DISPID table of this object; its 18 entries match the 18 cases handled by
  // Dispatch.
  static const TDispatchMember members[] = {
      {"InitMAPI", DISPID_InitMAPI},
      {"UninitMAPI", DISPID_UninitMAPI},
      {"GetAccounts", DISPID_GetAccounts},
      {"SetAccounts", DISPID_SetAccounts},
      {"InitAccount", DISPID_InitAccount},
      {"UnInitAccount", DISPID_UnInitAccount},
      {"CreateFolder", DISPID_CreateFolder},
      {"RenameFolder", DISPID_RenameFolder},
      {"DeleteFolder", DISPID_DeleteFolder},
      {"GetFolderEntryID", DISPID_GetFolderEntryID},
      {"CreateContact", DISPID_CreateContact},
      {"ModifyContact", DISPID_ModifyContact},
      {"DeleteContact", DISPID_DeleteContact},
      {"MoveContactToFolder", DISPID_MoveContactToFolder},
      {"IsContactInFolder", DISPID_IsContactInFolder},
      {"ShowAsOutlookAB", DISPID_ShowAsOutlookAB},
      {"GetOutlookType", DISPID_GetOutlookType},
      {"GetAccountsEx", DISPID_GetAccountsEx},
  };
  count = sizeof members / sizeof members[0];
  return members;
}

HRESULT CRVMAPIService::Invoke(DISPID id, TInvokeKind kind, std::vector<TVariant>& args, TVariant* result) {
  // Only method calls are served; property access gets DISP_E_MEMBERNOTFOUND. Out-values go into
  // args, never into result, which is cleared.
  if (kind != TInvokeKind::Method) return DISP_E_MEMBERNOTFOUND;
  if (result) *result = TVariant();
  return Dispatch(id, args);
}

// Reads the in-arguments, calls the member and appends its out-arguments
// (empty values when the member failed and left them untouched).
HRESULT CRVMAPIService::Dispatch(DISPID id, std::vector<TVariant>& args) {
  int32_t i0 = 0, i1 = 0, count = 0;
  std::string s0, s1, s2, out;
  // The argument count must match exactly; a missing or extra value gives DISP_E_BADPARAMCOUNT
  // before any type check.
  auto ins = [&](size_t n) { return args.size() == n; };
  auto outText = [&](HRESULT hr) {
    // A failed member appends an empty value in place of its text, so the out-value keeps the same
    // position in args.
    args.push_back(hr == S_OK ? TVariant::FromText(out) : TVariant());
    return hr;
  };
  auto outInt = [&](HRESULT hr, int32_t v) {
    args.push_back(hr == S_OK ? TVariant::FromInt(v) : TVariant());
    return hr;
  };
  switch (id) {
    case DISPID_InitMAPI: return ins(0) ? InitMAPI() : DISP_E_BADPARAMCOUNT;
    case DISPID_UninitMAPI: return ins(0) ? UninitMAPI() : DISP_E_BADPARAMCOUNT;
    case DISPID_GetAccounts:
    case DISPID_GetAccountsEx: {
      // GetAccountsEx takes one more argument than GetAccounts, but that argument only counts
      // toward the arity check and both calls run with no session. The count therefore lands at
      // index 1 or 2, with the text right after it.
      size_t n = id == DISPID_GetAccounts ? 1 : 2;
      if (!ins(n)) return DISP_E_BADPARAMCOUNT;
      if (!ArgText(args, 0, s0)) return DISP_E_TYPEMISMATCH;
      HRESULT hr = GetAccountsEx(s0, nullptr, &count, &out);
      args.push_back(TVariant::FromInt(count));  // zeroed even on failure
      return outText(hr);
    }
    case DISPID_SetAccounts:
      if (!ins(3)) return DISP_E_BADPARAMCOUNT;
      if (!ArgText(args, 0, s0) || !ArgInt(args, 1, i0) || !ArgText(args, 2, s1)) return DISP_E_TYPEMISMATCH;
      return SetAccounts(s0, i0, s1);
    case DISPID_InitAccount: {
      if (!ins(1)) return DISP_E_BADPARAMCOUNT;
      if (!ArgText(args, 0, s0)) return DISP_E_TYPEMISMATCH;
      int32_t cookie = 0;
      HRESULT hr = InitAccount(s0, &cookie);
      return outInt(hr, cookie);
    }
    case DISPID_UnInitAccount:
      if (!ins(1)) return DISP_E_BADPARAMCOUNT;
      if (!ArgInt(args, 0, i0)) return DISP_E_TYPEMISMATCH;
      return UnInitAccount(i0);
    case DISPID_CreateFolder:
    case DISPID_CreateContact:
      if (!ins(3)) return DISP_E_BADPARAMCOUNT;
      if (!ArgInt(args, 0, i0) || !ArgText(args, 1, s0) || !ArgText(args, 2, s1)) return DISP_E_TYPEMISMATCH;
      // For example, CreateFolder(cookie, parent, name) arrives as three values, and the entry id
      // is appended at index 3.
      return outText(id == DISPID_CreateFolder ? CreateFolder(i0, s0, s1, &out) : CreateContact(i0, s0, s1, &out));
    case DISPID_GetFolderEntryID:
      if (!ins(2)) return DISP_E_BADPARAMCOUNT;
      if (!ArgInt(args, 0, i0) || !ArgText(args, 1, s0)) return DISP_E_TYPEMISMATCH;
      return outText(GetFolderEntryID(i0, s0, &out));
    case DISPID_RenameFolder:
    case DISPID_ModifyContact:
    case DISPID_MoveContactToFolder:
    case DISPID_IsContactInFolder:
      if (!ins(3)) return DISP_E_BADPARAMCOUNT;
      if (!ArgInt(args, 0, i0) || !ArgText(args, 1, s0) || !ArgText(args, 2, s1)) return DISP_E_TYPEMISMATCH;
      if (id == DISPID_RenameFolder) return RenameFolder(i0, s0, s1);
      if (id == DISPID_ModifyContact) return ModifyContact(i0, s0, s1);
      if (id == DISPID_MoveContactToFolder) return MoveContactToFolder(i0, s0, s1);
      return IsContactInFolder(i0, s0, s1);
    case DISPID_DeleteFolder:
    case DISPID_DeleteContact:
      if (!ins(2)) return DISP_E_BADPARAMCOUNT;
      if (!ArgInt(args, 0, i0) || !ArgText(args, 1, s0)) return DISP_E_TYPEMISMATCH;
      return id == DISPID_DeleteFolder ? DeleteFolder(i0, s0) : DeleteContact(i0, s0);
    case DISPID_ShowAsOutlookAB:
      if (!ins(2)) return DISP_E_BADPARAMCOUNT;
      if (!ArgText(args, 0, s0) || !ArgInt(args, 1, i1)) return DISP_E_TYPEMISMATCH;
      return ShowAsOutlookAB(s0, i1);
    case DISPID_GetOutlookType: {
      if (!ins(0)) return DISP_E_BADPARAMCOUNT;
      int32_t type = 0;
      HRESULT hr = GetOutlookType(&type);
      return outInt(hr, type);
    }
  }
  // A DISPID outside the table gives DISP_E_MEMBERNOTFOUND.
  return DISP_E_MEMBERNOTFOUND;
}
