// The add-in's folders (module Path): its own folder, where the helper
// libraries lie, and the data and temporary folders it shares with the
// tray program. Folders end with "/".
#pragma once

#include <string>

// The folder of the add-in's library file.
std::string GetAddInDir();
// The suite's data folder (created when missing).
std::string GetAddInDataDir();
// The suite's temporary folder, where the add-in's log goes (created when
// missing; empty when none can be had).
std::string GetAddInTempDir();
