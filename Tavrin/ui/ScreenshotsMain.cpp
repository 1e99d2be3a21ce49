// tavrin-screenshots DIR: renders each dialog (each page of the settings
// dialog, the contact selector with its tree and with its search results
// and completion list) with the language the locale selects and writes one
// PNG per window and page into DIR, named <window>-<page>-<language>.png.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTest>
#include <QDir>
#include <QFileInfo>
#include <QPixmap>
#include <QRadioButton>
#include <QTabWidget>
#include <cstdio>
#include <string>

#include "AccountThreadList.h"
#include "AddressConfigPageFrame.h"
#include "AppHelpers.h"
#include "CheckLiveUpdateFrm.h"
#include "DialogFont.h"
#include "DoLiveUpdateFrm.h"
#include "FrmAbout.h"
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include "ContactMgr.h"
#include "PopupList.h"
#include "Language.h"
#include "ProxyConfigPageFrame.h"
#include "ProxyServerConfigDlg.h"
#include "ProxyServerStatisticsDlg.h"
#include "SelectContactFrm.h"
#include "StorageManager.h"
#include "TavrinPath.h"

namespace {

bool Save(QWidget* window, const QString& dir, const QString& name) {
  QString file = QDir(dir).filePath(name + ".png");
  if (!window->grab().save(file)) {
    std::fprintf(stderr, "cannot write %s\n", file.toLocal8Bit().constData());
    return false;
  }
  std::printf("%s\n", file.toLocal8Bit().constData());
  return true;
}

// A small company book (departments, a colleague in two of them, two
// Meyers told apart by their whole names) and a personal one, with names in
// both scripts, listed as a sync lists them (FileAs, else first and last).
void FillSampleContacts(TContactMgr& contacts) {
  const char* account = "demo@zentra.example";
  contacts.AddAccount(account);
  contacts.AddFolder(account, "PTY_1", true, "PTY_0", "Sales / 销售部");
  contacts.AddFolder(account, "PTY_11", true, "PTY_1", "Sales East / 华东区");
  contacts.AddFolder(account, "PTY_2", true, "PTY_0", "Support / 客服部");
  contacts.AddContact(account, "c1", true, "ann.lee@zentra.example", "Ann Lee", "PTY_1");
  contacts.AddContact(account, "c2", true, "wang.fang@zentra.example", "王芳", "PTY_1");
  contacts.AddContact(account, "c3", true, "bob.stone@zentra.example", "Bob Stone", "PTY_11");
  contacts.AddContact(account, "c4", true, "li.lei@zentra.example", "李雷", "PTY_11");
  contacts.AddContact(account, "c1", true, "ann.lee@zentra.example", "Ann Lee", "PTY_2");
  contacts.AddContact(account, "c5", true, "carl.ray@zentra.example", "Carl Ray", "PTY_2");
  contacts.AddContact(account, "c6", true, "anna.meyer@zentra.example", "Anna Meyer", "PTY_2");
  contacts.AddContact(account, "c7", true, "jonas.meyer@zentra.example", "Jonas Meyer", "PTY_2");
  contacts.AddContact(account, "p1", false, "frank@mail.example", "Frank Friend", "0");
  contacts.AddContact(account, "p2", false, "maria@mail.example", "Lopez, Maria", "0");
}

// The selector with its address tree and recipients, then with search
// results and the completion list drawn where it shows on screen.
bool SaveSelector(QApplication& app, const QString& dir, const QString& language) {
  TContactMgr contacts(GetDataDir() + "contacts.xml");
  FillSampleContacts(contacts);
  TSelectorDeps deps;
  deps.contacts = &contacts;
  deps.openUrl = [](const std::string&) { return true; };
  TSelectContactFrm selector(deps);
  selector.tmrDelay.stop();
  selector.RefreshAddressTree();
  selector.show();
  selector.edtTo->setPlainText("Ann Lee<ann.lee@zentra.example>;王芳<wang.fang@zentra.example>;");
  selector.edtCC->setPlainText("Bob Stone<bob.stone@zentra.example>;");
  app.processEvents();
  bool ok = Save(&selector, dir, QString("selector-tree-%1").arg(language));

  selector.edtSearch->setText("meyer");
  selector.edtBCC->setFocus();
  QTest::keyClicks(selector.edtBCC, "an");
  app.processEvents();
  QPixmap shot = selector.grab();
  TPopupListFrm* popup = PopupList();
  if (popup->isVisible()) {
    QPainter painter(&shot);
    painter.drawPixmap(selector.mapFromGlobal(popup->pos()), popup->grab());
  }
  QString file = QDir(dir).filePath(QString("selector-search-%1.png").arg(language));
  if (!shot.save(file)) {
    std::fprintf(stderr, "cannot write %s\n", file.toLocal8Bit().constData());
    return false;
  }
  std::printf("%s\n", file.toLocal8Bit().constData());
  popup->HidePopupList();
  return ok;
}

// The About window, the check window offering a version, and the progress
// window part-way through a download.
bool SaveUpdateWindows(QApplication& app, const QString& dir, const QString& language) {
  TFormAbout about;
  about.show();
  app.processEvents();
  bool ok = Save(&about, dir, QString("about-%1").arg(language));
  about.hide();

  TCheckLiveUpdateForm check(false);
  check.tmrUpdateUI.stop();  // no server here: the window shows a sample answer
  check.lblTitle->setText(LangText("TCheckLiveUpdateForm", "NewVersion") + "1.1.0.0");
  check.mmoUpdateList->setPlainText("Tavrin 1.1\n- Faster contact sync\n- 更快的通讯录同步");
  check.btnUpdate->setEnabled(true);
  check.show();
  app.processEvents();
  ok = Save(&check, dir, QString("update-check-%1").arg(language)) && ok;
  check.hide();

  TDoLiveUpdateForm progress;
  progress.prgsbarDownload->setValue(42);
  progress.lblFinish->setText(LangText("TDoLiveUpdateForm", "Progress") + "42% (" +
                              QString::fromStdString(FormatTransfer(2202010, 5242880, 4.0)) + ")");
  progress.btnCancel->setText(LangText("TDoLiveUpdateForm", "Cancel"));
  progress.show();
  app.processEvents();
  ok = Save(&progress, dir, QString("update-progress-%1").arg(language)) && ok;
  progress.hide();
  return ok;
}

}  // namespace

