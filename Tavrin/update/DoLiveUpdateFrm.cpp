/*
 * Download progress dialog: StartDownload creates a TDownloadFileThread, and a one-second timer
 * polls its progress object to show the percentage and FormatTransfer's text. When the thread
 * finishes, the dialog shows success or failure and relabels Cancel as Close. Closing or
 * destroying the dialog stops and joins any running download.
 */
#include "DoLiveUpdateFrm.h"

#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "AppHelpers.h"
#include "DialogFont.h"

namespace {

const char* const kSection = "TDoLiveUpdateForm";
constexpr int kClientWidth = 493;
constexpr int kClientHeight = 60;
constexpr int kTimerInterval = 1000;

}  // namespace

// A negative expected size means unknown and is left out. The rate is received bytes over elapsed
// seconds, so 1000 bytes after 2 s shows FormatByteSize(500) followed by "/s".
std::string FormatTransfer(int64_t received, int64_t expected, double seconds) {
  std::string text = FormatByteSize(received);
  if (expected >= 0) text += " / " + FormatByteSize(expected);
  if (seconds > 0) text += ", " + FormatByteSize(static_cast<int64_t>(static_cast<double>(received) / seconds)) + "/s";
  return text;
}

TDoLiveUpdateForm::TDoLiveUpdateForm(QWidget* owner) : QDialog(owner) {
  setObjectName("DoLiveUpdateForm");
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::CustomizeWindowHint | Qt::MSWindowsFixedSizeDialogHint);
  prgsbarDownload = new QProgressBar(this);
  prgsbarDownload->setObjectName("prgsbarDownload");
  prgsbarDownload->setRange(0, 100);
  prgsbarDownload->setValue(0);
  lblFinish = new QLabel(this);
  lblFinish->setObjectName("lblFinish");
  btnCancel = new QPushButton(this);
  btnCancel->setObjectName("btnCancel");
  SetDialogFont({this, prgsbarDownload, lblFinish, btnCancel});
  setWindowTitle(LangText(kSection, "FormTitle"));
  btnCancel->setText(LangText(kSection, "Cancel"));

  int buttonHeight = HintSize(btnCancel).height();
  int buttonWidth = std::max(75, HintSize(btnCancel).width());
  int labelHeight = HintSize(lblFinish).height();
  // With a 23-pixel button and a 15-pixel label the rows need 8+23+6+15+8 = 60, equal to
  // kClientHeight; taller fonts grow the window instead of clipping the label.
  int height = std::max(kClientHeight, 8 + buttonHeight + 6 + labelHeight + 8);
  ApplyRect(btnCancel, {kClientWidth - 8 - buttonWidth, 8, buttonWidth, buttonHeight});
  // With a 75-pixel button the bar is 394 wide and ends at x 402, 8 pixels left of Cancel at x
  // 410.
  ApplyRect(prgsbarDownload, {8, 8, kClientWidth - 24 - buttonWidth, buttonHeight});
  ApplyRect(lblFinish, {8, 8 + buttonHeight + 6, kClientWidth - 16, labelHeight});
  setFixedSize(kClientWidth, height);

  connect(btnCancel, &QPushButton::clicked, this, &QDialog::close);
  Timer1.setInterval(kTimerInterval);
  connect(&Timer1, &QTimer::timeout, this, &TDoLiveUpdateForm::TimerTick);
}

TDoLiveUpdateForm::~TDoLiveUpdateForm() { StopDownload(); }

void TDoLiveUpdateForm::StartDownload(const std::string& url, const std::string& target,
                                      const TDownloadSetting& setting) {
  // Only one download runs at a time; a call while thread_ exists is ignored.
  if (thread_) return;
  thread_ = std::make_unique<TDownloadFileThread>(url, target, setting);
  prgsbarDownload->setValue(0);
  btnCancel->setText(LangText(kSection, "Cancel"));
  lblFinish->clear();
  elapsed_.start();
  Timer1.start();
  thread_->Start();
}

void TDoLiveUpdateForm::TimerTick() {
  if (!thread_) {
    Timer1.stop();
    return;
  }
  const TDownloadFileObj& progress = thread_->Progress();
  int position = progress.position();
  // At 100 the live text is not rewritten; the finished branch below replaces it with the outcome.
  if (position < 100) {
    prgsbarDownload->setValue(position);
    lblFinish->setText(LangText(kSection, "Progress") + QString::number(position) + "% (" +
                       QString::fromStdString(FormatTransfer(progress.received(), progress.expected(),
                                                             elapsed_.elapsed() / 1000.0)) +
                       ")");
  }
  if (!thread_->IsFinished()) return;
  Timer1.stop();
  // IsFinished turns true only at the end of Run, so this join returns promptly. Resetting thread_
  // makes IsDownloading false, and a later close then has nothing to stop.
  thread_->Wait();
  bool ok = thread_->Succeeded();
  thread_.reset();
  btnCancel->setText(LangText(kSection, "Close"));
  if (ok) {
    prgsbarDownload->setValue(100);
    lblFinish->setText(LangText(kSection, "DownloadComplete"));
  } else {
    // The old version keeps running; nothing is offered at the next start.
    prgsbarDownload->setValue(0);
    lblFinish->setText(LangText(kSection, "DownloadFailed"));
  }
}

void TDoLiveUpdateForm::StopDownload() {
  Timer1.stop();
  if (!thread_) return;
  // Stop makes the progress callback return false and signals cancel; the join then waits for Run
  // to return.
  thread_->Stop();
  thread_->Wait();
  thread_.reset();
}

void TDoLiveUpdateForm::closeEvent(QCloseEvent* event) {
  StopDownload();
  QDialog::closeEvent(event);
}
