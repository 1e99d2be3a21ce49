// The fields of the account record by name, in record order, for code that
// copies records to and from other forms (JSON texts, the profile's files).
#pragma once

#include "MAPIExApi.h"

// Pairs a name with a pointer to an int32_t member, so a copier can read or set that field of any
// record as record.*field.member while looping over the table.
struct TRecordIntField {
  const char* name;
  int32_t TOlAccountRecord::*member;
};
struct TRecordTextField {
  const char* name;
  // Points at the char16_t* member itself; assigning through it moves only the pointer, and who
  // owns the text follows the rule given with TOlAccountRecord.
  char16_t* TOlAccountRecord::*member;
};

// Lists every int32_t member of TOlAccountRecord in declaration order, each under its member's own
// name.
inline constexpr TRecordIntField kRecordIntFields[] = {
    {"lAccountID", &TOlAccountRecord::lAccountID},
    {"lIsExchange", &TOlAccountRecord::lIsExchange},
    {"lOutgoingServerAuthenticationType", &TOlAccountRecord::lOutgoingServerAuthenticationType},
    {"lIncomingPort", &TOlAccountRecord::lIncomingPort},
    {"lOutgoingPort", &TOlAccountRecord::lOutgoingPort},
    {"lIncomingSSL", &TOlAccountRecord::lIncomingSSL},
    {"lOutgoingSSL", &TOlAccountRecord::lOutgoingSSL},
    {"lIncomingSPA", &TOlAccountRecord::lIncomingSPA},
    {"lOutgoingSPA", &TOlAccountRecord::lOutgoingSPA},
    {"lIncomingUseAuthentication", &TOlAccountRecord::lIncomingUseAuthentication},
    {"lOutgoingUseAuthentication", &TOlAccountRecord::lOutgoingUseAuthentication},
    {"lTimeOut", &TOlAccountRecord::lTimeOut},
};

// Lists every char16_t* member of TOlAccountRecord in declaration order, so the two tables
// together cover the whole record.
inline constexpr TRecordTextField kRecordTextFields[] = {
    {"szAccountStamp", &TOlAccountRecord::szAccountStamp},
    {"szUserDisplayName", &TOlAccountRecord::szUserDisplayName},
    {"szAccountName", &TOlAccountRecord::szAccountName},
    {"szEmailID", &TOlAccountRecord::szEmailID},
    {"szSendStamp", &TOlAccountRecord::szSendStamp},
    {"szAccountType", &TOlAccountRecord::szAccountType},
    {"szIncomingServer", &TOlAccountRecord::szIncomingServer},
    {"szOutgoingServer", &TOlAccountRecord::szOutgoingServer},
    {"szIncomingLoginName", &TOlAccountRecord::szIncomingLoginName},
    {"szOutgoingLoginName", &TOlAccountRecord::szOutgoingLoginName},
    {"szDeliveryStore", &TOlAccountRecord::szDeliveryStore},
    {"szServiceUID", &TOlAccountRecord::szServiceUID},
    {"szUserDN", &TOlAccountRecord::szUserDN},
};
