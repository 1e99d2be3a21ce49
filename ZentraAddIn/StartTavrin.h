// Starts the tray program from its App Paths registration (the button of
// the command bar and the ribbon).
#pragma once

constexpr const char* kTavrinAppPathKey = "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Tavrin.exe";

// Reads the key's default value (the program's full path) from the machine
// hive and starts that program without arguments; does not wait for it.
// False, with an error entry in the add-in's log, when the key or value is
// missing or the program cannot be started.
bool StartTavrin();
