/*
 * Shared dialog helpers: pick the desktop's general font and set it on widgets, fetch language
 * texts as QStrings, and place and measure widgets with layout rectangles.
 */
#include "DialogFont.h"

#include <QApplication>
#include <QFontDatabase>
#include <QMessageBox>
#include <QWidget>

#include "Language.h"

QFont GetDialogFont() {
  QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  // An empty family means the platform gave no usable font, so the application's font is used
  // instead.
  if (font.family().isEmpty()) font = QApplication::font();
  return font;
}

void SetDialogFont(std::initializer_list<QWidget*> widgets) {
  QFont font = GetDialogFont();
  // Null entries in the list are skipped.
  for (QWidget* widget : widgets)
    if (widget) widget->setFont(font);
}

QString LangText(const char* section, const char* key) { return QString::fromStdString(GetLangText(section, key)); }

void ApplyRect(QWidget* widget, const TLayoutRect& rect) {
  widget->setGeometry(rect.Left, rect.Top, rect.Width, rect.Height);
}

QSize HintSize(QWidget* widget) {
  // Polishing first lets the style and font settle so the hint matches what will be drawn; each
  // dimension then takes the larger of the hint and the minimum hint, so 70x20 and 75x23 give
  // 75x23.
  widget->ensurePolished();
  QSize hint = widget->sizeHint();
  return hint.expandedTo(widget->minimumSizeHint());
}

void ShowInfoBox(QWidget* owner, const std::string& text, const std::string& title) {
  QMessageBox::warning(owner, QString::fromStdString(title), QString::fromStdString(text));
}
