// Outlook's bitness as the MAPI host reports it: 0 unknown, 1 x86, 2
// Itanium, 3 x64. The mail program is the file named by the machine's App
// Paths entry of "OUTLOOK.EXE"; its header tells its machine.
#pragma once

#include <string>

constexpr const char* kOutlookAppPathKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\OUTLOOK.EXE";

// The type of one program file: a PE image by its file header's machine
// field (0x014C, 0x0200, 0x8664), an ELF image by its machine (386, IA-64,
// x86-64) or, for other machines, by its class (32 or 64 bits). 0 for
// anything else or an unreadable file.
int OutlookTypeOfFile(const std::string& path);
// The type of the registered mail program; 0 without a readable App Paths value.
int GetOutlookTypeFromRegistry();
