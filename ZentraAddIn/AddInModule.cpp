// The exported entry points of libZentraAddIn.so: the class factory of the
// add-in's connection object and its registration in the registry store,
// with the mail program's add-in key that makes it load the add-in at
// start-up.
//
// Every key goes to the hive registration writes (GetRegistrationHive): the
// machine hive for a machine-wide registration, as the mail program's
// add-in key is designed, else the per-user hive, where the mail program
// looks first. A machine-wide add-in key must not announce to every user a
// class that only one user has registered.
#include "AddIn.h"
#include "ComServer.h"
#include "RegistryStore.h"

#define ZENTRA_ADDIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

const char* const kProgId = "ZentraAddIn.AddIn";
const char* const kVersionedProgId = "ZentraAddIn.AddIn.1";
const char* const kClassName = "AddIn Class";
const char* const kOutlookAddinKey = "Software\\Microsoft\\Office\\Outlook\\Addins\\ZentraAddIn.AddIn";
const char* const kFriendlyName = "Tavrin AddIn";
constexpr TGuid IID_IAddIn = IAddIn::IID;

TRefPtr<IInterface> CreateAddIn() { return TRefPtr<IInterface>(static_cast<IAddIn*>(new CAddIn())); }

const TComClassEntry kAddInClasses[] = {
    {CLSID_AddIn, "AddIn", kClassName, &CreateAddIn},
};
const TComServerInfo kAddInServer = {"ZentraAddIn", LIBID_ZENTRAADDINLib, "ZentraAddIn 1.0 Type Library", "1.0",
                                     "Apartment",   kAddInClasses,        1};

std::string ClassesKey(const std::string& path) { return "Software\\Classes\\" + path; }

HRESULT RegisterAddIn(const std::string& modulePath, TRegistryHive hive) {
  if (modulePath.empty() || modulePath[0] != '/') return SELFREG_E_CLASS;
  const std::string clsid = CLSID_AddIn.ToString();
  const std::string libid = LIBID_ZENTRAADDINLib.ToString();
  bool ok = RegEdit(hive, [&](TRegistryStore& s) {
    const std::string key = ClassKeyPath(CLSID_AddIn);
    const std::string typeLib = ClassesKey("TypeLib\\" + libid + "\\" + kAddInServer.libraryVersion);
    const std::string iface = ClassesKey("Interface\\" + IID_IAddIn.ToString());
    return s.WriteString(key, "", kClassName) &&
           s.WriteString(key + "\\InprocServer32", "", modulePath) &&
           s.WriteString(key + "\\InprocServer32", "ThreadingModel", kAddInServer.threadingModel) &&
           s.WriteString(key + "\\ProgID", "", kVersionedProgId) &&
           s.WriteString(key + "\\VersionIndependentProgID", "", kProgId) && s.CreateKey(key + "\\Programmable") &&
           s.WriteString(key + "\\TypeLib", "", libid) &&
           s.WriteString(ProgIdKeyPath(kVersionedProgId), "", kClassName) &&
           s.WriteString(ProgIdKeyPath(kVersionedProgId) + "\\CLSID", "", clsid) &&
           s.WriteString(ProgIdKeyPath(kProgId), "", kClassName) &&
           s.WriteString(ProgIdKeyPath(kProgId) + "\\CLSID", "", clsid) &&
           s.WriteString(ProgIdKeyPath(kProgId) + "\\CurVer", "", kVersionedProgId) &&
           s.WriteString(typeLib, "", kAddInServer.libraryHelp) &&
           s.WriteString(typeLib + "\\0\\linux64", "", modulePath) &&
           s.WriteString(iface, "", "IAddIn") && s.WriteString(iface + "\\TypeLib", "", libid) &&
           s.WriteString(iface + "\\TypeLib", "Version", kAddInServer.libraryVersion) &&
           s.WriteString(kOutlookAddinKey, "FriendlyName", kFriendlyName) &&
           s.WriteString(kOutlookAddinKey, "Description", kFriendlyName) &&
           s.WriteString(kOutlookAddinKey, "LoadBehavior", "3") &&
           s.WriteString(kOutlookAddinKey, "CommandLineSafe", "0");
  });
  return ok ? S_OK : SELFREG_E_CLASS;
}

HRESULT UnregisterAddIn(TRegistryHive hive) {
  bool ok = RegEdit(hive, [&](TRegistryStore& s) {
    s.DeleteKey(ClassKeyPath(CLSID_AddIn));
    s.DeleteKey(ProgIdKeyPath(kVersionedProgId));
    s.DeleteKey(ProgIdKeyPath(kProgId));
    s.DeleteKey(ClassesKey("TypeLib\\" + LIBID_ZENTRAADDINLib.ToString()));
    s.DeleteKey(ClassesKey("Interface\\" + IID_IAddIn.ToString()));
    s.DeleteKey(kOutlookAddinKey);
    return true;
  });
  return ok ? S_OK : SELFREG_E_CLASS;
}

}  // namespace

ZENTRA_ADDIN_EXPORT HRESULT DllGetClassObject(const TGuid* clsid, const TGuid* iid, void** out) {
  return ComServerGetClassObject(kAddInServer, clsid, iid, out);
}

ZENTRA_ADDIN_EXPORT HRESULT DllCanUnloadNow() { return ComServerCanUnloadNow(); }

ZENTRA_ADDIN_EXPORT HRESULT DllRegisterServer() {
  return RegisterAddIn(ModulePathOf(reinterpret_cast<const void*>(&DllGetClassObject)), GetRegistrationHive());
}

ZENTRA_ADDIN_EXPORT HRESULT DllUnregisterServer() { return UnregisterAddIn(GetRegistrationHive()); }
