/*
 * Shows a modal QMessageBox with the requested icon and button set and maps the pressed standard
 * button back to a TMsgAnswer. Each button set names the button that Escape or the window's close
 * box triggers.
 */
#include "MessageBoxes.h"

#include <QMessageBox>
#include <QString>

TMsgAnswer TQtMessageBoxes::Ask(QWidget* owner, TMsgButtons buttons, TMsgIcon icon, const std::string& text,
                                const std::string& title) {
  QMessageBox box(owner);
  box.setWindowTitle(QString::fromStdString(title));
  box.setText(QString::fromStdString(text));
  switch (icon) {
    case TMsgIcon::Question: box.setIcon(QMessageBox::Question); break;
    case TMsgIcon::Information: box.setIcon(QMessageBox::Information); break;
    case TMsgIcon::Warning: box.setIcon(QMessageBox::Warning); break;
  }
  switch (buttons) {
    case TMsgButtons::YesNoCancel:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
      box.setEscapeButton(QMessageBox::Cancel);
      break;
    case TMsgButtons::YesNo:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
      box.setEscapeButton(QMessageBox::No);
      break;
    case TMsgButtons::OkCancel:
      box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
      box.setEscapeButton(QMessageBox::Cancel);
      break;
  }
  // exec returns the standard button pressed. Escape or the close box yields the escape button set
  // above, and any value not matched here falls back to No for Yes/No boxes and Cancel otherwise.
  switch (box.exec()) {
    case QMessageBox::Yes: return TMsgAnswer::Yes;
    case QMessageBox::No: return TMsgAnswer::No;
    case QMessageBox::Ok: return TMsgAnswer::Ok;
    default: return buttons == TMsgButtons::YesNo ? TMsgAnswer::No : TMsgAnswer::Cancel;
  }
}
