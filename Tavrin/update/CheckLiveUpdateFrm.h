// The check window: asks the update server (through the one check of this
// run) and shows the release notes of a newer version with an Update button.
// An automatic check stays invisible unless there is something new.
#pragma once

#include <QDialog>
#include <QTimer>
#include <string>

class QCheckBox;
class QFrame;
class QLabel;
class QPlainTextEdit;
class QPushButton;

class TCheckLiveUpdateForm : public QDialog {
  Q_OBJECT

 public:
  explicit TCheckLiveUpdateForm(bool autoUpdate, QWidget* owner = nullptr);

  bool autoUpdate() const { return autoUpdate_; }
  // One tick of tmrUpdateUI: starts or polls the check.
  void UpdateUITick();

  QLabel* lblTitle = nullptr;
  QPlainTextEdit* mmoUpdateList = nullptr;
  QPushButton* btnUpdate = nullptr;
  QPushButton* btnCancel = nullptr;
  QFrame* bvlLine = nullptr;
  QCheckBox* chkNoPrompt = nullptr;
  QTimer tmrUpdateUI;
  const std::string& PackageURL() const { return packageUrl_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void UpdateClick();

  bool autoUpdate_;
  std::string packageUrl_;
  std::string offeredVersion_;
};
