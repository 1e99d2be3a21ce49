// The question boxes the tray shell asks, behind an interface so that tests
// can answer them.
#pragma once

#include <string>

class QWidget;

enum class TMsgButtons { YesNoCancel, YesNo, OkCancel };
enum class TMsgIcon { Question, Information, Warning };
enum class TMsgAnswer { Yes, No, Cancel, Ok };

class IMessageBoxes {
 public:
  virtual ~IMessageBoxes() = default;
  // Shows a modal box and returns the button pressed. Closing the box
  // without a button answers Cancel (No for Yes/No boxes).
  virtual TMsgAnswer Ask(QWidget* owner, TMsgButtons buttons, TMsgIcon icon, const std::string& text,
                         const std::string& title) = 0;
};

// QMessageBox on the screen.
class TQtMessageBoxes : public IMessageBoxes {
 public:
  TMsgAnswer Ask(QWidget* owner, TMsgButtons buttons, TMsgIcon icon, const std::string& text,
                 const std::string& title) override;
};
