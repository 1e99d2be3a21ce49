// The client half of the COM-style layer: creating objects by class id or
// ProgID from the registrations in the registry store. In-process servers
// are loaded with dlopen and asked for a class factory through their exported
// DllGetClassObject; a loaded library stays loaded until
// CoFreeUnusedLibraries finds it idle.
#pragma once

#include <string>

#include "ComTypes.h"

// The class factory of `clsid`, queried for `iid`. The registration is read
// from the per-user hive first, then the machine hive (key
// "Software\Classes\CLSID\{...}\InprocServer32", default value = absolute
// path of the library). REGDB_E_CLASSNOTREG when there is none,
// CO_E_DLLNOTFOUND when the library cannot be loaded, CO_E_ERRORINDLL when it
// has no DllGetClassObject. Blocks only for the dlopen.
HRESULT CoGetClassObject(const TGuid& clsid, const TGuid& iid, void** out);
// A new object of `clsid`, queried for `iid`; `outer` must be null.
HRESULT CoCreateInstance(const TGuid& clsid, IInterface* outer, const TGuid& iid, void** out);
// The class id registered for a ProgID ("Easlink.ASContact"), following
// "CurVer" for a version-independent one; CO_E_CLASSSTRING when unknown.
HRESULT CLSIDFromProgID(const std::string& progId, TGuid* clsid);
// Automation's object creation: the class of `progId`, created (in-process
// or by its local server) and asked for IDispatch.
HRESULT CreateOleObject(const std::string& progId, TRefPtr<IDispatch>& out);
// Unloads every loaded server library whose DllCanUnloadNow says S_OK.
void CoFreeUnusedLibraries();

// Typed convenience: `auto hr = CoCreate(CLSID_X, obj)` with TRefPtr<IX> obj.
template <class T>
HRESULT CoCreate(const TGuid& clsid, TRefPtr<T>& out) {
  void* raw = nullptr;
  HRESULT hr = CoCreateInstance(clsid, nullptr, T::IID, &raw);
  out = Succeeded(hr) ? TRefPtr<T>::Adopt(static_cast<T*>(raw)) : TRefPtr<T>();
  return hr;
}
