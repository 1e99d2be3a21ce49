// A tiny in-process server used to check activation through the registry
// store: one class with a counter.
#pragma once

#include "ComTypes.h"

class ITestCounter : public IInterface {
 public:
  static constexpr TGuid IID = MakeGuid("{3A4C0B8E-6D1F-4E2A-9B7C-1F2E3D4C5B6A}");
  virtual int Next() = 0;
  // Live objects of the module, as its own DllCanUnloadNow sees them.
  virtual long ModuleCount() = 0;
};

constexpr TGuid CLSID_TestCounter = MakeGuid("{8E1D2C3B-4A59-4687-9A0B-C1D2E3F40516}");
