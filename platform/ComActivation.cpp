#include "ComActivation.h"

#include <dlfcn.h>

#include <map>
#include <mutex>
#include <shared_mutex>

#include "ComLocalServer.h"
#include "ComServer.h"
#include "LogFile.h"
#include "RegistryStore.h"

namespace {

struct TLoadedLibrary {
  void* handle = nullptr;
  TDllGetClassObject getClassObject = nullptr;
  TDllCanUnloadNow canUnloadNow = nullptr;
};

std::mutex gLibrariesLock;
std::map<std::string, TLoadedLibrary> gLibraries;  // by path; guarded by gLibrariesLock
// Held shared from finding a library until its class factory exists (the
// factory then keeps the library busy), and exclusively while idle
// libraries are unloaded: a library found but not yet asked for its factory
// looks idle and must not go.
std::shared_mutex gUnloadLock;

bool ReadClassesValue(const std::string& key, const std::string& name, std::string& out) {
  return RegReadString(TRegistryHive::CurrentUser, key, name, out) ||
         RegReadString(TRegistryHive::LocalMachine, key, name, out);
}

HRESULT LoadServer(const std::string& path, TDllGetClassObject& getClassObject) {
  std::lock_guard<std::mutex> guard(gLibrariesLock);
  auto it = gLibraries.find(path);
  if (it != gLibraries.end()) {
    getClassObject = it->second.getClassObject;
    return S_OK;
  }
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    LogWarn("CoGetClassObject: cannot load " + path + ": " + (why ? why : "?"));
    return CO_E_DLLNOTFOUND;
  }
  TLoadedLibrary lib;
  lib.handle = handle;
  lib.getClassObject = reinterpret_cast<TDllGetClassObject>(::dlsym(handle, "DllGetClassObject"));
  lib.canUnloadNow = reinterpret_cast<TDllCanUnloadNow>(::dlsym(handle, "DllCanUnloadNow"));
  if (lib.getClassObject == nullptr) {
    LogWarn("CoGetClassObject: " + path + " has no DllGetClassObject");
    ::dlclose(handle);
    return CO_E_ERRORINDLL;
  }
  gLibraries[path] = lib;
  getClassObject = lib.getClassObject;
  return S_OK;
}

}  // namespace

HRESULT CoGetClassObject(const TGuid& clsid, const TGuid& iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  std::string path;
  if (!ReadClassesValue(ClassKeyPath(clsid) + "\\InprocServer32", "", path) || path.empty()) return REGDB_E_CLASSNOTREG;
  // Only absolute paths: a bare name would be searched along the library path.
  if (path[0] != '/') return REGDB_E_CLASSNOTREG;
  TDllGetClassObject getClassObject = nullptr;
  std::shared_lock<std::shared_mutex> loaded(gUnloadLock);
  HRESULT hr = LoadServer(path, getClassObject);
  if (Failed(hr)) return hr;
  return getClassObject(&clsid, &iid, out);
}

HRESULT CoCreateInstance(const TGuid& clsid, IInterface* outer, const TGuid& iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  void* raw = nullptr;
  HRESULT hr = CoGetClassObject(clsid, IClassFactory::IID, &raw);
  // A class without a library may be served by a program of its own.
  if (hr == REGDB_E_CLASSNOTREG) return CoCreateLocalServerInstance(clsid, iid, out);
  if (Failed(hr)) return hr;
  auto factory = TRefPtr<IClassFactory>::Adopt(static_cast<IClassFactory*>(raw));
  return factory->CreateInstance(nullptr, iid, out);
}

HRESULT CLSIDFromProgID(const std::string& progId, TGuid* clsid) {
  if (clsid == nullptr) return E_POINTER;
  std::string text, current;
  if (progId.empty()) return CO_E_CLASSSTRING;
  // A version-independent ProgID names its current version under "CurVer".
  if (!ReadClassesValue(ProgIdKeyPath(progId) + "\\Clsid", "", text) &&
      !(ReadClassesValue(ProgIdKeyPath(progId) + "\\CurVer", "", current) && !current.empty() &&
        ReadClassesValue(ProgIdKeyPath(current) + "\\Clsid", "", text)))
    return CO_E_CLASSSTRING;
  return TGuid::TryParse(text, *clsid) ? S_OK : CO_E_CLASSSTRING;
}

void CoFreeUnusedLibraries() {
  std::unique_lock<std::shared_mutex> unloading(gUnloadLock);
  std::lock_guard<std::mutex> guard(gLibrariesLock);
  for (auto it = gLibraries.begin(); it != gLibraries.end();) {
    if (it->second.canUnloadNow && it->second.canUnloadNow() == S_OK) {
      ::dlclose(it->second.handle);
      it = gLibraries.erase(it);
    } else {
      ++it;
    }
  }
}

HRESULT CreateOleObject(const std::string& progId, TRefPtr<IDispatch>& out) {
  out.reset();
  TGuid clsid;
  HRESULT hr = CLSIDFromProgID(progId, &clsid);
  if (Failed(hr)) return hr;
  return CoCreate(clsid, out);
}