const char kScreenshotsUsage[] =
    "Usage: tavrin-screenshots DIR\n"
    "\n"
    "Renders each dialog of the tray program with the language the locale selects\n"
    "and writes one PNG per window and page into DIR.\n";

int main(int argc, char** argv) {
  // Answered before Qt starts, so no display is needed for them.
  if (int status = AnswerProgramInfoOptions(argc, argv, "tavrin-screenshots", kScreenshotsUsage); status >= 0)
    return status;
  QApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "%s", kScreenshotsUsage);
    return 2;
  }
  QString dir = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(dir);
  QString language = QFileInfo(QString::fromStdString(GetActiveLangFileName())).baseName();

  // A sample of what a running program holds: two accounts, some traffic.
  TStorageManager store(GetIniFileName());
  AddAccountPassword("demo@zentra.example", "");
  AddAccountPassword("colleague@zentra.example", "");
  store.SetAccountPassword("demo@zentra.example", "demo");
  TTrafficCounters pop3;
  pop3.FromServer = 1000 * 1024;
  pop3.ToClient = 4000 * 1024;
  store.AddStatistics(kProtocolPop3, pop3);

  bool ok = true;
  TProxyServerConfigDlg config(nullptr, store, GetAccountList());
  config.show();
  const char* pages[] = {"address", "proxy", "other"};
  for (int i = 0; i < config.tntPageCrl->count(); ++i) {
    config.tntPageCrl->setCurrentIndex(i);
    if (i == 1) config.ProxyFrame->tntRBCustom->click();
    app.processEvents();
    ok = Save(&config, dir, QString("settings-%1-%2").arg(pages[i], language)) && ok;
  }
  config.hide();
  // A first start: no account known yet, a new one typed into the box.
  {
    TStorageManager fresh(GetDataDir() + "first-start.ini");
    TAccountList none;
    TProxyServerConfigDlg first(nullptr, fresh, none);
    first.show();
    QTest::keyClicks(first.AddressFrame->tntcbAccount->lineEdit(), "maria.lopez@zentra.example");
    QTest::keyClicks(first.AddressFrame->tntEdtPassword, "secret");
    app.processEvents();
    ok = Save(&first, dir, QString("settings-address-new-%1").arg(language)) && ok;
    first.hide();
  }

  TProxyServerStatisticsDlg statistics(nullptr, store);
  statistics.SetActiveAccountsSource([](std::vector<std::string>& accounts) {
    accounts = {"demo@zentra.example"};
    return true;
  });
  statistics.show();
  const char* statPages[] = {"smtp", "pop3", "accounts"};
  for (int i = 0; i < statistics.tntPageCrlProtocol->count(); ++i) {
    statistics.tntPageCrlProtocol->setCurrentIndex(i);
    app.processEvents();
    ok = Save(&statistics, dir, QString("statistics-%1-%2").arg(statPages[i], language)) && ok;
  }
  statistics.hide();

  ok = SaveSelector(app, dir, language) && ok;
  ok = SaveUpdateWindows(app, dir, language) && ok;
  return ok ? 0 : 1;
}
