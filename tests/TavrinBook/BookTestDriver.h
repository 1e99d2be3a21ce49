// Drives the address-book helper library's windows from a test: each
// helper arms a zero-time timer that acts once the window or menu is up,
// from inside the library's modal loop.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <functional>
#include <string>
#include <vector>

namespace book_test {

inline QWidget* OpenSelector() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == "SelectContactFrm" && w->isVisible()) return w;
  return nullptr;
}

// Runs `script` on the selector once it is open and its tree filled.
inline void WhenSelectorOpens(std::function<void(QWidget*)> script) {
  QTimer::singleShot(0, [script] {
    QWidget* frm = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (frm = OpenSelector()) != nullptr; }));
    auto* tree = frm->findChild<QTreeView*>("xlbAddress");
    ASSERT_TRUE(tree);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tree->model()->rowCount() > 0; }));
    script(frm);
  });
}

// Acts on the menu once it pops up: presses Down `downs` times and Enter, or
// Esc when `downs` is 0. Records the entries' texts.
inline void WhenMenuOpens(int downs, std::vector<std::string>* texts) {
  QTimer::singleShot(0, [downs, texts] {
    QWidget* popup = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (popup = QApplication::activePopupWidget()) != nullptr; }));
    auto* menu = qobject_cast<QMenu*>(popup);
    ASSERT_TRUE(menu);
    for (QAction* action : menu->actions()) texts->push_back(action->text().toStdString());
    if (downs == 0) {
      QTest::keyClick(menu, Qt::Key_Escape);
      return;
    }
    for (int i = 0; i < downs; ++i) QTest::keyClick(menu, Qt::Key_Down);
    QTest::keyClick(menu, Qt::Key_Return);
  });
}

}  // namespace book_test
