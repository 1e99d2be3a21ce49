// The compose-window hook library's entry points, as the add-in binds them
// by name from "libTavrinHook.so".
#pragma once

extern "C" {
// Installs the desktop-wide mouse hook once; further calls do nothing.
void InitAddInHook();
// Removes the hook when one is installed.
void UnInitAddInHook();
}

using TInitAddInHook = decltype(&InitAddInHook);
using TUnInitAddInHook = decltype(&UnInitAddInHook);
