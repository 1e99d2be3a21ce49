// The exported entry points of libEaslink.so: class factories for the 26
// component classes and registration in the registry store.
#include "ActiveSyncObjects.h"

#define EASLINK_EXPORT extern "C" __attribute__((visibility("default")))

EASLINK_EXPORT HRESULT DllGetClassObject(const TGuid* clsid, const TGuid* iid, void** out) {
  return ComServerGetClassObject(kEaslinkServer, clsid, iid, out);
}

EASLINK_EXPORT HRESULT DllCanUnloadNow() { return ComServerCanUnloadNow(); }

EASLINK_EXPORT HRESULT DllRegisterServer() {
  return ComServerRegister(kEaslinkServer, ModulePathOf(reinterpret_cast<const void*>(&DllGetClassObject)),
                           GetRegistrationHive());
}

EASLINK_EXPORT HRESULT DllUnregisterServer() { return ComServerUnregister(kEaslinkServer, GetRegistrationHive()); }
