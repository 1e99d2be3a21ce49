#include "QtDriver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <algorithm>

namespace outlook_sim {

namespace {

std::string Plain(const QString& text) {
  QString t = text;
  t.remove(QLatin1Char('&'));
  return t.toStdString();
}

std::vector<QDialog*> Dialogs() {
  std::vector<QDialog*> out;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = qobject_cast<QDialog*>(w); d != nullptr && d->isVisible()) out.push_back(d);
  return out;
}

QDialog* Newest() {
  auto all = Dialogs();
  QDialog* newest = nullptr;
  for (QDialog* d : all)
    if (newest == nullptr || d->property("outlookSimOrder").toInt() > newest->property("outlookSimOrder").toInt())
      newest = d;
  return newest;
}

// Numbers dialogs as the host first sees them, so "newest" is stable.
void NumberDialogs() {
  static int next = 1;
  for (QDialog* d : Dialogs())
    if (!d->property("outlookSimOrder").isValid()) d->setProperty("outlookSimOrder", next++);
}

// Bumped by DisarmAll: armed actions of an older generation do nothing.
int gGeneration = 0;

}  // namespace

void DisarmAll() { ++gGeneration; }

void PumpQt() {
  for (int i = 0; i < 3; ++i) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  NumberDialogs();
}

std::vector<TBoxView> OpenBoxes() {
  PumpQt();
  auto all = Dialogs();
  std::sort(all.begin(), all.end(), [](QDialog* a, QDialog* b) {
    return a->property("outlookSimOrder").toInt() < b->property("outlookSimOrder").toInt();
  });
  std::vector<TBoxView> out;
  for (QDialog* d : all) {
    TBoxView view;
    view.order = d->property("outlookSimOrder").toInt();
    view.title = d->windowTitle().toStdString();
    for (QLabel* l : d->findChildren<QLabel*>())
      if (l->isVisible()) view.texts.push_back(l->text().toStdString());
    for (QCheckBox* c : d->findChildren<QCheckBox*>())
      if (c->isVisible()) view.checks.push_back(Plain(c->text()) + (c->isChecked() ? " [x]" : " [ ]"));
    for (QPushButton* b : d->findChildren<QPushButton*>())
      if (b->isVisible()) view.buttons.push_back(Plain(b->text()));
    out.push_back(std::move(view));
  }
  return out;
}

bool TickBox(bool checked) {
  PumpQt();
  QDialog* d = Newest();
  if (d == nullptr) return false;
  auto checks = d->findChildren<QCheckBox*>();
  if (checks.isEmpty()) return false;
  if (checks.first()->isChecked() != checked) QTest::mouseClick(checks.first(), Qt::LeftButton);
  return checks.first()->isChecked() == checked;
}

bool PressBoxButton(const std::string& text) {
  PumpQt();
  QDialog* d = Newest();
  if (d == nullptr) return false;
  for (QPushButton* b : d->findChildren<QPushButton*>())
    if (b->isVisible() && Plain(b->text()) == text) {
      QTest::mouseClick(b, Qt::LeftButton);
      PumpQt();
      return true;
    }
  return false;
}

bool SaveBoxPicture(const std::string& file) {
  PumpQt();
  QDialog* d = Newest();
  return d != nullptr && d->grab().save(QString::fromStdString(file), "PNG");
}

void ArmMenu(int entry, std::vector<std::string>* seen, const std::string& pictureFile) {
  QTimer::singleShot(0, [entry, seen, pictureFile, generation = gGeneration] {
    if (generation != gGeneration) return;
    QWidget* popup = nullptr;
    if (!QTest::qWaitFor([&] { return (popup = QApplication::activePopupWidget()) != nullptr; }, 5000)) return;
    auto* menu = qobject_cast<QMenu*>(popup);
    if (menu == nullptr) return;
    for (QAction* action : menu->actions()) seen->push_back(Plain(action->text()));
    if (!pictureFile.empty()) menu->grab().save(QString::fromStdString(pictureFile), "PNG");
    if (entry <= 0) {
      QTest::keyClick(menu, Qt::Key_Escape);
      return;
    }
    for (int i = 0; i < entry; ++i) QTest::keyClick(menu, Qt::Key_Down);
    QTest::keyClick(menu, Qt::Key_Return);
  });
}

void ArmSelector(const TSelectorPicks& picks, std::string* focus, bool* opened) {
  QTimer::singleShot(0, [picks, focus, opened, generation = gGeneration] {
    if (generation != gGeneration) return;
    QWidget* frm = nullptr;
    auto find = [&] {
      for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "SelectContactFrm" && w->isVisible()) return frm = w, true;
      return false;
    };
    if (!QTest::qWaitFor(find, 5000)) return;
    *opened = true;
    auto* tree = frm->findChild<QTreeView*>("xlbAddress");
    if (tree != nullptr) (void)QTest::qWaitFor([&] { return tree->model()->rowCount() > 0; }, 5000);
    if (QWidget* f = frm->focusWidget()) *focus = f->objectName().toStdString();
    auto* search = frm->findChild<QLineEdit*>("edtSearch");
    // A click the selector answers with a message box of its own (nothing
    // found, say) would wait for the user: that box is noted and closed.
    auto click = [&](const char* name) {
      auto* b = frm->findChild<QPushButton*>(name);
      if (b == nullptr) return;
      QTimer::singleShot(0, [frm, notes = picks.notes] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || modal == frm) return;
        if (notes != nullptr)
          for (QLabel* l : modal->findChildren<QLabel*>())
            if (!l->text().isEmpty()) notes->push_back(l->text().toStdString());
        modal->close();
      });
      QTest::mouseClick(b, Qt::LeftButton);
    };
    auto pick = [&](const std::vector<std::string>& addresses, const char* button) {
      for (const auto& address : addresses) {
        if (search == nullptr) return;
        search->clear();
        QTest::keyClicks(search, QString::fromStdString(address));
        click(button);
      }
    };
    pick(picks.to, "btnTo");
    pick(picks.cc, "btnCC");
    pick(picks.bcc, "btnBCC");
    if (search != nullptr) search->clear();
    click(picks.ok ? "btnOK" : "btnCancel");
  });
}

}  // namespace outlook_sim
