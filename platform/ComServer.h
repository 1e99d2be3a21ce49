// The server half of the COM-style layer: what an in-process server library
// needs to hand out class factories, count its live objects and write or
// remove its registration in the registry store.
#pragma once

#include <cstddef>
#include <string>

#include "ComTypes.h"
#include "RegistryStore.h"

// One creatable class of a server library.
struct TComClassEntry {
  TGuid clsid;
  const char* name;        // component class name; the ProgID is "<library>.<name>"
  const char* helpString;  // default value of the class key
  TRefPtr<IInterface> (*create)();
};

// What a server library registers.
struct TComServerInfo {
  const char* libraryName;  // type library name, first half of every ProgID
  TGuid libraryId;
  const char* libraryHelp;
  const char* libraryVersion;  // "1.0"
  const char* threadingModel;  // "Apartment"
  const TComClassEntry* classes;
  size_t classCount;
};

// Live objects and server locks of the library this code is linked into
// (each server library carries its own copy of this layer, so its own count).
class TComModule {
 public:
  static void Lock();
  static void Unlock();
  static long Count();
};

// A member that counts its owner among the module's live objects.
class TComObjectCounter {
 public:
  TComObjectCounter() { TComModule::Lock(); }
  ~TComObjectCounter() { TComModule::Unlock(); }
  TComObjectCounter(const TComObjectCounter&) = delete;
  TComObjectCounter& operator=(const TComObjectCounter&) = delete;
};

// DllGetClassObject: a new class factory for `clsid` queried for `iid`;
// CLASS_E_CLASSNOTAVAILABLE for a class the library does not have.
HRESULT ComServerGetClassObject(const TComServerInfo& info, const TGuid* clsid, const TGuid* iid, void** out);
// DllCanUnloadNow: S_OK when no object or lock of the library is alive.
HRESULT ComServerCanUnloadNow();
// DllRegisterServer: writes, for every class, the keys below
// "Software\Classes" of `hive`: CLSID\{id} (help string), its InprocServer32
// (the library's path, ThreadingModel) and ProgID, the ProgID key with its
// Clsid, and the type library key TypeLib\{libid}\<version>.
HRESULT ComServerRegister(const TComServerInfo& info, const std::string& modulePath, TRegistryHive hive);
// DllUnregisterServer: removes the same keys.
HRESULT ComServerUnregister(const TComServerInfo& info, TRegistryHive hive);
// The hive registration entry points write: the machine hive when
// TAVRIN_REGISTRY_SCOPE is "machine", else the per-user hive.
TRegistryHive GetRegistrationHive();
// Full path of the loaded file (library or program) that holds `address`.
std::string ModulePathOf(const void* address);

// Key paths used by registration and activation.
std::string ClassKeyPath(const TGuid& clsid);  // "Software\Classes\CLSID\{...}"
std::string ProgIdKeyPath(const std::string& progId);
