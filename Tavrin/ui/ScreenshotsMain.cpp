// tavrin-screenshots DIR: renders each dialog (each page of the settings
// dialog) with the language the locale selects and writes one PNG per
// window and page into DIR, named <window>-<page>-<language>.png.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QPixmap>
#include <QRadioButton>
#include <QTabWidget>
#include <cstdio>
#include <string>

#include "AccountThreadList.h"
#include "Language.h"
#include "ProxyConfigPageFrame.h"
#include "ProxyServerConfigDlg.h"
#include "ProxyServerStatisticsDlg.h"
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

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: tavrin-screenshots DIR\n");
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
  return ok ? 0 : 1;
}
