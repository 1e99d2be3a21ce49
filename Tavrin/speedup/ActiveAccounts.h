// The process-wide list of the mail accounts that use the speed-up: the
// bridges add an account's user name once its upstream server has accepted
// the log-in, and the statistics dialog shows the list. The list exists
// while the speed-up servers exist (TAcceleratingServers creates and drops
// it). Every function may be called from any thread.
#pragma once

#include <string>
#include <vector>

#include "LogFile.h"

// Makes a new, empty list the process-wide one (a previous one is dropped).
void CreateActiveAccounts();
// Drops the process-wide list; holders of a reference keep theirs alive.
void DropActiveAccounts();
// The process-wide list, or null when there is none.
TRefPtr<IThreadStringList> GetActiveAccounts();
// Adds `userName` to the list unless it is there already or there is no
// list; true when it was added. Takes user names, never passwords.
bool AddActiveAccount(const std::string& userName);
// The list's names in the order they were added, for the statistics dialog;
// false (and `accounts` empty) when there is no list.
bool ReadActiveAccounts(std::vector<std::string>& accounts);
