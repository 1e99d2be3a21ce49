// The progress window of a package download: a bar with the percentage,
// the bytes so far and the rate, and Cancel (Close once it has ended).
#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>
#include <memory>
#include <string>

#include "DownloadPackage.h"

class QLabel;
class QProgressBar;
class QPushButton;

class TDoLiveUpdateForm : public QDialog {
  Q_OBJECT

 public:
  explicit TDoLiveUpdateForm(QWidget* owner = nullptr);
  ~TDoLiveUpdateForm() override;

  // Starts the download of `url` into `target` unless one runs.
  void StartDownload(const std::string& url, const std::string& target, const TDownloadSetting& setting);
  // One tick of Timer1: shows the progress; once the download ended, its outcome.
  void TimerTick();
  bool IsDownloading() const { return thread_ != nullptr; }

  QProgressBar* prgsbarDownload = nullptr;
  QLabel* lblFinish = nullptr;
  QPushButton* btnCancel = nullptr;
  QTimer Timer1;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void StopDownload();

  std::unique_ptr<TDownloadFileThread> thread_;
  QElapsedTimer elapsed_;
};

// "1.5 MB of 3.0 MB, 512.00 KB/s" for the progress label.
std::string FormatTransfer(int64_t received, int64_t expected, double seconds);
