// The MAPI host's automation surface as its clients see it: the two
// builds' identities and the members of IRVMAPIService, bound by name.
#pragma once

#include "ComTypes.h"

struct TMapiHostIdentity {
  TGuid libraryId;
  TGuid classId;
  TGuid interfaceId;
  TGuid applicationId;
  const char* libraryName;
  const char* progId;
  const char* versionedProgId;
  const char* wrapperLibrary;  // file name, loaded from the host's own folder
};

inline constexpr TMapiHostIdentity kMapiHost32{MakeGuid("{3834E2F5-D893-4C9C-9478-A51620F01832}"),
                                               MakeGuid("{65CB0430-13C5-4348-B930-5C87DD13E12C}"),
                                               MakeGuid("{D7AEFC3D-3829-4496-AFE4-4BE3C54F24E3}"),
                                               MakeGuid("{8761AE93-7F70-46C2-9340-AFD498583412}"),
                                               "MapiHost32Lib",
                                               "RVMapiHost32.ProgID",
                                               "RVMapiHost32.ProgID.1",
                                               "MAPIEx32.so"};
inline constexpr TMapiHostIdentity kMapiHost64{MakeGuid("{078FA1BC-6D72-4DCE-95A3-CDDF7760A19E}"),
                                               MakeGuid("{FFBFA3E7-F404-4C1A-B90F-5B7F96BBF7C0}"),
                                               MakeGuid("{A75EBF9A-F3F6-42D0-8D81-2D862BB7BD94}"),
                                               MakeGuid("{FB317A72-1420-43A1-80BD-22FB9330D3AF}"),
                                               "MapiHost64Lib",
                                               "RVMapiHost64.ProgID",
                                               "RVMapiHost64.ProgID.1",
                                               "MAPIEx64.so"};

constexpr const char* kRVMAPIServiceDescription = "RVMAPIService Class";

// Member ids of IRVMAPIService, in slot order.
enum TRVMAPIServiceDispId : DISPID {
  DISPID_InitMAPI = 1,
  DISPID_UninitMAPI,
  DISPID_GetAccounts,
  DISPID_SetAccounts,
  DISPID_InitAccount,
  DISPID_UnInitAccount,
  DISPID_CreateFolder,
  DISPID_RenameFolder,
  DISPID_DeleteFolder,
  DISPID_GetFolderEntryID,
  DISPID_CreateContact,
  DISPID_ModifyContact,
  DISPID_DeleteContact,
  DISPID_MoveContactToFolder,
  DISPID_IsContactInFolder,
  DISPID_ShowAsOutlookAB,
  DISPID_GetOutlookType,
  DISPID_GetAccountsEx,
};
