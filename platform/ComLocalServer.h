// The out-of-process half of the COM-style layer.
//
// A local server is a program registered under its class id's
// "LocalServer32" key. A client's activation connects to the server's Unix
// socket (a 0600 socket in a 0700 folder of the user's runtime folder, one
// per class id), starting the registered program first when nobody listens.
// Every client object is one connection; the server keeps one object per
// connection and calls it on its single thread, one call at a time, so many
// clients share one server process. The server ends when its last
// connection closes, which is also what happens when its clients die.
// Both ends check that the peer runs as the same user.
#pragma once

#include <string>

#include "ComTypes.h"
#include "RegistryStore.h"

constexpr HRESULT RPC_E_DISCONNECTED = static_cast<HRESULT>(0x80010108u);
constexpr HRESULT RPC_E_TIMEOUT = static_cast<HRESULT>(0x8001011Fu);
constexpr HRESULT CO_E_SERVER_EXEC_FAILURE = static_cast<HRESULT>(0x80080005u);

// What a local-server program registers and serves.
struct TLocalServerClass {
  TGuid clsid;
  const char* progId;           // version-independent ProgID
  const char* versionedProgId;  // "<progId>.1"
  const char* description;      // default value of the ProgID and class keys
  TGuid libraryId;
  const char* libraryName;
  const char* libraryVersion;  // "1.0"
  // A new object for one client; null on failure.
  TRefPtr<IDispatch> (*create)();
};

// The registration switches of a local-server program: "RegServer",
// "UnregServer", "RegServerPerUser", "UnregServerPerUser", after "/" or "-",
// in any case.
enum class TRegSwitch { None, RegServer, UnregServer, RegServerPerUser, UnregServerPerUser };
TRegSwitch ParseRegSwitch(const std::string& argument);

// Writes the ProgID keys, the class key with ProgID, VersionIndependentProgID,
// Programmable, LocalServer32 (the quoted path, and ServerExecutable without
// quotes), TypeLib and Version, and the type library key, under
// "Software\Classes" of `hive`.
HRESULT LocalServerRegister(const TLocalServerClass& cls, const std::string& exePath, TRegistryHive hive);
// Removes the two ProgID keys, the class key with everything below it and
// the type library key; "CLSID" itself stays.
HRESULT LocalServerUnregister(const TLocalServerClass& cls, TRegistryHive hive);

// The program's main: a registration switch does its work and returns 0 (1
// on failure); otherwise serves until the last client is gone. Blocks.
int LocalServerMain(const TLocalServerClass& cls, int argc, char** argv);

// The socket a class's server listens on. Creates the folder (0700).
std::string LocalServerSocketPath(const TGuid& clsid);

// Client side: an object of a class registered as a local server, queried
// for `iid` (IDispatch or IInterface). Starts the server when needed and
// waits up to 10 s for it to listen. REGDB_E_CLASSNOTREG without a
// registration, CO_E_SERVER_EXEC_FAILURE when the server does not come up.
HRESULT CoCreateLocalServerInstance(const TGuid& clsid, const TGuid& iid, void** out);

// How long a client waits for one call's answer (default 30 s). A server
// that does not answer in time is taken for hung: it is ended, and the call
// and every later call on that object fail with RPC_E_TIMEOUT or
// RPC_E_DISCONNECTED. A server that dies fails them with RPC_E_DISCONNECTED.
void SetLocalServerCallTimeout(int milliseconds);
int GetLocalServerCallTimeout();

// Late binding by name: GetIDsOfNames, then Invoke as a method. The
// member's own result (S_OK, S_FALSE or a failure) is returned.
HRESULT DispatchInvoke(IDispatch* object, const std::string& method, std::vector<TVariant>& args,
                       TVariant* result = nullptr);
