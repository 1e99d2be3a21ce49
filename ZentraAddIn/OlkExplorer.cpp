/*
 * Ties the add-in to each explorer window of the mail program. Create connects a COlkExplorer to
 * its explorer's events and records it in a process-wide set. SetUp runs at once or on Activate:
 * on versions with command bars it adds the add-in's bar, and on 2003 or older it listens to the
 * bars' updates so OnUpdate can add the report and recall commands to the context menu. Close
 * drops these connections, and CloseAll closes every recorded explorer.
 */
#include "OlkExplorer.h"

#include <set>
#include <vector>

#include "AddIn.h"
#include "AddInLogFile.h"
#include "AddInText.h"
#include "MailItemContextMenu.h"
#include "OlkCmdBar.h"

namespace {

// Matched by this exact name, case included.
const char* const kContextMenuBarName = "Context Menu";

// The explorer objects connected to their windows; each holds itself alive
// through its event connection, so these pointers are valid until Close.
std::set<COlkExplorer*>& ConnectedExplorers() {
  static std::set<COlkExplorer*> explorers;
  return explorers;
}

// Answers true, so the caller adds nothing, when the controls or their count cannot be read; one
// unreadable control is logged and skipped.
bool HasCommandCaption(olk::ICommandBar& bar) {
  TRefPtr<olk::ICommandBarControls> controls;
  HRESULT hr = bar.get_Controls(controls);
  if (Succeeded(hr) && !controls) hr = E_FAIL;
  if (Failed(hr)) {
    AddInLogFailure(__FILE__, __LINE__, hr);
    // Without its controls nothing can be added either.
    return true;
  }
  int32_t count = 0;
  hr = controls->get_Count(&count);
  if (Failed(hr)) {
    AddInLogFailure(__FILE__, __LINE__, hr);
    return true;
  }
  const std::string report = GetAddInText(atReportCommand);
  const std::string recall = GetAddInText(atRecallCommand);
  for (int32_t i = 1; i <= count; ++i) {
    TRefPtr<olk::ICommandBarControl> control;
    std::string caption;
    hr = controls->Item(i, control);
    if (Succeeded(hr) && control) hr = control->get_Caption(&caption);
    if (Failed(hr)) {
      AddInLogFailure(__FILE__, __LINE__, hr);
      continue;
    }
    // Compared with the add-in's current texts, so a menu already holding either command is left
    // alone.
    if (caption == report || caption == recall) return true;
  }
  return false;
}

}  // namespace

// Null when the bars cannot be counted, when no bar has the name, or when the first bar with the
// name already holds a command. Bars that cannot be read are skipped.
TRefPtr<olk::ICommandBar> FindContextMenuWithoutCommands(olk::ICommandBars* bars) {
  if (!bars) return nullptr;
  int32_t count = 0;
  HRESULT hr = bars->get_Count(&count);
  if (Failed(hr)) {
    AddInLogFailure(__FILE__, __LINE__, hr);
    return nullptr;
  }
  for (int32_t i = 1; i <= count; ++i) {
    TRefPtr<olk::ICommandBar> bar;
    std::string name;
    hr = bars->Item(i, bar);
    if (Succeeded(hr) && bar) hr = bar->get_Name(&name);
    if (Failed(hr)) {
      AddInLogFailure(__FILE__, __LINE__, hr);
      continue;
    }
    if (!bar || name != kContextMenuBarName) continue;
    // Only the first bar of that name is looked at; later bars of the same name are never
    // returned.
    return HasCommandCaption(*bar) ? nullptr : bar;
  }
  return nullptr;
}

COlkExplorer::COlkExplorer(TRefPtr<olk::IExplorer> explorer) : explorer_(std::move(explorer)) {
  AddInLog(alInfo, "COlkExplorer");
}

COlkExplorer::~COlkExplorer() { AddInLog(alInfo, "~COlkExplorer"); }

