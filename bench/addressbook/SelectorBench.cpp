// Opens the contact selector on a company directory of N colleagues in N/50
// departments (loaded from "contacts.xml", as the tray program has it), and
// times: the opening (construction, RefreshAddressTree and the first paint),
// one search keystroke (text set, results filled and painted) and one
// completion keystroke in the To box. Wall-clock milliseconds, best and
// median of several runs. Runs under Qt's offscreen platform.
//
//   addressbook_bench [colleagues] [nested|flat]   (default: 100000 nested)
#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTreeView>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ContactMgr.h"
#include "PopupList.h"
#include "SelectContactFrm.h"

namespace {

const char* kAccount = "bench@zentra.example";

double Ms(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

void Fill(TContactMgr& tree, int colleagues, bool flat) {
  int departments = std::max(1, colleagues / 50);
  tree.AddAccount(kAccount);
  for (int d = 0; d < departments; ++d) {
    // Nested: each department under the one with half its number; flat: all at the top.
    std::string parent = d == 0 || flat ? "PTY_0" : "PTY_" + std::to_string(100000 + (d - 1) / 2);
    tree.AddFolder(kAccount, "PTY_" + std::to_string(100000 + d), true, parent, "Department " + std::to_string(d));
  }
  for (int c = 0; c < colleagues; ++c) {
    std::string email = "colleague" + std::to_string(c) + "@zentra.example";
    tree.AddContact(kAccount, "U" + std::to_string(c), true, email, "Colleague " + std::to_string(c),
                    "PTY_" + std::to_string(100000 + c % departments));
  }
}

struct TFigures {
  std::vector<double> runs;
  void Print(const char* what) {
    std::sort(runs.begin(), runs.end());
    std::printf("%-44s best %8.2f ms   median %8.2f ms   worst %8.2f ms\n", what, runs.front(), runs[runs.size() / 2],
                runs.back());
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  int colleagues = argc > 1 ? std::atoi(argv[1]) : 100000;
  bool flat = argc > 2 && std::string(argv[2]) == "flat";
  QTemporaryDir dir;
  std::string file = QDir(dir.path()).filePath("contacts.xml").toStdString();
  {
    TContactMgr tree(file);
    Fill(tree, colleagues, flat);
    tree.SaveContacts();
  }
  TContactMgr tree(file);
  tree.LoadContacts();
  std::printf("selector on %d colleagues in %d departments (%s), %d contacts at load\n", colleagues,
              std::max(1, colleagues / 50), flat ? "flat" : "nested", tree.GetLoadedContactCount());

  TSelectorDeps deps;
  deps.contacts = &tree;
  deps.openUrl = [](const std::string&) { return true; };
  TFigures open, search, searchMiss, complete, completeAll;
  for (int run = 0; run < 7; ++run) {
    auto start = std::chrono::steady_clock::now();
    TSelectContactFrm frm(deps);
    frm.tmrDelay.stop();
    frm.show();
    frm.RefreshAddressTree();
    frm.grab();
    open.runs.push_back(Ms(start));
    if (run == 0)
      std::printf("rows below the first screen of the address tree: %d\n", frm.xlbAddress->verticalScrollBar()->maximum());

    // Typing a name: each keystroke narrows the results.
    std::string typed;
    for (char c : std::string("colleague 9876")) {
      typed += c;
      auto keystroke = std::chrono::steady_clock::now();
      frm.edtSearch->setText(QString::fromStdString(typed));
      frm.xlbSearch->grab();
      search.runs.push_back(Ms(keystroke));
    }
    // A text found nowhere: the whole list is scanned.
    auto miss = std::chrono::steady_clock::now();
    frm.edtSearch->setText("nobody-at-all");
    frm.xlbSearch->grab();
    searchMiss.runs.push_back(Ms(miss));

    // Completion in the To box: a key released after "colleague 123".
    frm.edtTo->setPlainText("colleague 12");
    frm.edtTo->moveCursor(QTextCursor::End);
    auto key = std::chrono::steady_clock::now();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_3, Qt::NoModifier, "3");
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_3, Qt::NoModifier, "3");
    QApplication::sendEvent(frm.edtTo, &press);
    QApplication::sendEvent(frm.edtTo, &release);
    PopupList()->grab();
    complete.runs.push_back(Ms(key));
    PopupList()->HidePopupList();

    // The worst word: one letter every colleague's address holds.
    frm.edtTo->clear();
    key = std::chrono::steady_clock::now();
    QKeyEvent pressC(QEvent::KeyPress, Qt::Key_C, Qt::NoModifier, "c");
    QKeyEvent releaseC(QEvent::KeyRelease, Qt::Key_C, Qt::NoModifier, "c");
    QApplication::sendEvent(frm.edtTo, &pressC);
    QApplication::sendEvent(frm.edtTo, &releaseC);
    PopupList()->grab();
    completeAll.runs.push_back(Ms(key));
    if (run == 0) std::printf("offers for \"c\": %zu\n", PopupList()->Items().size());
    PopupList()->HidePopupList();
  }
  open.Print("open (create, fill tree, first paint)");
  search.Print("search keystroke (fill results, paint)");
  searchMiss.Print("search keystroke, no match (full scan)");
  complete.Print("completion keystroke (offers, list shown)");
  completeAll.Print("completion keystroke, every colleague offered");
  return 0;
}
