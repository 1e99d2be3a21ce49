// The Proxy page of the settings dialog: no proxy, the system proxy, or a
// custom HTTP/SOCKS4/SOCKS5 proxy with server, port, user and password.
#pragma once

#include <QLineEdit>
#include <QWidget>
#include <string>

#include "DialogFont.h"
#include "SettingTypes.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QRadioButton;

// The port field: only digits can be typed, and a digit that would make the
// port 0 or above 65535 is refused with a message box.
class TPortEdit : public QLineEdit {
  Q_OBJECT

 public:
  explicit TPortEdit(QWidget* parent);
  void SetInfoBox(TInfoBoxHandler handler) { infoBox_ = std::move(handler); }
  // The field's text with `digit` in place of the selection (or inserted at
  // the cursor).
  QString TextWithTyped(QChar digit) const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  TInfoBoxHandler infoBox_;
};

class TProxyConfigPageFrame : public QWidget {
  Q_OBJECT

 public:
  explicit TProxyConfigPageFrame(QWidget* parent);

  // Empties server, user and password, puts "1080" in the port field, then
  // shows `setting`.
  void LoadProxyPage(const TNetProxySetting& setting);
  TNetProxySetting ReadProxyPage() const;
  // Enables the custom fields (user and password only when not SOCKS4).
  void EnableCustomProxy(bool on);
  // Places the controls for a page `width` wide; returns the height needed.
  int LayOut(int width);
  // The narrowest width at which nothing is cut off.
  int MinimumWidth();
  void SetInfoBox(TInfoBoxHandler handler);

  QRadioButton* tntRBNoProxy;
  QRadioButton* tntRBIEProxy;
  QRadioButton* tntRBCustom;
  QGroupBox* tntGrpBoxCustom;
  QLabel* lblHintProxyType;
  QComboBox* tntcbProxyType;
  QLabel* lblHintServer;
  QLineEdit* tntEdtServer;
  QLabel* lblHintPort;
  TPortEdit* tntEdtPort;
  QLabel* lblHintUserId;
  QLineEdit* tntEdtUserId;
  QLabel* lblHintPassword;
  QLineEdit* tntEdtPassword;
  QLabel* lblHintSOCKSLimitation;

 private:
  int LayOutGroup(int groupWidth);
  int RightFieldWidth() const;
};
