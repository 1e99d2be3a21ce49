// What the compose-window tests share: the real address-book library,
// loaded by path and handed to the add-in's entry-point store as the
// add-in's connection does, a contacts file of two people, the add-in's log.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <string>

#include "AddInLogFile.h"
#include "ContactMgr.h"
#include "HelperLibraries.h"
#include "TavrinBook/BookTestDriver.h"
#include "support/TestSupport.h"

namespace compose_test {

// The library computes its folders once, at load: one private folder and
// one loaded copy for the whole program.
class TComposeEnvironment {
 public:
  static void Start() {
    if (dir_) return;
    dir_ = new TTestDir;
    WriteContacts();
    handle_ = dlopen(TAVRIN_BOOK_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_TRUE(handle_) << dlerror();
    TTavrinBookApi api;
    api.PopupAddressBookMenu = reinterpret_cast<TPopupAddressBookMenu>(dlsym(handle_, "PopupAddressBookMenu"));
    api.ShowModalAddressBook = reinterpret_cast<TShowModalAddressBook>(dlsym(handle_, "ShowModalAddressBook"));
    api.FreeAndNilOutWStr = reinterpret_cast<TFreeAndNilOutWStr>(dlsym(handle_, "FreeAndNilOutWStr"));
    ASSERT_TRUE(api.Complete());
    SetTavrinBookApi(api);
    // The log's banner comes with its first entry: written now, so that the
    // tests see only the entries of what they do.
    AddInLog(alInfo, "compose window tests");
  }
  // The folder goes when the program's tests are done; the library stays
  // loaded until the process ends.
  static void Stop() {
    delete dir_;
    dir_ = nullptr;
  }
  static const std::string& Path() { return dir_->Path(); }
  static std::string Log() { return ReadFileText(GetAddInLogFileName()); }

 private:
  static void WriteContacts() {
    const std::string file = dir_->Path() + "appdata/Tavrin/contacts.xml";
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    TContactMgr tree(file);
    tree.AddAccount("demo@zentra.example");
    tree.AddFolder("demo@zentra.example", "PTY_10", true, "PTY_0", "Sales");
    tree.AddContact("demo@zentra.example", "c1", true, "ann@zentra.example", "Ann Lee", "PTY_10");
    tree.AddContact("demo@zentra.example", "p1", false, "li@mail.example", "李雷", "0");
    ASSERT_TRUE(tree.SaveContacts());
  }

  static inline TTestDir* dir_ = nullptr;
  static inline void* handle_ = nullptr;
};

class TComposeCleanup : public ::testing::Environment {
 public:
  void TearDown() override { TComposeEnvironment::Stop(); }
};
inline ::testing::Environment* const gComposeCleanup = ::testing::AddGlobalTestEnvironment(new TComposeCleanup);

// Selector scripts: what the user does in the address book.
inline void TypeInto(QWidget* frm, const char* box, const QString& text) {
  auto* edit = frm->findChild<QPlainTextEdit*>(box);
  ASSERT_TRUE(edit) << box;
  edit->insertPlainText(text);
}
inline void Press(QWidget* frm, const char* button) {
  auto* widget = frm->findChild<QPushButton*>(button);
  ASSERT_TRUE(widget) << button;
  QTest::mouseClick(widget, Qt::LeftButton);
}

}  // namespace compose_test
