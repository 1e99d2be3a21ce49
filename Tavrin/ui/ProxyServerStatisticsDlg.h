// The statistics dialog: what the mail speed-up saved for SMTP and POP3, and
// the active accounts. The numbers are read when the dialog is shown and
// when Refresh is pressed; they do not change while it stays open.
#pragma once

#include <QDialog>
#include <functional>
#include <string>
#include <vector>

class QPushButton;
class QTabWidget;
class TAccountListFrame;
class TStatisticsPageFrame;
class TStorageManager;

// Fills the list with the active accounts; false when there is no list yet.
using TActiveAccountsSource = std::function<bool(std::vector<std::string>& accounts)>;

class TProxyServerStatisticsDlg : public QDialog {
  Q_OBJECT

 public:
  // `store` must outlive the dialog.
  TProxyServerStatisticsDlg(QWidget* owner, TStorageManager& store);
  ~TProxyServerStatisticsDlg() override;

  void SetActiveAccountsSource(TActiveAccountsSource source) { activeAccounts_ = std::move(source); }
  // Refreshes both statistics pages and the accounts page.
  void RefreshAll();

  QTabWidget* tntPageCrlProtocol;
  QPushButton* tntBtnOk;
  QPushButton* tntBtnRefresh;
  TStatisticsPageFrame* EsmtpPageFrame;
  TStatisticsPageFrame* Pop3PageFrame;
  TAccountListFrame* ActiveAccountPageFrame;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void FormResize(int clientWidth, int clientHeight);

  TActiveAccountsSource activeAccounts_;
};