TRefPtr<COlkExplorer> COlkExplorer::Create(TRefPtr<olk::IExplorer> explorer, bool isNew) {
  if (!explorer) return nullptr;
  TRefPtr<COlkExplorer> self(new COlkExplorer(std::move(explorer)));
  HRESULT hr = self->explorer_->Advise(self.get(), &self->cookie_);
  if (Failed(hr)) {
    AddInLogFailure(__FILE__, __LINE__, hr);
    // On a failed Advise the explorer is released and null returned, so the set holds only
    // connected objects.
    self->explorer_.reset();
    return nullptr;
  }
  self->connected_ = true;
  ConnectedExplorers().insert(self.get());
  // An existing window, or any window under 2007, is set up now; a new window of the other
  // versions waits for Activate.
  if (!isNew || IsOutlook2007(GetOutlookMajorVersion())) self->SetUp();
  return self;
}

void COlkExplorer::SetUp() {
  if (setUp_ || !explorer_) return;
  // Marked before the work, so a setup that fails partway is not tried again on a later Activate.
  setUp_ = true;
  const int major = GetOutlookMajorVersion();
  if (!UsesCommandBars(major)) return;  // 2010 has the ribbon
  TRefPtr<olk::ICommandBars> bars;
  HRESULT hr = explorer_->get_CommandBars(bars);
  if (Succeeded(hr) && !bars) hr = E_FAIL;
  if (Failed(hr)) {
    AddInLogFailure(__FILE__, __LINE__, hr);
    return;
  }
  // bars_ is set only here, so on other versions OnUpdate returns at once.
  if (IsOutlook2003OrOlder(major)) {
    hr = bars->Advise(this, &barsCookie_);
    if (Failed(hr)) {
      AddInLogFailure(__FILE__, __LINE__, hr);
    } else {
      bars_ = bars;
      barsConnected_ = true;
    }
  }
  // A failed Create leaves cmdBar_ null, which Close allows.
  cmdBar_ = COlkCmdBar::Create(bars.get());
}

void COlkExplorer::Activate() {
  try {
    SetUp();
  } catch (...) {
    AddInLog(alError, "COlkExplorer: setting the window up failed unexpectedly");
  }
}

void COlkExplorer::Close() {
  // Unadvise drops the explorer's reference to this object, maybe the last.
  TRefPtr<COlkExplorer> keepAlive(this);
  // Removed first, so ConnectedCount and any later CloseAll no longer see it.
  ConnectedExplorers().erase(this);
  try {
    if (connected_ && explorer_) {
      HRESULT hr = explorer_->Unadvise(cookie_);
      if (Failed(hr)) AddInLogFailure(__FILE__, __LINE__, hr);
    }
    connected_ = false;
    if (cmdBar_) cmdBar_->TearDown();
    cmdBar_.reset();
    if (barsConnected_ && bars_) {
      HRESULT hr = bars_->Unadvise(barsCookie_);
      if (Failed(hr)) AddInLogFailure(__FILE__, __LINE__, hr);
    }
    barsConnected_ = false;
    bars_.reset();
    explorer_.reset();
  } catch (...) {
    AddInLog(alError, "COlkExplorer: closing failed unexpectedly");
  }
}

void COlkExplorer::CloseAll() {
  std::vector<TRefPtr<COlkExplorer>> open;
  // Copied into owning references first, since each Close erases itself from the set and may
  // release the last other reference.
  for (COlkExplorer* explorer : ConnectedExplorers()) open.emplace_back(explorer);
  for (auto& explorer : open) explorer->Close();
}

int COlkExplorer::ConnectedCount() { return static_cast<int>(ConnectedExplorers().size()); }

void COlkExplorer::OnUpdate() {
  try {
    // Nothing is added while the add-in is not connected, or after Close has dropped bars_ and
    // explorer_.
    if (!bars_ || !explorer_ || !IsAddInConnected()) return;
    TRefPtr<olk::ICommandBar> menu = FindContextMenuWithoutCommands(bars_.get());
    if (menu) GetMailItemContextMenu().Show(explorer_, menu);
  } catch (...) {
    AddInLog(alError, "COlkExplorer: the context menu update failed unexpectedly");
  }
}
