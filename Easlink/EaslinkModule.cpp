// The exported entry points of libEaslink.so: class factories for the 26
// component classes and registration in the registry store.
#include "ActiveSyncObjects.h"
#include "ServiceSettings.h"
#include "TavrinPath.h"
#include "TlsSession.h"

#define EASLINK_EXPORT extern "C" __attribute__((visibility("default")))

EASLINK_EXPORT HRESULT DllGetClassObject(const TGuid* clsid, const TGuid* iid, void** out) {
  // The loaded library keeps its own copy of the TLS layer, so it does not
  // see the extra root its host trusts. Every new protocol object therefore
  // reads it from the suite's "Service" settings, as the other programs do.
  if (clsid && *clsid == CLSID_ActiveSyncProtocol) {
    RecomputePaths();
    // Also when it is empty: a root that was removed is trusted no longer.
    SetTlsExtraCaFile(LoadServiceSettings(GetIniFileName()).CaFile);
  }
  return ComServerGetClassObject(kEaslinkServer, clsid, iid, out);
}

EASLINK_EXPORT HRESULT DllCanUnloadNow() { return ComServerCanUnloadNow(); }

EASLINK_EXPORT HRESULT DllRegisterServer() {
  return ComServerRegister(kEaslinkServer, ModulePathOf(reinterpret_cast<const void*>(&DllGetClassObject)),
                           GetRegistrationHive());
}

EASLINK_EXPORT HRESULT DllUnregisterServer() { return ComServerUnregister(kEaslinkServer, GetRegistrationHive()); }
