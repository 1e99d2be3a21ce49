// CRVMAPIService: the MAPI host's object, one per client. Every member
// passes its call to one export of the wrapper library and answers S_OK
// when the export succeeded, S_FALSE otherwise (export failed or missing,
// wrapper not loaded, exception caught and logged through the wrapper's
// WriteLogInfo as "CRVMAPIService::<member> crash").
#pragma once

#include <cstdint>
#include <string>

#include "ComServer.h"
#include "DispatchObject.h"
#include "MAPIExApi.h"
#include "RVMAPIServiceIds.h"

// The identity of this build (MapiHost32 or MapiHost64).
const TMapiHostIdentity& ThisMapiHost();

class CRVMAPIService : public TDispatchObject<> {
 public:
  // `wrapperPath` empty: the build's wrapper library in the host's folder.
  explicit CRVMAPIService(std::string wrapperPath = "");
  ~CRVMAPIService() override;

  HRESULT Invoke(DISPID id, TInvokeKind kind, std::vector<TVariant>& args, TVariant* result) override;

  // The members with their typed parameters; out parameters are written
  // only on success unless said otherwise.
  HRESULT InitMAPI();
  HRESULT UninitMAPI();
  HRESULT GetAccounts(const std::string& profileName, int32_t* count, std::string* accountsData);
  HRESULT SetAccounts(const std::string& profileName, int32_t count, const std::string& accountsData);
  HRESULT InitAccount(const std::string& account, int32_t* cookie);
  HRESULT UnInitAccount(int32_t cookie);
  HRESULT CreateFolder(int32_t cookie, const std::string& parent, const std::string& name, std::string* entryId);
  HRESULT RenameFolder(int32_t cookie, const std::string& entryId, const std::string& newName);
  HRESULT DeleteFolder(int32_t cookie, const std::string& entryId);
  HRESULT GetFolderEntryID(int32_t cookie, const std::string& name, std::string* entryId);
  HRESULT CreateContact(int32_t cookie, const std::string& folder, const std::string& data, std::string* entryId);
  HRESULT ModifyContact(int32_t cookie, const std::string& entryId, const std::string& data);
  HRESULT DeleteContact(int32_t cookie, const std::string& entryId);
  HRESULT MoveContactToFolder(int32_t cookie, const std::string& folder, const std::string& contact);
  HRESULT IsContactInFolder(int32_t cookie, const std::string& folder, const std::string& contact);
  HRESULT ShowAsOutlookAB(const std::string& folder, int32_t show);
  HRESULT GetOutlookType(int32_t* type);
  // `count` null: S_FALSE without calling the wrapper. Sets *count to 0 first.
  HRESULT GetAccountsEx(const std::string& profileName, IInterface* session, int32_t* count,
                        std::string* accountsData);

 protected:
  const TDispatchMember* Members(size_t& count) const override;

 private:
  struct TEntryPoints {
    TInitMAPI initMAPI = nullptr;
    TUninitMAPI uninitMAPI = nullptr;
    TGetOlAccounts getOlAccounts = nullptr;
    TGetOlAccountsEx getOlAccountsEx = nullptr;
    TSetOlAccounts setOlAccounts = nullptr;
    TFreeOlAccountData freeOlAccountData = nullptr;
    TMAPIExInit mapiExInit = nullptr;
    TMAPIExUnInit mapiExUnInit = nullptr;
    TCreateFolder createFolder = nullptr;
    TRenameFolder renameFolder = nullptr;
    TDeleteFolder deleteFolder = nullptr;
    TGetFolderEntryID getFolderEntryID = nullptr;
    TCreateContact createContact = nullptr;
    TModifyContact modifyContact = nullptr;
    TDeleteContact deleteContact = nullptr;
    TMoveContactToFolder moveContactToFolder = nullptr;
    TIsContactInFolder isContactInFolder = nullptr;
    TShowAsOutlookAB showAsOutlookAB = nullptr;
    TFreeString freeString = nullptr;
    TWriteLogInfo writeLogInfo = nullptr;
  };

  void LoadWrapper();
  void LogCrash(const char* member);
  // An out entry id of the wrapper as text, handed back to its FreeString.
  std::string TakeString(char* text);
  HRESULT Dispatch(DISPID id, std::vector<TVariant>& args);

  std::string wrapperPath_;
  void* module_ = nullptr;
  TEntryPoints api_;
  TComObjectCounter counter_;
};
