// What the user is told when mail through the local speed-up ports does not
// work, and the balloon text for it (from the language file).
#pragma once

#include <string>

#include "SettingTest.h"

struct TServersDownNotice {
  enum TCause { kTestFailed, kPortTaken };
  TCause Cause = kTestFailed;
  TSettingTestFailure Failure;  // kTestFailed: what the settings test found
  int Kind = -1;                // kPortTaken: the server whose port is held
  int Port = 0;                 // kPortTaken: the local port
  int Error = 0;                // kPortTaken: the socket error of the bind
};

// The balloon's title and message for `notice`, in the user's language.
std::string ServersDownTitle();
std::string ServersDownMessage(const TServersDownNotice& notice);
