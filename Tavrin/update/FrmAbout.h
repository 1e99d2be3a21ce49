// The About window: product name, version and copyright, with a button
// that checks for a newer version.
#pragma once

#include <QDialog>

class QGroupBox;
class QLabel;
class QPushButton;

class TFormAbout : public QDialog {
  Q_OBJECT

 public:
  explicit TFormAbout(QWidget* owner = nullptr);

  void UpdateClick();

  QGroupBox* grpAbout = nullptr;
  QLabel* lblAppName = nullptr;
  QLabel* lblAppVersion = nullptr;
  QLabel* lblAppAuthor = nullptr;
  QPushButton* btnUpdate = nullptr;
  QPushButton* btnOk = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void PlaceControls();
};
