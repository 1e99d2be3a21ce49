/*
 * Builds the statistics dialog: two TStatisticsPageFrame pages for SMTP and POP3 that read the
 * shared store, and an account-list page filled from an optional source. Sizes come from the
 * pages' needed sizes in the constructor and are then fixed. RefreshAll rereads all three pages;
 * it runs on every non-spontaneous show and on Refresh.
 */
#include "ProxyServerStatisticsDlg.h"

#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <algorithm>

#include "DialogFont.h"
#include "SettingTypes.h"
#include "StatisticsPageFrame.h"

namespace {

const char* const kSection = "TProxyServerStatisticsDlg";
// Smallest client size; the constructor grows it when fonts need more room.
constexpr int kClientWidth = 314;
constexpr int kClientHeight = 207;

}  // namespace

TProxyServerStatisticsDlg::TProxyServerStatisticsDlg(QWidget* owner, TStorageManager& store) : QDialog(owner) {
  setObjectName("ProxyServerStatisticsDlg");
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  tntPageCrlProtocol = new QTabWidget(this);
  EsmtpPageFrame = new TStatisticsPageFrame(tntPageCrlProtocol, store);
  // Object names tell apart the two frames of the same class.
  EsmtpPageFrame->setObjectName("EsmtpPageFrame");
  Pop3PageFrame = new TStatisticsPageFrame(tntPageCrlProtocol, store);
  Pop3PageFrame->setObjectName("Pop3PageFrame");
  ActiveAccountPageFrame = new TAccountListFrame(tntPageCrlProtocol);
  tntPageCrlProtocol->addTab(EsmtpPageFrame, LangText(kSection, "StatTabSmtp"));
  tntPageCrlProtocol->addTab(Pop3PageFrame, LangText(kSection, "StatTabPop"));
  tntPageCrlProtocol->addTab(ActiveAccountPageFrame, LangText(kSection, "StatTabAcclList"));
  tntPageCrlProtocol->setCurrentIndex(0);
  tntBtnOk = new QPushButton(LangText(kSection, "StatOK"), this);
  tntBtnRefresh = new QPushButton(LangText(kSection, "StatRefresh"), this);
  setWindowTitle(LangText(kSection, "StatTitle"));
  SetDialogFont({this, tntPageCrlProtocol, tntBtnOk, tntBtnRefresh, ActiveAccountPageFrame});
  // InitPage lays the page out and records its needed size, so it must run before NeededSize is
  // read below.
  EsmtpPageFrame->InitPage(kProtocolEsmtp);
  Pop3PageFrame->InitPage(kProtocolPop3);
  // OK only hides: nothing here is edited or saved.
  connect(tntBtnOk, &QPushButton::clicked, this, &QDialog::hide);
  connect(tntBtnRefresh, &QPushButton::clicked, this, &TProxyServerStatisticsDlg::RefreshAll);

  // The client grows from its designed size when the desktop font needs more room.
  int frame = tntPageCrlProtocol->style()->pixelMetric(QStyle::PM_DefaultFrameWidth) + 2;
  // expandedTo takes the larger width and the larger height independently.
  QSize pages = EsmtpPageFrame->NeededSize().expandedTo(Pop3PageFrame->NeededSize());
  int buttonHeight = std::max(HintSize(tntBtnOk).height(), HintSize(tntBtnRefresh).height());
  // The 16 is the 8-pixel margin on each side that FormResize uses.
  int width = std::max({kClientWidth, pages.width() + 2 * frame + 16,
                        tntPageCrlProtocol->tabBar()->sizeHint().width() + 2 * frame + 16});
  // The 21 is FormResize's 8-pixel top margin, 5-pixel gap above the buttons and 8-pixel bottom
  // margin.
  int height = std::max(kClientHeight,
                        pages.height() + tntPageCrlProtocol->tabBar()->sizeHint().height() + 2 * frame + buttonHeight + 21);
  FormResize(width, height);
  setFixedSize(width, height);
}

TProxyServerStatisticsDlg::~TProxyServerStatisticsDlg() = default;

void TProxyServerStatisticsDlg::FormResize(int clientWidth, int clientHeight) {
  QSize ok = HintSize(tntBtnOk);
  QSize refresh = HintSize(tntBtnRefresh);
  int buttonWidth = std::max(ok.width(), refresh.width());
  int buttonHeight = std::max(ok.height(), refresh.height());
  tntPageCrlProtocol->setGeometry(8, 8, clientWidth - 16, clientHeight - buttonHeight - 21);
  int top = clientHeight - 8 - buttonHeight;
  // OK sits at the right margin and Refresh 8 pixels to its left; e.g. width 314 and 75-pixel
  // buttons put OK at x 231 and Refresh at 148.
  tntBtnOk->setGeometry(clientWidth - 8 - buttonWidth, top, buttonWidth, buttonHeight);
  tntBtnRefresh->setGeometry(tntBtnOk->x() - 8 - buttonWidth, top, buttonWidth, buttonHeight);
}

void TProxyServerStatisticsDlg::RefreshAll() {
  EsmtpPageFrame->RefreshPage();
  Pop3PageFrame->RefreshPage();
  std::vector<std::string> accounts;
  // With no source set, or a source returning false, the accounts page keeps its previous list.
  if (activeAccounts_ && activeAccounts_(accounts)) ActiveAccountPageFrame->RefreshAccounts(accounts);
}

void TProxyServerStatisticsDlg::showEvent(QShowEvent* event) {
  // Only shows made by the program refresh and recentre; a window manager's restore leaves both
  // alone.
  if (!event->spontaneous()) {
    RefreshAll();
    if (QScreen* screen = QGuiApplication::primaryScreen())
      move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));
  }
  QDialog::showEvent(event);
}
