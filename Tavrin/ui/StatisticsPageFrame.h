// One page of the statistics dialog: the bytes exchanged with the upstream
// server and with the mail program, and the saving, for SMTP or POP3.
#pragma once

#include <QWidget>
#include <string>
#include <vector>

class QLabel;
class QListWidget;
class TStorageManager;

class TStatisticsPageFrame : public QWidget {
  Q_OBJECT

 public:
  // `store` must outlive the frame.
  TStatisticsPageFrame(QWidget* parent, TStorageManager& store);

  // kProtocolEsmtp or kProtocolPop3: sets the texts, fills the values and lays the rows out.
  void InitPage(int kind);
  // Reads the page's totals from the store.
  void RefreshPage();
  // Width and height the rows need.
  QSize NeededSize() const { return needed_; }

  QLabel* lblHintServer;
  QLabel* lblHintServerDetail;
  QLabel* lblHintClient;
  QLabel* lblHintClientDetail;
  QLabel* lblHintSpeedUp;
  QLabel* lblHintSpeedUpDetail;

 private:
  void LayOut();

  TStorageManager& store_;
  int kind_ = 0;
  QSize needed_;
};

// The active-accounts page: one list box filling the frame.

class TAccountListFrame : public QWidget {
  Q_OBJECT

 public:
  explicit TAccountListFrame(QWidget* parent);
  // Fills the list from `accounts` in order.
  void RefreshAccounts(const std::vector<std::string>& accounts);

  QListWidget* lst1;

 protected:
  void resizeEvent(QResizeEvent* event) override;
};
