/*
 * Update check dialog: a one-second timer calls StartUpdateCheck on each tick until the result is
 * done. It then either fills the title and the read-only notes with the offered version and
 * enables Update, or reports that there is no new version. Update hands the stored package address
 * and version to StartDownload and closes the window, and closing always stops the timer. The tick
 * calls show() only when a newer version is found and the window is hidden.
 */
#include "CheckLiveUpdateFrm.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include "DialogFont.h"
#include "LiveUpdate.h"
#include "UpdateInfo.h"

namespace {

const char* const kSection = "TCheckLiveUpdateForm";
constexpr int kClientWidth = 525;
constexpr int kClientHeight = 296;
constexpr int kUpdateUIInterval = 1000;

}  // namespace

TCheckLiveUpdateForm::TCheckLiveUpdateForm(bool autoUpdate, QWidget* owner) : QDialog(owner), autoUpdate_(autoUpdate) {
  setObjectName("CheckLiveUpdateForm");
  // Closing frees the dialog, so no caller may use its pointer after close.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowFlags(Qt::Window | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint | Qt::WindowTitleHint |
                 Qt::MSWindowsFixedSizeDialogHint);
  lblTitle = new QLabel(this);
  lblTitle->setObjectName("lblTitle");
  // The offered version comes from the network: shown as text, never as markup.
  lblTitle->setTextFormat(Qt::PlainText);
  mmoUpdateList = new QPlainTextEdit(this);
  mmoUpdateList->setObjectName("mmoUpdateList");
  mmoUpdateList->setReadOnly(true);
  mmoUpdateList->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  bvlLine = new QFrame(this);
  bvlLine->setFrameShape(QFrame::HLine);
  bvlLine->setFrameShadow(QFrame::Sunken);
  chkNoPrompt = new QCheckBox("Don't prompt this version again.", this);
  chkNoPrompt->setVisible(false);
  btnUpdate = new QPushButton(this);
  btnUpdate->setObjectName("btnUpdate");
  // Update stays disabled until a tick stores packageUrl_ from a finished, valid check, so
  // UpdateClick only runs after that.
  btnUpdate->setEnabled(false);
  btnCancel = new QPushButton(this);
  btnCancel->setObjectName("btnCancel");
  btnCancel->setDefault(true);

  SetDialogFont({this, lblTitle, mmoUpdateList, btnUpdate, btnCancel, chkNoPrompt});
  setWindowTitle(LangText(kSection, "FormTitle"));
  btnUpdate->setText(LangText(kSection, "UpdateButton"));
  btnCancel->setText(LangText(kSection, "CancelButton"));
  lblTitle->setText(LangText(kSection, "CheckingUpdate"));

  int buttonHeight = std::max(HintSize(btnUpdate).height(), HintSize(btnCancel).height());
  int buttonWidth = std::max({75, HintSize(btnUpdate).width(), HintSize(btnCancel).width()});
  int titleHeight = HintSize(lblTitle).height();
  ApplyRect(lblTitle, {12, 10, kClientWidth - 24, titleHeight});
  // Layout trace with buttonHeight 23 and titleHeight 15: buttonsTop is 296-10-23 = 263 and the
  // bevel sits at 253. The memo starts at 33 with height 263-20-33 = 210, so it ends 10 pixels
  // above the bevel.
  int buttonsTop = kClientHeight - 10 - buttonHeight;
  ApplyRect(bvlLine, {12, buttonsTop - 10, kClientWidth - 24, 2});
  ApplyRect(mmoUpdateList, {12, 10 + titleHeight + 8, kClientWidth - 24, buttonsTop - 20 - (18 + titleHeight)});
  ApplyRect(btnCancel, {kClientWidth - 12 - buttonWidth, buttonsTop, buttonWidth, buttonHeight});
  // Update sits one button width plus an 8 pixel gap left of Cancel. With 75-pixel buttons Cancel
  // is at x 438 and Update at x 355.
  ApplyRect(btnUpdate, {kClientWidth - 12 - 2 * buttonWidth - 8, buttonsTop, buttonWidth, buttonHeight});
  setFixedSize(kClientWidth, kClientHeight);

  connect(btnUpdate, &QPushButton::clicked, this, &TCheckLiveUpdateForm::UpdateClick);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::close);
  tmrUpdateUI.setInterval(kUpdateUIInterval);
  connect(&tmrUpdateUI, &QTimer::timeout, this, &TCheckLiveUpdateForm::UpdateUITick);
  tmrUpdateUI.start();
}

void TCheckLiveUpdateForm::UpdateUITick() {
  const TLiveUpdateContext& context = GetLiveUpdateContext();
  TUpdateInfo copy;
  // Each tick passes the request kind and the current update server setting (a default setting
  // when the context has none), and reads the check's state back into copy.
  StartUpdateCheck(autoUpdate_ ? kUpdateRequestAutomatic : kUpdateRequestUser,
                   context.updateServer ? context.updateServer() : TUpdateServerSetting(), copy);
  // The timer keeps ticking until the check reports done. It is then stopped, so the result is
  // handled once.
  if (!copy.done) return;
  tmrUpdateUI.stop();
  // A non-zero Status with a valid record means a newer version is offered. Any other finished
  // result shows the no-new-version text and relabels Cancel as Close.
  if (copy.Status != 0 && copy.valid) {
    packageUrl_ = copy.PackageURL;
    offeredVersion_ = copy.NewVersion;
    btnUpdate->setEnabled(true);
    lblTitle->setText(LangText(kSection, "NewVersion") + QString::fromStdString(copy.NewVersion));
    // Plain text: the notes come from the network and are never markup.
    mmoUpdateList->setPlainText(QString::fromStdString(DescriptionLines(copy.Description)));
    if (isHidden()) show();
    btnUpdate->setFocus();
    return;
  }
  lblTitle->setText(LangText(kSection, "NoNewVersion"));
  btnCancel->setText(LangText(kSection, "Close"));
}

void TCheckLiveUpdateForm::UpdateClick() {
  StartDownload(packageUrl_, offeredVersion_);
  close();
}

void TCheckLiveUpdateForm::closeEvent(QCloseEvent* event) {
  tmrUpdateUI.stop();
  QDialog::closeEvent(event);
}
