/*
 * Builds a one-class in-process server. The four exported Dll entry points hand the static kServer
 * description to the ComServer helpers, and its class table creates TTestCounter objects. Each
 * counter keeps its own running value. Its ModuleCount reports TComModule::Count(), so a test can
 * read the module's count through an object it holds.
 */
#include "TestComModule.h"

#include "ComServer.h"

namespace {

class TTestCounter : public TInterfaced<ITestCounter> {
 public:
  // Pre-increment: the first call on a new object returns 1.
  int Next() override { return ++value_; }
  long ModuleCount() override { return TComModule::Count(); }

 private:
  int value_ = 0;
  TComObjectCounter counter_;
};

TRefPtr<IInterface> CreateCounter() { return TRefPtr<IInterface>(new TTestCounter()); }

const TComClassEntry kClasses[] = {{CLSID_TestCounter, "TestCounter", "TestCounter Object", &CreateCounter}};
const TComServerInfo kServer = {"TavrinTest", MakeGuid("{0B1C2D3E-4F50-4162-8374-95A6B7C8D9E0}"), "TavrinTest Library",
                                "1.0", "Apartment", kClasses, 1};

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(const TGuid* clsid, const TGuid* iid,
                                                                            void** out) {
  return ComServerGetClassObject(kServer, clsid, iid, out);
}
extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() { return ComServerCanUnloadNow(); }
extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {
  // The module path is looked up from an address inside this library, that of DllGetClassObject.
  return ComServerRegister(kServer, ModulePathOf(reinterpret_cast<const void*>(&DllGetClassObject)),
                           GetRegistrationHive());
}
extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
  return ComServerUnregister(kServer, GetRegistrationHive());
}
