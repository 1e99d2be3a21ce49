// Base of objects that answer late-bound calls: members are looked up by
// name, ignoring case as automation does, in a table the object gives.
#pragma once

#include <cctype>
#include <cstddef>
#include <string>
#include <vector>

#include "ComTypes.h"

struct TDispatchMember {
  const char* name;
  DISPID id;
};

template <class... Extra>
class TDispatchObject : public TInterfaced<IDispatch, Extra...> {
 public:
  HRESULT GetIDsOfNames(const std::string& name, DISPID* id) override {
    if (id == nullptr) return E_POINTER;
    *id = DISPID_UNKNOWN;
    size_t count = 0;
    const TDispatchMember* members = Members(count);
    for (size_t i = 0; i < count; ++i) {
      if (SameName(name, members[i].name)) {
        *id = members[i].id;
        return S_OK;
      }
    }
    return DISP_E_UNKNOWNNAME;
  }

 protected:
  virtual const TDispatchMember* Members(size_t& count) const = 0;

  static bool SameName(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
      if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return i == a.size() && b[i] == '\0';
  }
  // Argument helpers for Invoke: false when the argument is missing or of
  // another kind (an empty value reads as 0 or "").
  static bool ArgInt(const std::vector<TVariant>& args, size_t index, int32_t& out) {
    if (index >= args.size()) return false;
    const TVariant& v = args[index];
    if (v.kind == TVariant::vtEmpty) out = 0;
    else if (v.kind == TVariant::vtInt) out = v.intValue;
    else return false;
    return true;
  }
  static bool ArgText(const std::vector<TVariant>& args, size_t index, std::string& out) {
    if (index >= args.size()) return false;
    const TVariant& v = args[index];
    if (v.kind == TVariant::vtEmpty) out.clear();
    else if (v.kind == TVariant::vtText) out = v.text;
    else return false;
    return true;
  }
};
