/*
 * Builds an explorer's temporary command bar with one start button and keeps the bar's place
 * across sessions. Create adds the bar, applies the place stored through CApplicationInfo,
 * protects the bar and adds the button. The button is connected to this object, whose Click starts
 * the tray program. TearDown undoes this: it disconnects, writes the bar's current place back to
 * the settings and deletes the bar.
 */
#include "OlkCmdBar.h"

#include "AddInLogFile.h"
#include "AddInText.h"
#include "ApplicationInfo.h"
#include "StartTavrin.h"

COlkCmdBar::COlkCmdBar() { AddInLog(alInfo, "COlkCmdBar"); }

COlkCmdBar::~COlkCmdBar() { AddInLog(alInfo, "~COlkCmdBar"); }

TRefPtr<COlkCmdBar> COlkCmdBar::Create(olk::ICommandBars* bars) {
  if (!bars) {
    AddInLogFailure(__FILE__, __LINE__, E_POINTER);
    return nullptr;
  }
  // On any failure below, self is released on return, so the caller gets null.
  TRefPtr<COlkCmdBar> self(new COlkCmdBar());
  HRESULT hr = bars->Add(GetAddInText(atCmdBarName), olk::msoBarTop, true, self->bar_);
  if (Succeeded(hr) && !self->bar_) hr = E_FAIL;
  if (Failed(hr)) {
    AddInLogFailure(__FILE__, __LINE__, hr);
    return nullptr;
  }
  // Where the user left the last one.
  const TCmdBarPos pos = CApplicationInfo().ReadCmdBarPos();
  olk::ICommandBar& bar = *self->bar_;
  // Each failing setter is logged with its own line and does not stop the others.
  auto check = [](HRESULT result, int line) {
    if (Failed(result)) AddInLogFailure(__FILE__, line, result);
  };
  check(bar.put_Position(pos.Position), __LINE__);
  check(bar.put_RowIndex(pos.Rowindex), __LINE__);
  check(bar.put_Top(pos.Top), __LINE__);
  check(bar.put_Left(pos.Left), __LINE__);
  check(bar.put_Visible(pos.Visible), __LINE__);
  // No customising: the bar is rebuilt each session.
  check(bar.put_Protection(1), __LINE__);
  self->AddStartButton();
  return self;
}

void COlkCmdBar::AddStartButton() {
  TRefPtr<olk::ICommandBarControls> controls;
  HRESULT hr = bar_->get_Controls(controls);
  if (Succeeded(hr) && !controls) hr = E_FAIL;
  if (Failed(hr)) {
    AddInLogFailure(__FILE__, __LINE__, hr);
    return;
  }
  TRefPtr<olk::ICommandBarControl> control;
  hr = controls->Add(olk::msoControlButton, 0, true, control);
  if (Succeeded(hr) && !control) hr = E_FAIL;
  if (Failed(hr)) {
    AddInLogFailure(__FILE__, __LINE__, hr);
    return;
  }
  button_ = control.As<olk::ICommandBarButton>();
  if (!button_) {
    AddInLogFailure(__FILE__, __LINE__, E_NOINTERFACE);
    return;
  }
  hr = button_->put_Caption(GetAddInText(atCmdBarCaption));
  if (Failed(hr)) AddInLogFailure(__FILE__, __LINE__, hr);
  hr = button_->put_TooltipText(GetAddInText(atCmdBarTooltip));
  if (Failed(hr)) AddInLogFailure(__FILE__, __LINE__, hr);
  // After Advise the button holds a reference to this object until TearDown unadvises it;
  // buttonConnected_ records that there is something to undo.
  hr = button_->Advise(this, &buttonCookie_);
  if (Failed(hr)) {
    AddInLogFailure(__FILE__, __LINE__, hr);
    return;
  }
  buttonConnected_ = true;
}

void COlkCmdBar::TearDown() {
  // Unadvise drops the button's reference to this object, maybe the last
  // but the caller's.
  TRefPtr<COlkCmdBar> keepAlive(this);
  // Only a successful Advise is undone. The flag and button_ are cleared either way, so a second
  // call returns at the bar check.
  if (buttonConnected_ && button_) {
    HRESULT hr = button_->Unadvise(buttonCookie_);
    if (Failed(hr)) AddInLogFailure(__FILE__, __LINE__, hr);
  }
  buttonConnected_ = false;
  button_.reset();
  if (!bar_) return;
  TCmdBarPos pos;
  bool visible = true;
  auto check = [](HRESULT result, int line) {
    if (Failed(result)) AddInLogFailure(__FILE__, line, result);
    return Succeeded(result);
  };
  // A value that cannot be read keeps what the file has.
  const TCmdBarPos stored = CApplicationInfo().ReadCmdBarPos();
  if (!check(bar_->get_Position(&pos.Position), __LINE__)) pos.Position = stored.Position;
  if (!check(bar_->get_Top(&pos.Top), __LINE__)) pos.Top = stored.Top;
  if (!check(bar_->get_Left(&pos.Left), __LINE__)) pos.Left = stored.Left;
  if (!check(bar_->get_RowIndex(&pos.Rowindex), __LINE__)) pos.Rowindex = stored.Rowindex;
  pos.Visible = check(bar_->get_Visible(&visible), __LINE__) ? visible : stored.Visible;
  // The place is written before Delete; a failed Delete still drops the bar reference.
  CApplicationInfo().WriteCmdBarPos(pos);
  check(bar_->Delete(), __LINE__);
  bar_.reset();
}

void COlkCmdBar::Click(olk::ICommandBarButton* /*button*/, bool* /*cancelDefault*/) {
  // Any exception from StartTavrin is caught and logged, so none leaves the button's event call.
  try {
    StartTavrin();
  } catch (...) {
    AddInLog(alError, "COlkCmdBar: starting Tavrin failed unexpectedly");
  }
}
