// The settings dialog: account passwords (Address page), the network proxy
// (Proxy page) and starting at log-on (Other page). Created once by the main
// window, shown and hidden many times; each show reloads every page from the
// stored settings, so Cancel drops every change made since.
#pragma once

#include <QDialog>
#include <functional>
#include <string>
#include <vector>

#include "DialogFont.h"

class QPushButton;
class QTabWidget;
class QWidget;
class TAccountList;
class TAddressConfigPageFrame;
class TOtherConfigPageFrame;
class TProxyConfigPageFrame;
class TStorageManager;

// Told after OK: (false, false, whether the network proxy setting changed).
using TSettingCommittedHandler = std::function<void(bool, bool, bool proxyChanged)>;
// Told after OK when the CardDAV setting changed (it is stored by then).
using TCardDavChangedHandler = std::function<void()>;
// Told after OK which accounts got a new stored password.
using TPasswordsChangedHandler = std::function<void(const std::vector<std::string>& accounts)>;

class TProxyServerConfigDlg : public QDialog {
  Q_OBJECT

 public:
  // `store` and `accounts` must outlive the dialog.
  TProxyServerConfigDlg(QWidget* owner, TStorageManager& store, TAccountList& accounts);
  ~TProxyServerConfigDlg() override;

  void SetSettingCommittedHandler(TSettingCommittedHandler handler) { committed_ = std::move(handler); }
  void SetPasswordsChangedHandler(TPasswordsChangedHandler handler) { passwordsChanged_ = std::move(handler); }
  void SetCardDavChangedHandler(TCardDavChangedHandler handler) { cardDavChanged_ = std::move(handler); }
  // Replaces the message box of the port field's range and of a new
  // account that cannot be stored (tests).
  void SetInfoBox(TInfoBoxHandler handler);

  // Makes the Address tab the active one.
  void ActiveAddressTab();
  // What showing the dialog does: every page from the stored settings.
  void LoadPages();
  void OkClick();
  void DefaultClick();
  void CancelClick();

  QTabWidget* tntPageCrl;
  QWidget* tntTabSheetAddress;
  QWidget* tntTabSheetProxy;
  QWidget* tntTabSheetOther;
  QPushButton* tntBtnDefault;
  QPushButton* OKBtn;
  QPushButton* CancelBtn;
  TAddressConfigPageFrame* AddressFrame;
  TProxyConfigPageFrame* ProxyFrame;
  TOtherConfigPageFrame* OtherPageFrame;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void LayOutDialog();

  TStorageManager& store_;
  TAccountList& accounts_;
  TSettingCommittedHandler committed_;
  TPasswordsChangedHandler passwordsChanged_;
  TInfoBoxHandler infoBox_;
  TCardDavChangedHandler cardDavChanged_;
};
