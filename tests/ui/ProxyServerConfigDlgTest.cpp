/*
 * Tests the settings dialog, with its Address, Proxy and Other tabs, against the fixture's store
 * and account list. The fixture builds a fresh dialog for each test, replaces the message box with
 * a recorder that writes into boxes_, and records every commit and every list of account names
 * whose password changed. The tests drive the widgets with QTest keys, clicks and signals, then
 * check the widgets, the store, the INI file on disk and the log. Each test uses the page frames
 * through the Proxy and Address accessors.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>

#include "AccountThreadList.h"
#include "AddressConfigPageFrame.h"
#include "AppHelpers.h"
#include "OtherConfigPageFrame.h"
#include "ProxyConfigPageFrame.h"
#include "ProxyServerConfigDlg.h"
#include "RestartAutorun.h"
#include "StorageManager.h"
#include "TavrinPath.h"
#include "UiTestSupport.h"
#include "support/SimProcess.h"

namespace {

// One call of the committed handler; a and b keep the handler's names as they stand, and the third
// flag says whether the proxy setting changed.
struct TCommit {
  bool a, b, proxyChanged;
};

class ConfigDialogTest : public TDialogTest {
 protected:
  void SetUp() override {
    TDialogTest::SetUp();
    // Built from the fixture's store and account list, so every store change made in a test is
    // visible to the dialog.
    dlg_ = std::make_unique<TProxyServerConfigDlg>(nullptr, *store_, GetAccountList());
    // No real message box ever appears; each text and title is collected for the assertions.
    dlg_->SetInfoBox([this](QWidget*, const std::string& text, const std::string& title) {
      boxes_.texts.push_back(text);
      boxes_.titles.push_back(title);
    });
    dlg_->SetSettingCommittedHandler([this](bool a, bool b, bool p) { commits_.push_back({a, b, p}); });
    dlg_->SetPasswordsChangedHandler([this](const std::vector<std::string>& names) { newPasswords_ = names; });
  }
  void TearDown() override {
    // The dialog is destroyed before the base fixture's TearDown runs, because it was built from
    // the fixture's store and account list.
    dlg_.reset();
    TDialogTest::TearDown();
  }
  TProxyConfigPageFrame& Proxy() { return *dlg_->ProxyFrame; }
  TAddressConfigPageFrame& Address() { return *dlg_->AddressFrame; }

  std::unique_ptr<TProxyServerConfigDlg> dlg_;
  std::vector<TCommit> commits_;
  std::vector<std::string> newPasswords_;
};

// Builds a custom proxy setting; tests change SettingType afterwards when a case needs a different
// one.
TNetProxySetting Custom(uint8_t type, const std::string& server, int port, const std::string& user,
                        const std::string& password) {
  TNetProxySetting s;
  s.SettingType = PROXY_SETTING_CUSTOM;
  s.ProxyType = type;
  s.Server = server;
  s.Port = port;
  s.UserID = user;
  s.Password = password;
  return s;
}

// Each case types one key into the port field and checks the resulting text and whether a refusal
// box appeared. For example, "6553" plus '5' gives 65535 and is accepted, while "6553" plus '6'
// would give 65536 and is refused with a box.
TEST_F(ConfigDialogTest, PortFieldAcceptsOnlyDigitsUpTo65535) {
  struct TCase {
    const char* before;
    int selectFrom, selectLength;  // selectLength 0: cursor at selectFrom
    char typed;
    const char* after;
    bool refused;
  } cases[] = {
      {"6553", 4, 0, '5', "65535", false},  // the largest port
      {"6553", 4, 0, '6', "6553", true},    // 65536
      {"", 0, 0, '0', "", true},            // port 0
      {"1", 1, 0, '0', "10", false},
      {"", 0, 0, '7', "7", false},
      {"108", 3, 0, 'x', "108", false},     // letters are ignored without a message
      {"65535", 0, 5, '7', "7", false},     // the selection is replaced
      {"65535", 1, 1, '9', "65535", true},  // 69535
      {"9999", 4, 0, '9', "9999", true},    // 99999
  };
  TPortEdit* port = Proxy().tntEdtPort;
  // The port field is enabled by hand so it takes keys whatever the loaded proxy setting is.
  port->setEnabled(true);
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.before) + " + " + c.typed);
    // The recorder is reset for each case, so the count below is for this keystroke alone.
    boxes_ = {};
    port->setText(c.before);
    if (c.selectLength > 0) port->setSelection(c.selectFrom, c.selectLength);
    else port->setCursorPosition(c.selectFrom);
    QTest::keyClick(port, c.typed);
    EXPECT_EQ(port->text().toStdString(), c.after);
    // ASSERT rather than EXPECT, so boxes_.titles[0] is only read when a box was recorded.
    ASSERT_EQ(boxes_.texts.size(), c.refused ? 1u : 0u);
    if (c.refused) {
      EXPECT_EQ(boxes_.titles[0], "Invalid Port");
      EXPECT_EQ(boxes_.texts[0], "The port must be a number from 1 to 65535.");
    }
  }
}

// Only a custom setting enables the type, server and port fields; user and password are also
// enabled only for HTTP and SOCKS5, not for SOCKS4.
TEST_F(ConfigDialogTest, ProxyTypeDecidesWhichCustomFieldsAreEnabled) {
  struct TCase {
    uint8_t settingType;
    uint8_t proxyType;
    bool custom, credentials;
  } cases[] = {
      {PROXY_SETTING_CUSTOM, PROXY_HTTP, true, true},
      {PROXY_SETTING_CUSTOM, PROXY_SOCKS4, true, false},
      {PROXY_SETTING_CUSTOM, PROXY_SOCKS5, true, true},
      {PROXY_SETTING_SYSTEM, PROXY_SOCKS5, false, false},
      {PROXY_SETTING_NONE, PROXY_HTTP, false, false},
  };
  for (const TCase& c : cases) {
    // The setting type and the proxy type are folded into one number for the trace.
    SCOPED_TRACE(int(c.settingType) * 10 + c.proxyType);
    TNetProxySetting s = Custom(c.proxyType, "proxy.example", 3128, "u", "p");
    s.SettingType = c.settingType;
    Proxy().LoadProxyPage(s);
    EXPECT_EQ(Proxy().tntcbProxyType->isEnabled(), c.custom);
    EXPECT_EQ(Proxy().tntEdtServer->isEnabled(), c.custom);
    EXPECT_EQ(Proxy().tntEdtPort->isEnabled(), c.custom);
    EXPECT_EQ(Proxy().tntEdtUserId->isEnabled(), c.credentials);
    EXPECT_EQ(Proxy().tntEdtPassword->isEnabled(), c.credentials);
    // Disabled fields take the button-face colour.
    EXPECT_EQ(Proxy().tntEdtUserId->palette().color(QPalette::Base),
              QPalette().color(c.credentials ? QPalette::Base : QPalette::Button));
    // The SOCKS hint is expected to be shown in every case, whatever type is chosen.
    EXPECT_FALSE(Proxy().lblHintSOCKSLimitation->isHidden());
  }

  // Clicking and choosing the type switch the fields the same way.
  Proxy().LoadProxyPage(Custom(PROXY_SOCKS5, "proxy.example", 1080, "", ""));
  Proxy().tntcbProxyType->setCurrentIndex(PROXY_SOCKS4);
  // In Qt, setCurrentIndex does not emit activated, which fires only on user interaction, so the
  // signal is emitted by hand.
  emit Proxy().tntcbProxyType->activated(PROXY_SOCKS4);
  EXPECT_FALSE(Proxy().tntEdtUserId->isEnabled());
  EXPECT_TRUE(Proxy().tntEdtServer->isEnabled());
  Proxy().tntRBNoProxy->click();
  EXPECT_FALSE(Proxy().tntEdtServer->isEnabled());
  // The type is changed while "no proxy" is selected; clicking Custom then has to enable the
  // fields for SOCKS5, user and password included.
  Proxy().tntcbProxyType->setCurrentIndex(PROXY_SOCKS5);
  Proxy().tntRBCustom->click();
  EXPECT_TRUE(Proxy().tntEdtUserId->isEnabled());
  EXPECT_EQ(Proxy().tntEdtPassword->echoMode(), QLineEdit::Password);
}

TEST_F(ConfigDialogTest, PageReadsBackWhatItLoaded) {
  TNetProxySetting none;
  none.SettingType = PROXY_SETTING_NONE;
  TNetProxySetting system;
  const TNetProxySetting cases[] = {none, system, Custom(PROXY_HTTP, "proxy.example", 8080, "alice", "s3cret"),
                                    Custom(PROXY_SOCKS5, "10.0.0.1", 1, "bob", ""),
                                    Custom(PROXY_SOCKS4, "socks.example", 65535, "", "")};
  for (const TNetProxySetting& s : cases) {
    SCOPED_TRACE(s.Server);
    Proxy().LoadProxyPage(s);
    TNetProxySetting read = Proxy().ReadProxyPage();
    // Besides SameNetProxySetting, server and port are compared directly, so those two fields are
    // checked either way.
    EXPECT_TRUE(SameNetProxySetting(read, s));
    EXPECT_EQ(read.Server, s.Server);
    EXPECT_EQ(read.Port, s.Port);
  }
  // An emptied port field, or a pasted port out of range, reads as the port
  // the page offers by default.
  Proxy().LoadProxyPage(Custom(PROXY_HTTP, "proxy.example", 8080, "", ""));
  Proxy().tntEdtPort->clear();
  // Both an empty port field and an out-of-range value such as 99999 read back as 1080.
  EXPECT_EQ(Proxy().ReadProxyPage().Port, 1080);
  Proxy().tntEdtPort->setText("99999");
  EXPECT_EQ(Proxy().ReadProxyPage().Port, 1080);
  Proxy().tntEdtPort->clear();
  Proxy().tntEdtPort->insert("abc");
  // insert goes through the same digit rule as typing, so pasted letters leave the field empty.
  EXPECT_TRUE(Proxy().tntEdtPort->text().isEmpty()) << "pasted text is held to digits";
}

// Default resets only the tab that is showing. On Address it leaves the stored password and the
// proxy as they are; on Proxy it returns to the system proxy with port 1080 and blank fields,
// leaving autorun unchecked; on Other it checks autorun.
TEST_F(ConfigDialogTest, DefaultButtonPerTab) {
  store_->SetNetProxySetting(Custom(PROXY_HTTP, "proxy.example", 8080, "alice", "pw"));
  store_->SetAutoRunSetting(false);
  AddAccountPassword("a@zentra.example", "");
  store_->SetAccountPassword("a@zentra.example", "kept");
  // The pages are loaded directly, without showing the dialog.
  dlg_->LoadPages();
  EXPECT_TRUE(Proxy().tntRBCustom->isChecked());
  EXPECT_FALSE(dlg_->OtherPageFrame->tntCbtntCbRestartAutorun->isChecked());

  dlg_->tntPageCrl->setCurrentWidget(dlg_->tntTabSheetAddress);
  dlg_->DefaultClick();
  EXPECT_EQ(Address().tntEdtPassword->text().toStdString(), "kept");
  EXPECT_TRUE(Proxy().tntRBCustom->isChecked());

  dlg_->tntPageCrl->setCurrentWidget(dlg_->tntTabSheetProxy);
  dlg_->DefaultClick();
  EXPECT_TRUE(Proxy().tntRBIEProxy->isChecked());
  EXPECT_EQ(Proxy().tntEdtPort->text().toStdString(), "1080");
  EXPECT_TRUE(Proxy().tntEdtServer->text().isEmpty());
  EXPECT_TRUE(Proxy().tntEdtUserId->text().isEmpty());
  EXPECT_TRUE(Proxy().tntEdtPassword->text().isEmpty());
  EXPECT_FALSE(Proxy().tntEdtServer->isEnabled());
  EXPECT_FALSE(dlg_->OtherPageFrame->tntCbtntCbRestartAutorun->isChecked());

  dlg_->tntPageCrl->setCurrentWidget(dlg_->tntTabSheetOther);
  dlg_->DefaultClick();
  EXPECT_TRUE(dlg_->OtherPageFrame->tntCbtntCbRestartAutorun->isChecked());
}

// A first OK without edits reports no proxy change and hides the dialog; after the server is
// edited, the second OK reports the change.
TEST_F(ConfigDialogTest, OkReportsWhetherTheProxyChanged) {
  store_->SetNetProxySetting(Custom(PROXY_SOCKS4, "socks.example", 1080, "", ""));
  dlg_->show();  // showing loads the pages
  ASSERT_TRUE(Proxy().tntRBCustom->isChecked());
  dlg_->OkClick();
  ASSERT_EQ(commits_.size(), 1u);
  EXPECT_FALSE(commits_[0].a);
  EXPECT_FALSE(commits_[0].b);
  EXPECT_FALSE(commits_[0].proxyChanged);
  EXPECT_FALSE(dlg_->isVisible());

  dlg_->show();
  Proxy().tntEdtServer->setText("other.example");
  dlg_->OkClick();
  ASSERT_EQ(commits_.size(), 2u);
  EXPECT_TRUE(commits_[1].proxyChanged);
  EXPECT_EQ(store_->GetNetProxySetting().Server, "other.example");
  // The file holds it too.
  TStorageManager reread(GetIniFileName());
  EXPECT_EQ(reread.GetNetProxySetting().Server, "other.example");
}

// The usage report is on by default; OK writes SendReport=0 into [DataCollect]; showing the dialog
// again reads the file; Default on the Other tab checks the box again.
TEST_F(ConfigDialogTest, TheOtherPageSwitchesTheUsageReport) {
  QCheckBox* report = dlg_->OtherPageFrame->tntCbUsageReport;
  dlg_->show();
  EXPECT_TRUE(report->isChecked()) << "on unless the file says otherwise";
  report->setChecked(false);
  dlg_->OkClick();
  EXPECT_FALSE(store_->GetSendUsageReport());
  EXPECT_EQ(IniValue(GetIniFileName(), "DataCollect", "SendReport"), "0");
  dlg_->show();
  EXPECT_FALSE(report->isChecked()) << "showing reads the file";
  dlg_->tntPageCrl->setCurrentWidget(dlg_->tntTabSheetOther);
  dlg_->DefaultClick();
  EXPECT_TRUE(report->isChecked());
  dlg_->OkClick();
  EXPECT_TRUE(store_->GetSendUsageReport());
}

// Cancel commits nothing and leaves the stored proxy at the system setting; showing the dialog
// again reloads the stored values, which undoes the edits.
TEST_F(ConfigDialogTest, CancelDropsEditsAndShowingReloads) {
  dlg_->show();
  Proxy().tntRBNoProxy->click();
  dlg_->OtherPageFrame->tntCbtntCbRestartAutorun->setChecked(false);
  dlg_->CancelBtn->click();
  EXPECT_FALSE(dlg_->isVisible());
  EXPECT_TRUE(commits_.empty());
  EXPECT_EQ(store_->GetNetProxySetting().SettingType, PROXY_SETTING_SYSTEM);
  dlg_->show();
  EXPECT_TRUE(Proxy().tntRBIEProxy->isChecked());
  EXPECT_TRUE(dlg_->OtherPageFrame->tntCbtntCbRestartAutorun->isChecked());
}

// The handler receives only the accounts whose password changed. The INI file holds the account
// key but neither password in plain text, and the log records the save but not the passwords.
TEST_F(ConfigDialogTest, AccountPasswordsAreStoredScrambledAndNeverLogged) {
  AddAccountPassword("first@zentra.example", "");
  AddAccountPassword("second@zentra.example", "");
  store_->SetAccountPassword("first@zentra.example", "Old-Pass-1");
  dlg_->show();
  ASSERT_EQ(Address().tntcbAccount->count(), 2);
  EXPECT_EQ(Address().tntcbAccount->currentText().toStdString(), "first@zentra.example");
  EXPECT_EQ(Address().tntEdtPassword->text().toStdString(), "Old-Pass-1");
  EXPECT_EQ(Address().tntEdtPassword->echoMode(), QLineEdit::Password);

  // The second account has no stored password, so its field shows empty.
  Address().tntcbAccount->setCurrentIndex(1);
  EXPECT_TRUE(Address().tntEdtPassword->text().isEmpty());
  QTest::keyClicks(Address().tntEdtPassword, "N3w-Secret!");
  // Switching accounts keeps each one's edit.
  Address().tntcbAccount->setCurrentIndex(0);
  EXPECT_EQ(Address().tntEdtPassword->text().toStdString(), "Old-Pass-1");
  Address().tntcbAccount->setCurrentIndex(1);
  EXPECT_EQ(Address().tntEdtPassword->text().toStdString(), "N3w-Secret!");
  dlg_->OkClick();

  EXPECT_EQ(store_->GetAccountPassword("second@zentra.example"), "N3w-Secret!");
  EXPECT_EQ(store_->GetAccountPassword("first@zentra.example"), "Old-Pass-1");
  EXPECT_EQ(newPasswords_, std::vector<std::string>{"second@zentra.example"});
  std::string ini = ReadFileText(GetIniFileName());
  EXPECT_NE(ini.find("second@zentra.example="), std::string::npos);
  EXPECT_EQ(ini.find("N3w-Secret!"), std::string::npos);
  EXPECT_EQ(ini.find("Old-Pass-1"), std::string::npos);
  std::string log = Log();
  EXPECT_NE(log.find("settings saved"), std::string::npos);
  EXPECT_EQ(log.find("N3w-Secret!"), std::string::npos);
  EXPECT_EQ(log.find("Old-Pass-1"), std::string::npos);
}

// An address typed into the editable account box becomes an account when OK is clicked. It is
// trimmed and matched against known accounts without regard to case; a bad address or a missing
// password keeps the dialog open with a message.
TEST_F(ConfigDialogTest, TheAccountBoxTakesANewAccount) {
  struct TCase {
    const char* Name;
    const char* Typed;     // into the account box
    const char* Password;  // then into the password field
    const char* Problem;   // the message box's text; "" when OK stores it
    const char* Stored;    // the account that gets the password; "" for none
  } const cases[] = {
      {"a new address with its password", "new@zentra.example", "Pw-1", "", "new@zentra.example"},
      {"blanks around it are dropped", "  spaced@zentra.example ", "Pw-2", "", "spaced@zentra.example"},
      {"a known account typed in another case edits that one", "KNOWN@zentra.example", "Pw-3", "",
       "known@zentra.example"},
      {"not a mail address", "just-a-name", "Pw-4",
       "Type the account's whole mail address (name@example.com) into the account box.", ""},
      {"no domain", "someone@localhost", "Pw-5",
       "Type the account's whole mail address (name@example.com) into the account box.", ""},
      {"a new address without a password", "nopass@zentra.example", "", "Type the password of the new account.", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Every case starts from the same state: one known account with an empty password.
    ClearAccounts();
    AddAccountPassword("known@zentra.example", "");
    store_->SetAccountPassword("known@zentra.example", "");
    boxes_ = TInfoBoxRecord{};
    newPasswords_.clear();
    dlg_->show();
    QLineEdit* box = Address().tntcbAccount->lineEdit();
    ASSERT_NE(box, nullptr) << "the account box is editable";
    box->selectAll();
    QTest::keyClicks(box, c.Typed);
    Address().tntEdtPassword->selectAll();
    QTest::keyClicks(Address().tntEdtPassword, c.Password);
    dlg_->OkClick();
    // Problem cases leave the dialog open on the Address tab, add no account and store no
    // password; Cancel then closes the dialog before the next case.
    if (*c.Problem) {
      ASSERT_EQ(boxes_.texts.size(), 1u);
      EXPECT_EQ(boxes_.texts[0], c.Problem);
      EXPECT_TRUE(dlg_->isVisible()) << "the dialog stays open with what was typed";
      EXPECT_EQ(dlg_->tntPageCrl->currentWidget(), dlg_->tntTabSheetAddress);
      EXPECT_TRUE(newPasswords_.empty());
      // A size of 1 means only the known account exists.
      EXPECT_EQ(GetAccountList().Snapshot().size(), 1u);
      dlg_->CancelClick();
      continue;
    }
    EXPECT_TRUE(boxes_.texts.empty());
    EXPECT_FALSE(dlg_->isVisible());
    EXPECT_EQ(store_->GetAccountPassword(c.Stored), c.Password);
    EXPECT_EQ(newPasswords_, std::vector<std::string>{c.Stored});
    // A known account now, as if its mail program had logged in: the sync
    // picks it up, and the page lists it the next time.
    bool listed = false;
    for (const TAccount& account : GetAccountList().Snapshot())
      listed = listed || account.Name == c.Stored;
    EXPECT_TRUE(listed);
    dlg_->show();
    EXPECT_NE(Address().tntcbAccount->findText(c.Stored), -1);
    dlg_->CancelClick();
  }
  // No stored password from any case, all of which start with "Pw-", appears in the file.
  EXPECT_EQ(ReadFileText(GetIniFileName()).find("Pw-"), std::string::npos) << "stored scrambled";
}

TEST_F(ConfigDialogTest, NoAccountsLeavesTheListEmptyAndStoresNothing) {
  dlg_->show();
  EXPECT_EQ(Address().tntcbAccount->count(), 0);
  EXPECT_TRUE(Address().tntEdtPassword->text().isEmpty());
  dlg_->OkClick();
  EXPECT_TRUE(newPasswords_.empty());
  std::string ini = ReadFileText(GetIniFileName());
  // If [AddressInfo] exists, the text from its header up to the next '[' must hold no "key=value"
  // line.
  size_t section = ini.find("[AddressInfo]");
  if (section != std::string::npos) {
    size_t next = ini.find('[', section + 1);
    std::string body = ini.substr(section, next == std::string::npos ? std::string::npos : next - section);
    EXPECT_EQ(body.find('='), std::string::npos);
  }
}

// Checking the box and clicking OK creates the autostart entry file; unchecking it and clicking OK
// removes the file again.
TEST_F(ConfigDialogTest, OtherPageSwitchesTheAutostartEntry) {
  std::string entry = GetAutoRunFileName("ZentraAutoRun");
  dlg_->show();
  dlg_->OtherPageFrame->tntCbtntCbRestartAutorun->setChecked(true);
  dlg_->OkClick();
  EXPECT_TRUE(store_->GetAutoRunSetting());
  EXPECT_TRUE(FileExists(entry));

  dlg_->show();
  ASSERT_TRUE(dlg_->OtherPageFrame->tntCbtntCbRestartAutorun->isChecked());
  dlg_->OtherPageFrame->tntCbtntCbRestartAutorun->setChecked(false);
  dlg_->OkClick();
  EXPECT_FALSE(store_->GetAutoRunSetting());
  EXPECT_FALSE(FileExists(entry));
}

// Checks the title, tab texts, starting tab and minimum size. It also checks the button row:
// Cancel's right edge lines up with the page control, OK and Default share one row, and the gap
// between OK and Cancel is 5 pixels.
TEST_F(ConfigDialogTest, TextsTabsAndLayout) {
  EXPECT_EQ(dlg_->windowTitle().toStdString(), "Settings");
  EXPECT_EQ(dlg_->tntPageCrl->tabText(0).toStdString(), "Address");
  EXPECT_EQ(dlg_->tntPageCrl->tabText(1).toStdString(), "Proxy");
  EXPECT_EQ(dlg_->tntPageCrl->tabText(2).toStdString(), "Other");
  EXPECT_EQ(dlg_->tntPageCrl->currentWidget(), dlg_->tntTabSheetAddress);
  EXPECT_GE(dlg_->width(), 343);
  EXPECT_GE(dlg_->height(), 313);
  // Cancel's right edge lines up with the page control's; the three buttons share one row.
  EXPECT_EQ(dlg_->CancelBtn->geometry().right(), dlg_->tntPageCrl->geometry().right());
  EXPECT_EQ(dlg_->OKBtn->y(), dlg_->tntBtnDefault->y());
  // QRect::right() is x + width - 1, so subtracting 1 more gives the gap. For example, OK ending
  // at column 200 and Cancel starting at 206 give 206 - 200 - 1 = 5.
  EXPECT_EQ(dlg_->CancelBtn->x() - dlg_->OKBtn->geometry().right() - 1, 5);
  // Every control of the proxy group lies inside the group.
  QRect group = Proxy().tntGrpBoxCustom->rect();
  for (QWidget* w : Proxy().tntGrpBoxCustom->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    EXPECT_TRUE(group.contains(w->geometry())) << w->metaObject()->className();
  dlg_->tntPageCrl->setCurrentWidget(dlg_->tntTabSheetProxy);
  // ActiveAddressTab is expected to switch back to the Address tab from any other tab.
  dlg_->ActiveAddressTab();
  EXPECT_EQ(dlg_->tntPageCrl->currentWidget(), dlg_->tntTabSheetAddress);
}

}  // namespace
