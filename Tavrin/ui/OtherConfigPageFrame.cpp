#include "OtherConfigPageFrame.h"

#include <QCheckBox>
#include <algorithm>

#include "DialogFont.h"

TOtherConfigPageFrame::TOtherConfigPageFrame(QWidget* parent) : QWidget(parent) {
  setObjectName("OtherPageFrame");
  tntCbtntCbRestartAutorun = new QCheckBox(LangText("TOtherConfigPageFrame", "AppConfigAutoStart"), this);
  tntCbUsageReport = new QCheckBox(LangText("TOtherConfigPageFrame", "AppConfigUsageReport"), this);
  tntCbUsageReport->setObjectName("UsageReport");
  SetDialogFont({this, tntCbtntCbRestartAutorun, tntCbUsageReport});
}

int TOtherConfigPageFrame::MinimumWidth() {
  return std::max(HintSize(tntCbtntCbRestartAutorun).width(), HintSize(tntCbUsageReport).width()) + 16;
}

int TOtherConfigPageFrame::LayOut(int width) {
  TLayout layout(0);
  ApplyRect(tntCbtntCbRestartAutorun, layout.PlaceStretched(width, HintSize(tntCbtntCbRestartAutorun).height()));
  ApplyRect(tntCbUsageReport, layout.PlaceStretched(width, HintSize(tntCbUsageReport).height()));
  return layout.Y() + layout.Top() - layout.VerticalGap();
}
