// The account helper: reads Outlook's mail accounts through the MAPI host,
// recognises the service's accounts and backs up their server settings
// into "OutlookBackup.ini". Main thread; each call holds a host link of its
// own for its duration, apart from the links of running syncs.
#pragma once

#include <string>
#include <vector>

#include "AccountThreadList.h"
#include "MAPIEx.h"
#include "ServiceSettings.h"

// Connects and initialises `link` (logs "LoadMAPIService.MAPI_Initialize").
bool LoadMAPIService(TMapiHostLink& link);
// Uninitialises and releases (logs "UnLoadMAPIService.MAPI_Uninitialize").
void UnLoadMAPIService(TMapiHostLink& link);

// True when the lower-cased host contains one of the maker domain texts.
bool IsServiceMailHost(const std::string& host, const std::vector<std::string>& makerDomains);

// Writes the account's incoming and outgoing settings into the section
// named after AccountName, unless that section exists.
void BackupAccountSettings(const TAccountData& account, const std::string& backupFile);

// Marks Outlook's service accounts in `accounts` and backs up the IMAP and
// ActiveSync ones. `backupFile` empty: the data folder's "OutlookBackup.ini".
void ApplyOutlookSettings(const TServiceSettings& service, TAccountList& accounts, const std::string& backupFile = "");

// The e-mail ids of Outlook's accounts, for the contact tree's account
// check. False when no host answers (no Outlook profile to check against).
bool GetOutlookAccountNames(std::vector<std::string>& names);

// Registers a host program of `exeDir` (the suite's helper folder) for this user when its ProgID is
// unknown ("MapiHost32"/"MapiHost64" with "-RegServerPerUser").
void EnsureMapiHostRegistered(const std::string& exeDir);
