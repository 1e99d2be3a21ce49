// The interfaces of the COM-style layer above IInterface: late binding by
// member id or name (IDispatch) and class factories (IClassFactory).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Interface.h"

using DISPID = int32_t;
constexpr DISPID DISPID_UNKNOWN = -1;

constexpr HRESULT DISP_E_MEMBERNOTFOUND = static_cast<HRESULT>(0x80020003u);
constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005u);
constexpr HRESULT DISP_E_UNKNOWNNAME = static_cast<HRESULT>(0x80020006u);
constexpr HRESULT DISP_E_BADPARAMCOUNT = static_cast<HRESULT>(0x8002000Eu);
constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
constexpr HRESULT CO_E_DLLNOTFOUND = static_cast<HRESULT>(0x8004015Fu);
constexpr HRESULT CO_E_ERRORINDLL = static_cast<HRESULT>(0x800401F9u);
constexpr HRESULT CO_E_CLASSSTRING = static_cast<HRESULT>(0x800401F3u);
constexpr HRESULT SELFREG_E_CLASS = static_cast<HRESULT>(0x80040201u);

// A late-bound value: nothing, a 32-bit integer, a double (dates), UTF-8 text
// or an interface reference.
struct TVariant {
  enum TKind { vtEmpty, vtInt, vtDouble, vtText, vtInterface };
  TKind kind = vtEmpty;
  int32_t intValue = 0;
  double doubleValue = 0;
  std::string text;
  TRefPtr<IInterface> object;

  static TVariant FromInt(int32_t v) {
    TVariant r;
    r.kind = vtInt;
    r.intValue = v;
    return r;
  }
  static TVariant FromDouble(double v) {
    TVariant r;
    r.kind = vtDouble;
    r.doubleValue = v;
    return r;
  }
  static TVariant FromText(std::string v) {
    TVariant r;
    r.kind = vtText;
    r.text = std::move(v);
    return r;
  }
  static TVariant FromObject(TRefPtr<IInterface> v) {
    TVariant r;
    r.kind = vtInterface;
    r.object = std::move(v);
    return r;
  }
};

enum class TInvokeKind { Method, PropertyGet, PropertyPut };

// Late binding: a member is found by name (case-insensitive) and called by
// its member id. Methods take their in-arguments in `args` in declaration
// order; out-arguments come back in `args` after them and the return value in
// `result`.
class IDispatch : public IInterface {
 public:
  static constexpr TGuid IID = MakeGuid("{00020400-0000-0000-C000-000000000046}");
  virtual HRESULT GetIDsOfNames(const std::string& name, DISPID* id) = 0;
  virtual HRESULT Invoke(DISPID id, TInvokeKind kind, std::vector<TVariant>& args, TVariant* result) = 0;
};

class IClassFactory : public IInterface {
 public:
  static constexpr TGuid IID = MakeGuid("{00000001-0000-0000-C000-000000000046}");
  // `outer` must be null: aggregation is not supported.
  virtual HRESULT CreateInstance(IInterface* outer, const TGuid& iid, void** out) = 0;
  virtual HRESULT LockServer(bool lock) = 0;
};

// The exported entry points of an in-process server library, by name.
extern "C" {
using TDllGetClassObject = HRESULT (*)(const TGuid* clsid, const TGuid* iid, void** out);
using TDllCanUnloadNow = HRESULT (*)();
using TDllRegisterServer = HRESULT (*)();
using TDllUnregisterServer = HRESULT (*)();
}
