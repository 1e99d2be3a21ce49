// The mail profile the wrapper libraries work on: a folder (named in the
// registry store, default $XDG_DATA_HOME/Tavrin/profile) holding the
// accounts the profile owns ("accounts.json") and one vCard folder per
// contact folder ("folders/<entry id>/"). The accounts of the user's
// Thunderbird profiles and Evolution sources are read as well, never
// written.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// One account by field name (the record's names: "szEmailID", "lIncomingPort" ...).
struct TProfileAccount {
  std::map<std::string, std::string> text;
  std::map<std::string, int32_t> num;
  std::string Text(const std::string& name) const {
    auto it = text.find(name);
    return it == text.end() ? std::string() : it->second;
  }
};

// Stamps of accounts read from other programs begin with these.
constexpr const char* kThunderbirdStamp = "tb:";
constexpr const char* kEvolutionStamp = "evo:";

// The profile folder with a trailing "/": the registry's
// "Software\Tavrin\MailProfile" value "Folder", else the default.
std::string GetProfileFolder();
// Creates the profile folder and its "folders" folder (0700). False on failure.
bool EnsureProfileFolder();

// The accounts of "accounts.json"; a missing file is no account, an
// unreadable one is logged and gives none.
std::vector<TProfileAccount> ReadOwnAccounts();
// Replaces "accounts.json" (temporary file, rename). Accounts whose stamp
// says they belong to another program are left out.
bool WriteOwnAccounts(const std::vector<TProfileAccount>& accounts);
// Thunderbird's mail accounts from every profile of ~/.thunderbird and of
// its Flatpak and Snap folders, one record per identity (the first keeps the
// stamp "tb:<profile>/<account>", the others add "/<identity>").
std::vector<TProfileAccount> ReadThunderbirdAccounts();
// Evolution's mail accounts from $XDG_CONFIG_HOME/evolution/sources.
std::vector<TProfileAccount> ReadEvolutionAccounts();
// All of them, numbered from 1 in "lAccountID".
std::vector<TProfileAccount> ReadAllAccounts();

// Appends a line to the wrapper's own log ("MAPIEx.log" in the log folder).
void ProfileLog(const std::string& text);
