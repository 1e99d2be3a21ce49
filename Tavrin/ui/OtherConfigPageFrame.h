// The Other page of the settings dialog: starting the program at log-on,
// sending the daily usage report.
#pragma once

#include <QWidget>

class QCheckBox;

class TOtherConfigPageFrame : public QWidget {
  Q_OBJECT

 public:
  explicit TOtherConfigPageFrame(QWidget* parent);
  int LayOut(int width);
  int MinimumWidth();

  QCheckBox* tntCbtntCbRestartAutorun;
  QCheckBox* tntCbUsageReport;
};
