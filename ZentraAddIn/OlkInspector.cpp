/*
 * Keeps one event-connected object per open item window and registers each in a static set while
 * its event connection lasts. Create advises the inspector, records the object and sets the
 * compose window up. Activate repeats that setup. Close unadvises, removes the object from the set
 * and drops the inspector. CloseAll closes every registered object.
 */
#include "OlkInspector.h"

#include <set>
#include <vector>

#include "AddInLogFile.h"
#include "InspectorHelper.h"

namespace {

// The inspector objects connected to their windows (each alive through its
// event connection until Close).
std::set<COlkInspector*>& ConnectedInspectors() {
  static std::set<COlkInspector*> inspectors;
  return inspectors;
}

}  // namespace

COlkInspector::COlkInspector(TRefPtr<olk::IInspector> inspector) : inspector_(std::move(inspector)) {
  AddInLog(alInfo, "COlkInspector");
}

COlkInspector::~COlkInspector() { AddInLog(alInfo, "~COlkInspector"); }

TRefPtr<COlkInspector> COlkInspector::Create(TRefPtr<olk::IInspector> inspector) {
  if (!inspector) return nullptr;
  TRefPtr<COlkInspector> self(new COlkInspector(std::move(inspector)));
  HRESULT hr = self->inspector_->Advise(self.get(), &self->cookie_);
  if (Failed(hr)) {
    AddInLogFailure(__FILE__, __LINE__, hr);
  } else {
    self->connected_ = true;
    ConnectedInspectors().insert(self.get());
  }
  // This runs even when Advise failed, so the window is set up once even though no Activate event
  // will reach this object.
  self->SetupComposeWindow();
  return self;
}

void COlkInspector::SetupComposeWindow() {
  if (!inspector_) return;
  try {
    InspectorHelper(inspector_).SetupComposeWindow();
  } catch (...) {
    AddInLog(alError, "COlkInspector: setting up the compose window failed");
  }
}

void COlkInspector::Activate() { SetupComposeWindow(); }

void COlkInspector::Close() {
  // Unadvise drops the inspector's reference to this object, maybe the last.
  TRefPtr<COlkInspector> keepAlive(this);
  ConnectedInspectors().erase(this);
  if (connected_ && inspector_) {
    HRESULT hr = inspector_->Unadvise(cookie_);
    if (Failed(hr)) AddInLogFailure(__FILE__, __LINE__, hr);
    connected_ = false;
  }
  inspector_.reset();
}

void COlkInspector::CloseAll() {
  std::vector<TRefPtr<COlkInspector>> open;
  // The objects are copied first, each held by a reference. Close erases from the set, which would
  // break this loop's iterator, and Close may drop an object's last outside reference.
  for (COlkInspector* inspector : ConnectedInspectors()) open.emplace_back(inspector);
  for (auto& inspector : open) inspector->Close();
}

int COlkInspector::ConnectedCount() { return static_cast<int>(ConnectedInspectors().size()); }
