// The Other page of the settings dialog: starting the program at log-on,
// sending the daily usage report, and the CardDAV server of the address
// books (on or off, its port, the address to give mail programs).
#pragma once

#include <QWidget>

#include "SettingTypes.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

class TOtherConfigPageFrame : public QWidget {
  Q_OBJECT

 public:
  explicit TOtherConfigPageFrame(QWidget* parent);
  int LayOut(int width);
  int MinimumWidth();

  void LoadCardDav(const TCardDavSetting& setting);
  // The page's CardDAV setting; a port field that is not 1..65535 keeps `stored`'s port.
  TCardDavSetting ReadCardDav(const TCardDavSetting& stored) const;

  QCheckBox* tntCbtntCbRestartAutorun;
  QCheckBox* tntCbUsageReport;
  QGroupBox* grpCardDav;
  QCheckBox* cbCardDavEnabled;
  QLabel* lblCardDavPort;
  QLineEdit* edtCardDavPort;
  QLabel* lblCardDavUrl;
  QLineEdit* edtCardDavUrl;
  QPushButton* btnCopyCardDavUrl;
  QLabel* lblCardDavNote;

 private:
  void UpdateCardDav();
};
