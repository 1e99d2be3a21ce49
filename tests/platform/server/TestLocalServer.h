// Identity of the activation tests' local server.
#pragma once

#include "ComTypes.h"

constexpr TGuid CLSID_TestEcho = MakeGuid("{5B1E2D3C-7A48-4C69-8D0E-2F3A4B5C6D7E}");
constexpr TGuid LIBID_TestEcho = MakeGuid("{6C2F3E4D-8B59-4D7A-9E1F-3A4B5C6D7E8F}");
constexpr const char* kTestEchoProgId = "TavrinTest.Echo";
constexpr const char* kTestEchoVersionedProgId = "TavrinTest.Echo.1";
