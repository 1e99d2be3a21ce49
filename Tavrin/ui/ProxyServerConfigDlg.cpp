/*
 * Builds the three-tab settings dialog, fills its pages from stored settings whenever the program
 * shows it, and writes them back on OK. Each page frame owns its controls; the dialog only moves
 * values between the frames and TStorageManager, then calls whichever owner handlers are set. OK
 * first asks the Address page whether a new account can be stored and stops there if not; only
 * then does it store the proxy, passwords, autorun, usage report and CardDAV settings. The layout
 * is computed in the constructor from the frames' minimum widths and the button hints, and the
 * size is then fixed.
 */
#include "ProxyServerConfigDlg.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <algorithm>

#include "AddressConfigPageFrame.h"
#include "AppHelpers.h"
#include "LogFile.h"
#include "OtherConfigPageFrame.h"
#include "ProxyConfigPageFrame.h"
#include "RestartAutorun.h"
#include "StorageManager.h"
#include "StringUtils.h"

namespace {

const char* const kSection = "TProxyServerConfigDlg";
const char* const kAutoRunName = "ZentraAutoRun";
// Smallest client size; LayOutDialog grows the dialog past it when the pages or buttons need more
// room.
constexpr int kClientWidth = 343;
constexpr int kClientHeight = 313;

}  // namespace

TProxyServerConfigDlg::TProxyServerConfigDlg(QWidget* owner, TStorageManager& store, TAccountList& accounts)
    : QDialog(owner), store_(store), accounts_(accounts), infoBox_(ShowInfoBox) {
  setObjectName("ProxyServerConfigDlg");
  setWindowTitle(LangText(kSection, "ProxyConfigConfig"));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  tntPageCrl = new QTabWidget(this);
  AddressFrame = new TAddressConfigPageFrame(tntPageCrl);
  ProxyFrame = new TProxyConfigPageFrame(tntPageCrl);
  OtherPageFrame = new TOtherConfigPageFrame(tntPageCrl);
  // Each frame is its tab's page and fills it.
  tntTabSheetAddress = AddressFrame;
  tntTabSheetProxy = ProxyFrame;
  tntTabSheetOther = OtherPageFrame;
  tntPageCrl->addTab(tntTabSheetAddress, LangText(kSection, "ConfigTabAddressBook"));
  tntPageCrl->addTab(tntTabSheetProxy, LangText(kSection, "ConfigTabProxy"));
  tntPageCrl->addTab(tntTabSheetOther, LangText(kSection, "ConfigTabOther"));
  // DefaultClick tells the tabs apart by comparing the current widget with these pages, not by
  // index.
  tntPageCrl->setCurrentWidget(tntTabSheetAddress);

  tntBtnDefault = new QPushButton(LangText(kSection, "ProxyConfigDefault"), this);
  OKBtn = new QPushButton(LangText(kSection, "ProxyConfigOK"), this);
  CancelBtn = new QPushButton(LangText(kSection, "ProxyConfigCancel"), this);
  OKBtn->setDefault(true);
  // Fonts are set before LayOutDialog, because every size it computes comes from the controls'
  // size hints.
  SetDialogFont({this, tntPageCrl, tntBtnDefault, OKBtn, CancelBtn});
  connect(tntBtnDefault, &QPushButton::clicked, this, &TProxyServerConfigDlg::DefaultClick);
  connect(OKBtn, &QPushButton::clicked, this, &TProxyServerConfigDlg::OkClick);
  connect(CancelBtn, &QPushButton::clicked, this, &TProxyServerConfigDlg::CancelClick);
  LayOutDialog();
}

TProxyServerConfigDlg::~TProxyServerConfigDlg() = default;

void TProxyServerConfigDlg::SetInfoBox(TInfoBoxHandler handler) {
  // Copied first and only then moved, so both the dialog and the Proxy page keep a usable handler.
  infoBox_ = handler;
  ProxyFrame->SetInfoBox(std::move(handler));
}

void TProxyServerConfigDlg::ActiveAddressTab() { tntPageCrl->setCurrentWidget(tntTabSheetAddress); }

void TProxyServerConfigDlg::LoadPages() {
  // Every non-spontaneous show starts again from storage, dropping edits that were never confirmed
  // with OK.
  ProxyFrame->LoadProxyPage(store_.GetNetProxySetting());
  OtherPageFrame->tntCbtntCbRestartAutorun->setChecked(store_.GetAutoRunSetting());
  OtherPageFrame->tntCbUsageReport->setChecked(store_.GetSendUsageReport());
  OtherPageFrame->LoadCardDav(store_.GetCardDavSetting());
  AddressFrame->FillAddressPage(store_, accounts_);
}

void TProxyServerConfigDlg::showEvent(QShowEvent* event) {
  // A window manager's restore is spontaneous and must keep the edits.
  if (!event->spontaneous()) {
    LoadPages();
    // Centres on the primary screen's available area; e.g. a 1920x1040 area and a 343x313 dialog
    // give (959,519) minus (171,156), so (788,363). With no screen the window stays put.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      QRect area = screen->availableGeometry();
      move(area.center() - QPoint(width() / 2, height() / 2));
    }
  }
  QDialog::showEvent(event);
}

