// Where the tray program and its companions keep their files. Everything is
// UTF-8; folders carry one trailing "/".
#pragma once

#include <string>

// Per-user data folder: $APPDATA/Tavrin/ when APPDATA is set, else
// $XDG_CONFIG_HOME/Tavrin/ (default ~/.config/Tavrin/). Created 0700.
std::string GetDataDir();
// The data folder the environment names, computed afresh and created
// nowhere: for programs that share the tray program's files without its
// start-up (TavrinUpgrade).
std::string DataDirOfEnvironment();
// Per-user temporary folder for logs: $TEMP/Tavrin/ when TEMP is set, else
// $XDG_CACHE_HOME/Tavrin/ (default ~/.cache/Tavrin/). Created 0700. Used only
// when it is a folder of this user closed to others; otherwise a fresh
// private folder "<that folder>-XXXXXX/" (empty when none can be made).
// An empty HOME stands for the home folder of the password database.
std::string GetTempDir();
// Empty, or a line for the log saying why the temporary folder is not the
// one the environment names.
std::string GetTempDirNote();
// Folder of the running program file.
std::string GetExeDir();
// $HOME, or the home folder of the password database when HOME is empty
// (never a folder shared between users); "." when neither knows one.
std::string GetHomeDir();
// Full path of the running program file.
std::string GetExePath();

std::string GetIniFileName();        // data folder + "Tavrin.ini"
std::string GetBackupIniFileName();  // data folder + "OutlookBackup.ini"
std::string GetLogFileName();        // temporary folder + "Tavrin.log"; empty without one
// "zhCN.lng" under a Chinese locale, else "enUS.lng": beside the program in
// a build tree, else in the installed data folder (share/tavrin/).
std::string GetLangFileName();
// A data file the package installs beside the language files: beside the
// program in a build tree, else in the installed data folder (share/tavrin/).
std::string GetPackagedDataFileName(const std::string& fileName);
// A library of the suite loaded by path (libEaslink.so, ...): beside the
// program in a build tree, else in the installed private library folder
// (<libdir>/tavrin/). An empty name gives that folder.
std::string GetPrivateLibraryPath(const std::string& fileName);
// True when LC_ALL, LC_MESSAGES or LANG (first one set) begins with "zh_CN".
bool IsChineseLocale();

// The folders are computed once, at first use. Tests that change the
// environment call this to compute them again.
void RecomputePaths();

// Creates every folder along `path` (mode 0700 for new ones); failures are
// ignored, as an existing folder is the common case.
void ForceDirs(const std::string& path);
