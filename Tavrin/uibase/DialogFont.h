// Helpers every dialog of the tray program shares: the dialog font, the
// language texts as QStrings, and applying TLayout rectangles to widgets.
#pragma once

#include <QFont>
#include <QSize>
#include <QString>
#include <functional>
#include <string>

#include "Layout.h"

class QWidget;

// The desktop's general font (follows the desktop's font and scale); the
// application font when the platform reports none.
QFont GetDialogFont();
// Sets the dialog font on each widget given.
void SetDialogFont(std::initializer_list<QWidget*> widgets);

// GetLangText as a QString.
QString LangText(const char* section, const char* key);

// Moves and sizes `widget` to the rectangle.
void ApplyRect(QWidget* widget, const TLayoutRect& rect);
// The widget's preferred size with the dialog font in place.
QSize HintSize(QWidget* widget);

// Shows an information box (owner, text, title); tests replace it.
using TInfoBoxHandler = std::function<void(QWidget* owner, const std::string& text, const std::string& title)>;
// A QMessageBox with the warning icon and an OK button.
void ShowInfoBox(QWidget* owner, const std::string& text, const std::string& title);
