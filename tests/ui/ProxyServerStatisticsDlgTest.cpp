/*
 * Drives the mail speed-up statistics dialog against the settings store that TDialogTest creates
 * for each test. Counters are written with AddStatistics, and the tests check which byte and
 * percentage texts the POP3 and ESMTP pages show, and when those texts change. They also check how
 * the active-accounts page fills from an injected source, and where the widgets sit. The fixture
 * builds the dialog after the base set-up and destroys it before the base tear-down, so the store
 * it was given outlives it.
 */
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>

#include "ProxyServerStatisticsDlg.h"
#include "StatisticsPageFrame.h"
#include "StorageManager.h"
#include "UiTestSupport.h"

namespace {

class StatisticsDialogTest : public TDialogTest {
 protected:
  void SetUp() override {
    TDialogTest::SetUp();
    // The base SetUp must run first: store_ is only created there, and it is dereferenced here.
    dlg_ = std::make_unique<TProxyServerStatisticsDlg>(nullptr, *store_);
  }
  void TearDown() override {
    // Reset before the base TearDown releases store_, because the dialog was constructed with a
    // reference to that store.
    dlg_.reset();
    TDialogTest::TearDown();
  }
  static std::string Text(QLabel* label) { return label->text().toStdString(); }

  std::unique_ptr<TProxyServerStatisticsDlg> dlg_;
};

TEST_F(StatisticsDialogTest, NoTrafficShowsZero) {
  dlg_->show();
  // Both protocol pages start from the same empty totals, so every value label shows zero in the
  // same two-decimal format.
  for (TStatisticsPageFrame* page : {dlg_->EsmtpPageFrame, dlg_->Pop3PageFrame}) {
    EXPECT_EQ(Text(page->lblHintServerDetail), "0.00 B");
    EXPECT_EQ(Text(page->lblHintClientDetail), "0.00 B");
    EXPECT_EQ(Text(page->lblHintSpeedUpDetail), "0.00%");
  }
  EXPECT_EQ(Text(dlg_->EsmtpPageFrame->lblHintServer), "Sent to server:");
  EXPECT_EQ(Text(dlg_->Pop3PageFrame->lblHintClient), "Delivered to mail program:");
  EXPECT_EQ(Text(dlg_->Pop3PageFrame->lblHintSpeedUp), "Traffic saved:");
  EXPECT_EQ(dlg_->windowTitle().toStdString(), "Mail Speed-up Statistics");
  EXPECT_EQ(dlg_->tntPageCrlProtocol->currentIndex(), 0);
}

TEST_F(StatisticsDialogTest, ShowsStoredTotalsOnlyOnShowAndRefresh) {
  dlg_->show();
  // A POP3 session: 1,000 bytes compressed from the server, 4,000 to the mail program.
  TTrafficCounters pop3;
  pop3.FromServer = 1000;
  pop3.ToClient = 4000;
  pop3.FromClient = 60;
  pop3.ToServer = 70;
  store_->AddStatistics(kProtocolPop3, pop3);
  TTrafficCounters smtp;
  smtp.FromClient = 3 * 1024 * 1024;
  smtp.ToServer = 1024 * 1024;
  store_->AddStatistics(kProtocolEsmtp, smtp);
  // The store has changed, but the open dialog has not been refreshed, so it still shows the
  // totals it read when shown.
  EXPECT_EQ(Text(dlg_->Pop3PageFrame->lblHintSpeedUpDetail), "0.00%") << "no update while open";

  dlg_->tntBtnRefresh->click();
  // On the POP3 page, the server figure comes from FromServer and the client figure from ToClient:
  // 1000 stays under 1024 and so remains bytes, 4000 / 1024 = 3.906 gives 3.91 KB, and 1 -
  // 1000/4000 gives 75.00%.
  EXPECT_EQ(Text(dlg_->Pop3PageFrame->lblHintServerDetail), "1000.00 B");
  EXPECT_EQ(Text(dlg_->Pop3PageFrame->lblHintClientDetail), "3.91 KB");
  EXPECT_EQ(Text(dlg_->Pop3PageFrame->lblHintSpeedUpDetail), "75.00%");
  // On the ESMTP page, the server figure comes from ToServer (1 MB) and the client figure from
  // FromClient (3 MB), so the saving is 1 - 1/3 = 66.67%.
  EXPECT_EQ(Text(dlg_->EsmtpPageFrame->lblHintServerDetail), "1.00 MB");
  EXPECT_EQ(Text(dlg_->EsmtpPageFrame->lblHintClientDetail), "3.00 MB");
  EXPECT_EQ(Text(dlg_->EsmtpPageFrame->lblHintSpeedUpDetail), "66.67%");

  dlg_->tntBtnOk->click();
  EXPECT_FALSE(dlg_->isVisible());
  // The same POP3 counters are added a second time while the dialog is hidden, so FromServer
  // totals 2000; showing the dialog rereads it as 2000 / 1024 = 1.95 KB.
  store_->AddStatistics(kProtocolPop3, pop3);
  dlg_->show();
  EXPECT_EQ(Text(dlg_->Pop3PageFrame->lblHintServerDetail), "1.95 KB");
}

TEST_F(StatisticsDialogTest, ActiveAccountsPageListsTheSourceInOrder) {
  std::vector<std::string> active = {"b@zentra.example", "a@zentra.example"};
  bool exists = false;
  // The source reports failure until exists is set, and only then copies active into out.
  dlg_->SetActiveAccountsSource([&](std::vector<std::string>& out) {
    if (!exists) return false;
    out = active;
    return true;
  });
  dlg_->ActiveAccountPageFrame->RefreshAccounts({"stale@zentra.example"});
  dlg_->show();
  // While the source fails, the page keeps whatever RefreshAccounts last put into it rather than
  // being cleared.
  EXPECT_EQ(dlg_->ActiveAccountPageFrame->lst1->count(), 1) << "no list yet: left as it was";
  exists = true;
  dlg_->RefreshAll();
  ASSERT_EQ(dlg_->ActiveAccountPageFrame->lst1->count(), 2);
  // Entries keep the source's order rather than being sorted, so b comes before a.
  EXPECT_EQ(dlg_->ActiveAccountPageFrame->lst1->item(0)->text().toStdString(), "b@zentra.example");
  EXPECT_EQ(dlg_->ActiveAccountPageFrame->lst1->item(1)->text().toStdString(), "a@zentra.example");
}

TEST_F(StatisticsDialogTest, Layout) {
  EXPECT_GE(dlg_->width(), 314);
  EXPECT_GE(dlg_->height(), 207);
  QRect pages = dlg_->tntPageCrlProtocol->geometry();
  // The tab control sits 8 pixels in from the top-left corner and leaves 8 pixels on each side,
  // hence width - 16.
  EXPECT_EQ(pages.topLeft(), QPoint(8, 8));
  EXPECT_EQ(pages.width(), dlg_->width() - 16);
  // In Qt, geometry().right() is x + width - 1, so a right edge of width - 9 leaves an 8-pixel gap
  // to the dialog's edge; bottom() works the same way.
  EXPECT_EQ(dlg_->tntBtnOk->geometry().right(), dlg_->width() - 9);
  EXPECT_EQ(dlg_->tntBtnOk->geometry().bottom(), dlg_->height() - 9);
  // OK's x minus Refresh's right edge minus 1 counts the blank pixels between the two buttons,
  // which must be 8.
  EXPECT_EQ(dlg_->tntBtnOk->x() - dlg_->tntBtnRefresh->geometry().right() - 1, 8);
  EXPECT_EQ(dlg_->tntBtnRefresh->y(), dlg_->tntBtnOk->y());
  // Hints share one width; values start 25 pixels after them.
  TStatisticsPageFrame* page = dlg_->Pop3PageFrame;
  EXPECT_EQ(page->lblHintServer->width(), page->lblHintSpeedUp->width());
  // right() + 1 is the first pixel after the hint, so the value label starts 5 + 25 = 30 pixels
  // beyond the hint's end.
  EXPECT_EQ(page->lblHintServerDetail->x(), page->lblHintServer->geometry().right() + 1 + 5 + 25);
  // Rows are 12 pixels apart: the client hint starts 12 pixels below the last pixel row of the
  // server hint.
  EXPECT_EQ(page->lblHintClient->y(), page->lblHintServer->geometry().bottom() + 1 + 12);
}

}  // namespace
