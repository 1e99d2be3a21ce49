// Finding and answering the add-in's boxes from a test (they are modeless,
// so the test acts on them directly after the call that shows them).
#pragma once

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <vector>

namespace box_test {

// The visible top-level boxes named `name`.
inline std::vector<QDialog*> OpenBoxes(const char* name) {
  std::vector<QDialog*> boxes;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == name && w->isVisible())
      if (auto* box = qobject_cast<QDialog*>(w)) boxes.push_back(box);
  return boxes;
}

// The only visible box named `name`, or null.
inline QDialog* OpenBox(const char* name) {
  std::vector<QDialog*> boxes = OpenBoxes(name);
  return boxes.size() == 1 ? boxes.front() : nullptr;
}

// Runs the deletions that closed boxes asked for.
inline void FlushDeletes() { QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

// Every top-level widget still alive (visible or not) named `name`.
inline int LiveBoxes(const char* name) {
  int count = 0;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == name) ++count;
  return count;
}

inline void Click(QDialog* box, const char* buttonName) {
  auto* button = box->findChild<QPushButton*>(buttonName);
  ASSERT_TRUE(button) << buttonName;
  QTest::mouseClick(button, Qt::LeftButton);
}

inline void CloseAll() {
  for (QWidget* w : QApplication::topLevelWidgets()) w->close();
  FlushDeletes();
}

inline QRect ScreenArea() { return QGuiApplication::primaryScreen()->availableGeometry(); }

inline int RightOf(const QWidget* w) { return w->x() + w->width(); }
inline int BottomOf(const QWidget* w) { return w->y() + w->height(); }

}  // namespace box_test