void TProxyServerConfigDlg::OkClick() {
  // A new account that cannot be stored keeps the dialog open on its page,
  // so that nothing typed is lost without a word.
  std::string problem = AddressFrame->NewAccountProblem();
  if (!problem.empty()) {
    ActiveAddressTab();
    if (infoBox_) infoBox_(this, problem, LangText(kSection, "ConfigTabAddressBook").toStdString());
    return;
  }
  TNetProxySetting page = ProxyFrame->ReadProxyPage();
  // Stored only when different, so proxyChanged reports a real change to the committed handler.
  bool proxyChanged = !SameNetProxySetting(page, store_.GetNetProxySetting());
  if (proxyChanged) store_.SetNetProxySetting(page);
  // Returns the accounts that got a newly stored password; an empty list means no handler call
  // below.
  std::vector<std::string> newPasswords = AddressFrame->SaveAddressPage(store_, accounts_);
  // The autorun entry under kAutoRunName is set or removed on every OK, whatever it was before.
  if (OtherPageFrame->tntCbtntCbRestartAutorun->isChecked()) {
    store_.SetAutoRunSetting(true);
    SetAutoRun(kAutoRunName);
  } else {
    store_.SetAutoRunSetting(false);
    RemoveAutoRun(kAutoRunName);
  }
  store_.SetSendUsageReport(OtherPageFrame->tntCbUsageReport->isChecked());
  TCardDavSetting storedCardDav = store_.GetCardDavSetting();
  // ReadCardDav starts from the stored setting; only Enabled and Port decide whether it is written
  // and whether cardDavChanged_ is called.
  TCardDavSetting cardDav = OtherPageFrame->ReadCardDav(storedCardDav);
  bool cardDavChanged = cardDav.Enabled != storedCardDav.Enabled || cardDav.Port != storedCardDav.Port;
  if (cardDavChanged) store_.SetCardDavSetting(cardDav);
  LogInfo(Format("settings saved: proxy changed %d, new passwords for %d account(s), CardDAV changed %d",
                 proxyChanged ? 1 : 0, static_cast<int>(newPasswords.size()), cardDavChanged ? 1 : 0));
  // Handlers run only after everything is stored and logged, each only when set; committed_ fires
  // on every completed OK.
  if (cardDavChanged && cardDavChanged_) cardDavChanged_();
  if (!newPasswords.empty() && passwordsChanged_) passwordsChanged_(newPasswords);
  if (committed_) committed_(false, false, proxyChanged);
  // Hidden, not destroyed: the next show reloads every page.
  hide();
}

// Resets only the current tab, and the Address tab has no defaults. Nothing is stored until OK.
void TProxyServerConfigDlg::DefaultClick() {
  QWidget* page = tntPageCrl->currentWidget();
  // LoadProxyPage writes 1080 into the port field before showing this empty setting.
  if (page == tntTabSheetProxy) ProxyFrame->LoadProxyPage(TNetProxySetting{});
  else if (page == tntTabSheetOther) {
    OtherPageFrame->tntCbtntCbRestartAutorun->setChecked(true);
    OtherPageFrame->tntCbUsageReport->setChecked(true);
    OtherPageFrame->LoadCardDav(TCardDavSetting{});
  }
}

// Nothing to undo: edits live only in the controls and are overwritten when the dialog is next
// shown.
void TProxyServerConfigDlg::CancelClick() { hide(); }

void TProxyServerConfigDlg::LayOutDialog() {
  // Border the tab widget draws around a page on each side: the style's frame width plus 2.
  int frame = tntPageCrl->style()->pixelMetric(QStyle::PM_DefaultFrameWidth) + 2;
  int overheadWidth = 2 * frame;
  int overheadHeight = tntPageCrl->tabBar()->sizeHint().height() + 2 * frame;

  int buttonWidth = 0;
  int buttonHeight = 0;
  // All three buttons get the largest hint, so they are equally wide and high.
  for (QPushButton* button : {tntBtnDefault, OKBtn, CancelBtn}) {
    QSize hint = HintSize(button);
    buttonWidth = std::max(buttonWidth, hint.width());
    buttonHeight = std::max(buttonHeight, hint.height());
  }
  int contentWidth = std::max({AddressFrame->MinimumWidth(), ProxyFrame->MinimumWidth(),
                               OtherPageFrame->MinimumWidth(), tntPageCrl->tabBar()->sizeHint().width()});
  TLayout layout(0);
  // The row of buttons must fit too: e.g. three 80-pixel buttons need 260 plus the margins.
  int clientWidth = std::max({kClientWidth, contentWidth + overheadWidth + 2 * layout.Left(),
                              3 * buttonWidth + 20 + 2 * layout.Left()});
  int pageWidth = clientWidth - 2 * layout.Left();
  int frameWidth = pageWidth - overheadWidth;
  // LayOut both places each frame's controls at this width and returns its height; the tallest
  // page decides.
  int contentHeight = std::max({AddressFrame->LayOut(frameWidth), ProxyFrame->LayOut(frameWidth),
                                OtherPageFrame->LayOut(frameWidth)});
  // Keeps the designed total height: the page gets what is left of kClientHeight after margins,
  // gap and button row, unless content needs more.
  int pageHeight = std::max(kClientHeight - 2 * layout.Top() - layout.VerticalGap() - buttonHeight,
                            contentHeight + overheadHeight);

  ApplyRect(tntPageCrl, layout.PlaceStretched(clientWidth, pageHeight));
  layout.SetRowHeight(buttonHeight);
  ApplyRect(tntBtnDefault, layout.Place(buttonWidth));
  // Default stays alone at the left; the skip pushes OK and Cancel toward the right edge.
  layout.Skip(pageWidth - 3 * buttonWidth - 10);
  ApplyRect(OKBtn, layout.Place(buttonWidth));
  ApplyRect(CancelBtn, layout.Place(buttonWidth));
  // Height ends at the button row's bottom plus a margin equal to the top one.
  setFixedSize(clientWidth, layout.Y() + buttonHeight + layout.Top());
}
