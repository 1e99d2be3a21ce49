#include "UiTestSupport.h"

#include <QApplication>

#include "AccountThreadList.h"
#include "Language.h"
#include "LogFile.h"
#include "StorageManager.h"
#include "TavrinPath.h"

namespace {

// One QApplication for the whole test program (offscreen platform).
class TQtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "ui_tests";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
  }
  void TearDown() override {
    delete app_;
    app_ = nullptr;
  }

 private:
  QApplication* app_ = nullptr;
};

[[maybe_unused]] ::testing::Environment* const gQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new TQtEnvironment);

}  // namespace

void TDialogTest::SetUp() {
  OpenLogAt(GetLogFileName());
  SetLangFileName(SourceDir() + "/lang/enUS.lng");
  ClearAccounts();
  store_ = std::make_unique<TStorageManager>(GetIniFileName());
}

void TDialogTest::TearDown() {
  store_.reset();
  CloseLog();
  SetLangFileName("");
  ClearAccounts();
}

std::string TDialogTest::Log() { return ReadFileText(GetLogFileName()); }
