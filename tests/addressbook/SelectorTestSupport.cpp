/*
 * Implements the fixture. Each test gets a log, the English language file, an empty account list
 * and a TContactMgr that keeps its tree for one account in the test's private folder. TearDown
 * undoes these in reverse order. The Add helpers write departments and contacts straight into that
 * tree, and MakeSelector wraps it in a window whose outside effects are captured in the fixture's
 * vectors.
 */
#include "SelectorTestSupport.h"

#include "AccountThreadList.h"
#include "Language.h"
#include "LogFile.h"
#include "TavrinPath.h"

void TSelectorTest::SetUp() {
  OpenLogAt(GetLogFileName());
  SetLangFileName(SourceDir() + "/lang/enUS.lng");
  ClearAccounts();
  contacts_ = std::make_unique<TContactMgr>(dir_.Path() + "contacts.xml");
  contacts_->AddAccount(kAccount);
}

// Drops the contact manager before the log is closed and the language and accounts are reset,
// reversing SetUp.
void TSelectorTest::TearDown() {
  contacts_.reset();
  CloseLog();
  SetLangFileName("");
  ClearAccounts();
}

void TSelectorTest::AddDepartment(const std::string& id, const std::string& parentId, const std::string& name) {
  contacts_->AddFolder(kAccount, id, true, parentId, name);
}

void TSelectorTest::AddColleague(const std::string& id, const std::string& departmentId, const std::string& email,
                                 const std::string& name) {
  contacts_->AddContact(kAccount, id, true, email, name, departmentId);
}

void TSelectorTest::AddPersonal(const std::string& id, const std::string& email, const std::string& name) {
  // Personal contacts pass false instead of true and use the folder id "0" rather than a
  // department.
  contacts_->AddContact(kAccount, id, false, email, name, "0");
}

void TSelectorTest::AddSalesAndSupport() {
  AddDepartment("PTY_10", "PTY_0", "Sales");
  AddDepartment("PTY_20", "PTY_0", "Support");
  // Sales East sits under Sales, so selecting Sales also reaches Bob.
  AddDepartment("PTY_11", "PTY_10", "Sales East");
  AddColleague("c1", "PTY_10", "ann@zentra.example", "Ann Lee");
  // The same id c1 under a second department lists Ann twice in the tree, while search shows her
  // once.
  AddColleague("c1", "PTY_20", "ann@zentra.example", "Ann Lee");
  AddColleague("c2", "PTY_11", "bob@zentra.example", "Bob Stone");
  AddColleague("c3", "PTY_20", "carl@zentra.example", "Carl Ray");
}

// Every callback is a recorder: openUrl appends to opened_ and reports success, infoBox appends
// "title: text" to boxTexts_, and legacyMailto reads legacy_ each time it is asked.
std::unique_ptr<TSelectContactFrm> TSelectorTest::MakeSelector(QWidget* owner) {
  TSelectorDeps deps;
  deps.contacts = contacts_.get();
  deps.owner = owner;
  deps.promoUrl = "https://www.zentra.example/olvin/";
  deps.openUrl = [this](const std::string& url) {
    opened_.push_back(url);
    return true;
  };
  deps.infoBox = [this](QWidget*, const std::string& text, const std::string& title) {
    boxTexts_.push_back(title + ": " + text);
  };
  deps.legacyMailto = [this] { return legacy_; };
  auto selector = std::make_unique<TSelectContactFrm>(std::move(deps));
  // Fills the tree at once instead of waiting for the window's timer.
  selector->RefreshAddressTree();
  return selector;
}
