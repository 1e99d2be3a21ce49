// Section "Service" of "Tavrin.ini": where the service lives and the values
// every program of the suite shares (hosts, trusted roots, the installer
// signing key, mail domains, password-scrambling keys). The tray program's
// settings store reads and writes it with the rest of the file; the add-in,
// TavrinBook and TavrinSetup only read it, through LoadServiceSettings.
#pragma once

#include <string>
#include <vector>

class TIniFile;

constexpr const char* kServiceSection = "Service";

struct TServiceSettings {
  std::string ActiveSyncHost = "eas.zentra.example";  // host or host:port
  std::string UpdateHost = "update.zentra.example";
  std::string WebHost = "www.zentra.example";
  std::string HelpUrl = "https://help.zentra.example/tavrin/";
  std::string PromoUrl = "https://www.zentra.example/olvin/";
  std::string CaFile;           // extra trusted root (PEM file), empty for none
  std::string UpdatePublicKey;  // see ResolvePublicKeyPem; empty: no installer is trusted
  std::string ConsumerDomains = "zentra.example;vip.zentra.example";
  std::string MakerDomains = "zentra.example;zentra-mail.example";
  std::string AccountKey = "PeldroVantixQuorb";  // scrambles stored passwords
  std::string DefaultKey = "^Jd4!rW^";           // replaces an empty scrambling key
};

// Reads every key over the defaults; a missing or empty key keeps its default
// except CaFile and UpdatePublicKey, whose empty value means "none".
void ReadServiceSettings(const TIniFile& ini, TServiceSettings& settings);
void WriteServiceSettings(TIniFile& ini, const TServiceSettings& settings);
// Reads the section of the file at `iniPath` without writing anything back
// (also for an unreadable file, which is left where it is); defaults when the
// file or the section is missing.
TServiceSettings LoadServiceSettings(const std::string& iniPath);

// Splits a ";"-joined list, trimming blanks and dropping empty items.
std::vector<std::string> SplitDomainList(const std::string& joined);
// First consumer domain, or the built-in one when the setting lists none.
std::string FirstConsumerDomain(const TServiceSettings& settings);

// The PEM text of UpdatePublicKey: a value beginning "-----BEGIN" is PEM on
// one line with its line breaks written as "\n"; anything else is the path of
// a PEM file. Empty when the setting is empty or the file cannot be read.
std::string ResolvePublicKeyPem(const std::string& setting);

// The publisher key the package ships, "update-public.pem" in the installed
// data folder (share/tavrin/), or beside the program in a build tree.
std::string GetShippedUpdateKeyFileName();
// The contents of `path` when it is a regular file owned by `owner` (root
// for the shipped key) that neither its group nor others may write, in a
// folder of the same kind; empty with the reason in `why` otherwise.
std::string ReadProtectedFile(const std::string& path, unsigned owner, std::string* why = nullptr);
// The key update packages must be signed with: the UpdatePublicKey setting
// when it is set (tests, private builds), else the shipped key file when
// root owns it. Empty when there is none: then nothing is downloaded or run.
std::string ResolveUpdatePublicKey(const std::string& setting);
