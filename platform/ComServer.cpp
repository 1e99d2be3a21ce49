/*
 * Hands out class factories for a library's static class table, counts that library's live objects
 * and server locks in one atomic counter, and writes or removes its registry keys.
 * ComServerGetClassObject wraps the matching entry in a fresh factory, whose CreateInstance calls
 * the entry's create function and queries the result. Each factory also holds a TComObjectCounter,
 * so a live factory keeps ComServerCanUnloadNow at S_FALSE, just as a live object or a LockServer
 * lock does.
 */
#include "ComServer.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "LogFile.h"

namespace {

// Not an inline member: such statics are merged across loaded libraries, and
// every server library must count only its own objects.
std::atomic<long> gModuleCount{0};

class TClassFactory : public TInterfaced<IClassFactory> {
 public:
  explicit TClassFactory(const TComClassEntry& entry) : entry_(entry) {}

  HRESULT CreateInstance(IInterface* outer, const TGuid& iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    TRefPtr<IInterface> object;
    try {
      // A throwing create function and a null result both come back as E_OUTOFMEMORY, so no
      // exception leaves the factory.
      object = entry_.create();
    } catch (...) {
      return E_OUTOFMEMORY;
    }
    if (!object) return E_OUTOFMEMORY;
    return object->QueryInterface(iid, out);
  }
  HRESULT LockServer(bool lock) override {
    if (lock)
      TComModule::Lock();
    else
      TComModule::Unlock();
    return S_OK;
  }

 private:
  const TComClassEntry& entry_;  // lives in the library's static class table
  TComObjectCounter counter_;
};

}  // namespace

void TComModule::Lock() { gModuleCount.fetch_add(1, std::memory_order_relaxed); }
void TComModule::Unlock() { gModuleCount.fetch_sub(1, std::memory_order_relaxed); }
long TComModule::Count() { return gModuleCount.load(std::memory_order_relaxed); }

std::string ClassKeyPath(const TGuid& clsid) { return "Software\\Classes\\CLSID\\" + clsid.ToString(); }
std::string ProgIdKeyPath(const std::string& progId) { return "Software\\Classes\\" + progId; }

HRESULT ComServerGetClassObject(const TComServerInfo& info, const TGuid* clsid, const TGuid* iid, void** out) {
  if (out == nullptr || clsid == nullptr || iid == nullptr) return E_POINTER;
  *out = nullptr;
  for (size_t i = 0; i < info.classCount; ++i) {
    if (!(info.classes[i].clsid == *clsid)) continue;
    // A new factory is made per request, and the first entry whose class id matches wins.
    TRefPtr<TClassFactory> factory(new TClassFactory(info.classes[i]));
    return factory->QueryInterface(*iid, out);
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT ComServerCanUnloadNow() { return TComModule::Count() == 0 ? S_OK : S_FALSE; }

TRegistryHive GetRegistrationHive() {
  const char* scope = std::getenv("TAVRIN_REGISTRY_SCOPE");
  return (scope && std::strcmp(scope, "machine") == 0) ? TRegistryHive::LocalMachine : TRegistryHive::CurrentUser;
}

HRESULT ComServerRegister(const TComServerInfo& info, const std::string& modulePath, TRegistryHive hive) {
  // Only an absolute path is written; an empty or relative one fails before the hive is opened.
  if (modulePath.empty() || modulePath[0] != '/') return SELFREG_E_CLASS;
  bool ok = RegEdit(hive, [&](TRegistryStore& s) {
    bool good = true;
    for (size_t i = 0; i < info.classCount; ++i) {
      const TComClassEntry& c = info.classes[i];
      std::string key = ClassKeyPath(c.clsid);
      // For library name Lib and class Item, the ProgID is Lib.Item; it is stored under the class
      // key and also as its own key that points back to the class id.
      std::string progId = std::string(info.libraryName) + "." + c.name;
      // Chaining through good stops writing at the first refused value, and a false result makes
      // RegEdit return without saving, so a failed registration leaves the hive file as it was.
      good = good && s.WriteString(key, "", c.helpString);
      good = good && s.WriteString(key + "\\InprocServer32", "", modulePath);
      good = good && s.WriteString(key + "\\InprocServer32", "ThreadingModel", info.threadingModel);
      good = good && s.WriteString(key + "\\ProgID", "", progId);
      good = good && s.WriteString(ProgIdKeyPath(progId), "", c.helpString);
      good = good && s.WriteString(ProgIdKeyPath(progId) + "\\Clsid", "", c.clsid.ToString());
    }
    std::string lib = "Software\\Classes\\TypeLib\\" + info.libraryId.ToString() + "\\" + info.libraryVersion;
    good = good && s.WriteString(lib, "", info.libraryHelp);
    good = good && s.WriteString(lib + "\\0\\linux64", "", modulePath);
    return good;
  });
  if (!ok) {
    LogError(std::string("Registration of ") + info.libraryName + " failed");
    return SELFREG_E_CLASS;
  }
  return S_OK;
}

HRESULT ComServerUnregister(const TComServerInfo& info, TRegistryHive hive) {
  bool ok = RegEdit(hive, [&](TRegistryStore& s) {
    for (size_t i = 0; i < info.classCount; ++i) {
      const TComClassEntry& c = info.classes[i];
      // Results are ignored, so keys that are already missing do not fail the pass; DeleteKey also
      // removes every subkey, such as InprocServer32 and Clsid.
      s.DeleteKey(ClassKeyPath(c.clsid));
      s.DeleteKey(ProgIdKeyPath(std::string(info.libraryName) + "." + c.name));
    }
    // Removes every registered version of the type library, not only info.libraryVersion.
    s.DeleteKey("Software\\Classes\\TypeLib\\" + info.libraryId.ToString());
    return true;
  });
  return ok ? S_OK : SELFREG_E_CLASS;
}

std::string ModulePathOf(const void* address) {
  Dl_info dl{};
  if (::dladdr(address, &dl) == 0 || dl.dli_fname == nullptr) return "";
  char resolved[4096];
  // realpath resolves symbolic links; when it fails, the name dladdr reported is returned
  // unchanged.
  if (::realpath(dl.dli_fname, resolved) == nullptr) return dl.dli_fname;
  return resolved;
}
