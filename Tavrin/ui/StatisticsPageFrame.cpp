/*
 * Shows one protocol's traffic totals and speed-up as three rows of hint and value labels, plus a
 * plain list of account names. InitPage fixes the protocol, sets the hints, fills the values and
 * lays out; RefreshPage afterwards changes only the value texts. LayOut records needed_, which the
 * dialog reads to size itself.
 */
#include "StatisticsPageFrame.h"

#include <QLabel>
#include <QListWidget>
#include <algorithm>
#include <string>
#include <vector>

#include "AppHelpers.h"
#include "DialogFont.h"
#include "StorageManager.h"

namespace {

const char* const kSection = "TStatisticsPageFrame";
// Space between a row's hint and its value.
constexpr int kValueSkip = 25;
// Room for the widest value a page can show ("1023.99 TB", "100.00%").
const char* const kWidestValue = "0000.00 MB";

}  // namespace

TStatisticsPageFrame::TStatisticsPageFrame(QWidget* parent, TStorageManager& store) : QWidget(parent), store_(store) {
  for (QLabel** label : {&lblHintServer, &lblHintServerDetail, &lblHintClient, &lblHintClientDetail, &lblHintSpeedUp,
                         &lblHintSpeedUpDetail})
    *label = new QLabel(this);
}

void TStatisticsPageFrame::InitPage(int kind) {
  // Any kind other than ESMTP is treated as POP3.
  kind_ = kind == kProtocolEsmtp ? kProtocolEsmtp : kProtocolPop3;
  SetDialogFont({this, lblHintServer, lblHintServerDetail, lblHintClient, lblHintClientDetail, lblHintSpeedUp,
                 lblHintSpeedUpDetail});
  bool smtp = kind_ == kProtocolEsmtp;
  lblHintServer->setText(LangText(kSection, smtp ? "StatTxSum" : "StatRxSum"));
  lblHintClient->setText(LangText(kSection, smtp ? "StatTxClient" : "StatRxClient"));
  lblHintSpeedUp->setText(LangText(kSection, "StatAccl"));
  RefreshPage();
  LayOut();
}

void TStatisticsPageFrame::RefreshPage() {
  TTrafficCounters totals = store_.GetStatistics(kind_);
  bool smtp = kind_ == kProtocolEsmtp;
  // SMTP shows bytes sent to the server and received from the client; POP3 shows bytes from the
  // server and bytes handed to the client.
  lblHintServerDetail->setText(QString::fromStdString(FormatByteSize(smtp ? totals.ToServer : totals.FromServer)));
  lblHintClientDetail->setText(QString::fromStdString(FormatByteSize(smtp ? totals.FromClient : totals.ToClient)));
  lblHintSpeedUpDetail->setText(QString::fromStdString(FormatPercent(store_.GetSpeedUpPercent(kind_))));
}

void TStatisticsPageFrame::LayOut() {
  TLayout layout(8, 8, 5, 12);
  int hintWidth = std::max({HintSize(lblHintServer).width(), HintSize(lblHintClient).width(),
                            HintSize(lblHintSpeedUp).width()});
  // Values are sized for the widest text so that a refresh never clips one.
  int valueWidth = lblHintServerDetail->fontMetrics().horizontalAdvance(kWidestValue) + 4;
  const std::pair<QLabel*, QLabel*> rows[] = {{lblHintServer, lblHintServerDetail},
                                              {lblHintClient, lblHintClientDetail},
                                              {lblHintSpeedUp, lblHintSpeedUpDetail}};
  int right = 0;
  for (const auto& [hint, value] : rows) {
    layout.SetRowHeight(std::max(HintSize(hint).height(), HintSize(value).height()));
    ApplyRect(hint, layout.Place(hintWidth));
    layout.Skip(kValueSkip);
    TLayoutRect rect = layout.Place(valueWidth);
    ApplyRect(value, rect);
    // All rows have equal widths, so the last row's right edge is the page's right edge.
    right = rect.Left + rect.Width;
    layout.NewRow();
  }
  // Adds a right margin equal to the left one and a bottom margin equal to the top, after dropping
  // the gap the final NewRow added.
  needed_ = QSize(right + layout.Left(), layout.Y() - layout.VerticalGap() + layout.Top());
}

TAccountListFrame::TAccountListFrame(QWidget* parent) : QWidget(parent) {
  setObjectName("ActiveAccountPageFrame");
  lst1 = new QListWidget(this);
  SetDialogFont({this, lst1});
}

void TAccountListFrame::RefreshAccounts(const std::vector<std::string>& accounts) {
  // Cleared first, so each refresh replaces the list instead of appending to it.
  lst1->clear();
  for (const std::string& account : accounts) lst1->addItem(QString::fromStdString(account));
}

void TAccountListFrame::resizeEvent(QResizeEvent* event) {
  // The list fills the whole frame after every resize.
  lst1->setGeometry(rect());
  QWidget::resizeEvent(event);
}
