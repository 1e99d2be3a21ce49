/*
 * Gives each dialog test a fresh log, the English language file, an empty account list and its own
 * settings store; TearDown releases the store before closing the log, then resets the language and
 * accounts.
 */
#include "UiTestSupport.h"

#include <QApplication>

#include "AccountThreadList.h"
#include "Language.h"
#include "LogFile.h"
#include "StorageManager.h"
#include "TavrinPath.h"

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
