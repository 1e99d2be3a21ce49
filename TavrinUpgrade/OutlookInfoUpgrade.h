// The one-shot move of an old "sOLInfo.ini" into the table of
// "sOLInfo.dat": every non-empty value becomes a row (section, key, value),
// then the ini file goes. Nothing is logged and nothing is reported.
#pragma once

#include <string>

// The tray program's data folder with a trailing "/": $APPDATA/Tavrin/,
// else $XDG_CONFIG_HOME or ~/.config, then Tavrin/.
std::string UpgradeDataFolder();

// The whole run. The ini file is deleted only when every row went in.
void RunOutlookInfoUpgrade();
