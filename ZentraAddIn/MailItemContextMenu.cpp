#include "MailItemContextMenu.h"

#include "AddIn.h"
#include "AddInLogFile.h"
#include "AddInText.h"
#include "ComServer.h"
#include "ExplorerHelper.h"

// The Click connection of one context-menu button. It points back at the
// menu object without a reference: the object disconnects it before it goes.
class TContextMenuButtonSink : public TInterfaced<olk::ICommandBarButtonEvents> {
 public:
  TContextMenuButtonSink(CMailItemContextMenu* owner, bool recall) : owner_(owner), recall_(recall) {}

  void Click(olk::ICommandBarButton* /*button*/, bool* /*cancelDefault*/) override {
    // The command may show a box whose loop lets the menu be rebuilt, which
    // disconnects this sink; keep it alive until the click is over.
    TRefPtr<TContextMenuButtonSink> keepAlive(this);
    CMailItemContextMenu* owner = owner_;
    if (owner) owner->RunCommand(recall_);
  }
  void Detach() { owner_ = nullptr; }

 private:
  CMailItemContextMenu* owner_;
  const bool recall_;
  TComObjectCounter counter_;
};

CMailItemContextMenu::CMailItemContextMenu() { AddInLog(alInfo, "CMailItemContextMenu"); }

CMailItemContextMenu::~CMailItemContextMenu() {
  DropButtons();
  AddInLog(alInfo, "~CMailItemContextMenu");
}

void CMailItemContextMenu::DropButtons() {
  for (TButton* slot : {&report_, &recall_}) {
    if (slot->sink) slot->sink->Detach();
    if (slot->connected && slot->button) {
      HRESULT hr = slot->button->Unadvise(slot->cookie);
      if (Failed(hr)) AddInLogFailure(__FILE__, __LINE__, hr);
    }
    *slot = TButton();
  }
}

void CMailItemContextMenu::Show(TRefPtr<olk::IExplorer> explorer, TRefPtr<olk::ICommandBar> bar) {
  if (!explorer || !bar) return;
  ExplorerHelper helper(explorer);
  if (!helper.IsMailButtonVisible()) return;
  int32_t protection = 0;
  HRESULT hr = bar->get_Protection(&protection);
  if (Failed(hr)) AddInLogFailure(__FILE__, __LINE__, hr);
  hr = bar->put_Protection(0);
  if (Failed(hr)) AddInLogFailure(__FILE__, __LINE__, hr);
  DropButtons();
  explorer_ = explorer;

  TRefPtr<olk::ICommandBarControls> controls;
  hr = bar->get_Controls(controls);
  if (Succeeded(hr) && !controls) hr = E_FAIL;
  if (Failed(hr)) {
    AddInLogFailure(__FILE__, __LINE__, hr);
  } else {
    // 2007: a line between the mail program's entries and the commands.
    if (IsOutlook2007(GetOutlookMajorVersion())) {
      TRefPtr<olk::ICommandBarControl> first;
      hr = controls->Item(1, first);
      if (Succeeded(hr) && first) hr = first->put_BeginGroup(true);
      if (Failed(hr)) AddInLogFailure(__FILE__, __LINE__, hr);
    }
    AddButton(*controls, false, helper.IsMailButtonEnabled(false), report_);
    AddButton(*controls, true, helper.IsMailButtonEnabled(true), recall_);
  }
  hr = bar->put_Protection(protection);
  if (Failed(hr)) AddInLogFailure(__FILE__, __LINE__, hr);
}

void CMailItemContextMenu::AddButton(olk::ICommandBarControls& controls, bool recall, bool enabled, TButton& slot) {
  // Report first, recall second, both above the mail program's entries.
  TRefPtr<olk::ICommandBarControl> control;
  HRESULT hr = controls.Add(olk::msoControlButton, recall ? 2 : 1, true, control);
  if (Succeeded(hr) && !control) hr = E_FAIL;
  if (Failed(hr)) {
    AddInLogFailure(__FILE__, __LINE__, hr);
    return;
  }
  slot.button = control.As<olk::ICommandBarButton>();
  if (!slot.button) {
    AddInLogFailure(__FILE__, __LINE__, E_NOINTERFACE);
    return;
  }
  hr = slot.button->put_Caption(GetAddInText(recall ? atRecallCommand : atReportCommand));
  if (Failed(hr)) AddInLogFailure(__FILE__, __LINE__, hr);
  slot.sink = TRefPtr<TContextMenuButtonSink>(new TContextMenuButtonSink(this, recall));
  hr = slot.button->Advise(slot.sink.get(), &slot.cookie);
  if (Failed(hr)) {
    AddInLogFailure(__FILE__, __LINE__, hr);
  } else {
    slot.connected = true;
  }
  hr = slot.button->put_Enabled(enabled);
  if (Failed(hr)) AddInLogFailure(__FILE__, __LINE__, hr);
}

void CMailItemContextMenu::RunCommand(bool recall) {
  // The command may outlive this object's buttons (see the sink).
  TRefPtr<olk::IExplorer> explorer = explorer_;
  if (!explorer) return;
  try {
    ExplorerHelper helper(explorer);
    if (recall)
      helper.RecallSelectedMail();
    else
      helper.ReportSelectedMail();
  } catch (...) {
    AddInLog(alError, "CMailItemContextMenu: the command failed unexpectedly");
  }
}
