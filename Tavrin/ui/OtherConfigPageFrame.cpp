#include "OtherConfigPageFrame.h"

#include <QCheckBox>

#include "DialogFont.h"

TOtherConfigPageFrame::TOtherConfigPageFrame(QWidget* parent) : QWidget(parent) {
  setObjectName("OtherPageFrame");
  tntCbtntCbRestartAutorun = new QCheckBox(LangText("TOtherConfigPageFrame", "AppConfigAutoStart"), this);
  SetDialogFont({this, tntCbtntCbRestartAutorun});
}

int TOtherConfigPageFrame::MinimumWidth() { return HintSize(tntCbtntCbRestartAutorun).width() + 16; }

int TOtherConfigPageFrame::LayOut(int width) {
  TLayout layout(0);
  ApplyRect(tntCbtntCbRestartAutorun, layout.PlaceStretched(width, HintSize(tntCbtntCbRestartAutorun).height()));
  return layout.Y() + layout.Top() - layout.VerticalGap();
}
