// The tray program's CardDAV server as the main window runs it: started
// after the contact tree with the stored setting, log-ins checked against
// the known accounts, switched off by the setting, a taken port told in a
// balloon.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "AccountThreadList.h"
#include "Base64.h"
#include "CardDavServer.h"
#include "ContactMgr.h"
#include "IniFile.h"
#include "Language.h"
#include "LogFile.h"
#include "MainForm.h"
#include "OtherConfigPageFrame.h"
#include "ProxyServerConfigDlg.h"

#include <QCheckBox>
#include <QLineEdit>
#include "ShellTestSupport.h"
#include "StorageManager.h"
#include "TavrinPath.h"
#include "support/TestSupport.h"

namespace {

// The status code of one PROPFIND of `path`, and the answer's text.
int Propfind(uint16_t port, const std::string& path, const std::string& user, const std::string& password,
             std::string* answer = nullptr) {
  // Opens a plain TCP socket to the loopback address on `port`. A failed connect returns 0 rather
  // than an HTTP status, which lets the tests tell a closed server from one that answers.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return 0;
  }
  // The body asks only for each item's getetag. The paths of the items still come back in the
  // multistatus answer, which is what the tests look for.
  std::string body = "<propfind xmlns=\"DAV:\"><prop><getetag/></prop></propfind>";
  // "Connection: close" makes the server close the socket after its answer, and that close is what
  // ends the receive loop below. The credentials go as HTTP Basic, the Base64 of "user:password".
  SendAllBytes(fd, "PROPFIND " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nDepth: 1\r\n"
                   "Authorization: Basic " + Base64Encode(user + ":" + password, true) +
                   "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  std::string raw;
  char buffer[4096];
  // Keeps reading until the server closes the connection (recv returns 0) or fails (recv returns a
  // negative value).
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) raw.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  if (answer) *answer = raw;
  // The status code sits at characters 9 to 11 of the status line. For example, "HTTP/1.1 207
  // Multi-Status" gives substr(9, 3) == "207", which yields 207. An answer of 12 bytes or fewer
  // gives 0.
  return raw.size() > 12 ? std::stoi(raw.substr(9, 3)) : 0;
}

class MainFormCardDavTest : public ::testing::Test {
 protected:
  void SetUp() override {
    OpenLogAt(GetLogFileName());
    SetLangFileName(SourceDir() + "/lang/enUS.lng");
    ClearAccounts();
  }
  void TearDown() override {
    form_.reset();
    CloseLog();
    SetLangFileName("");
    ClearAccounts();
  }
  // With the default of 0 the server takes any free port. std::nullopt leaves the port to the
  // stored [CardDAV] setting, as ConfigSwitchesAndMovesTheServer relies on.
  void Create(std::optional<int> port = 0) {
    TMainFormDeps deps;
    deps.messageBoxes = &boxes_;
    deps.createTrayIcon = [this] { return std::make_unique<TFakeTray>(tray_); };
    deps.createServers = [](std::function<void()>) { return std::unique_ptr<IAcceleratingServers>(); };
    // Starting a contact sync does nothing here, so the only tree the server has is the one the
    // test writes.
    deps.startContactSync = [](const std::string&, const std::string&) {};
    deps.isOutlookRunning = [] { return true; };
    deps.cardDavPort = port;
    form_ = std::make_unique<TMainForm>(std::move(deps));
  }

  TTestDir dir_;
  TFakeMessageBoxes boxes_;
  TTrayRecord tray_;
  std::unique_ptr<TMainForm> form_;
};

TEST_F(MainFormCardDavTest, ServesTheTreeToKnownAccountsOnly) {
  // A tree from an earlier run, and the account's password stored.
  {
    TContactMgr tree(GetDataDir() + "contacts.xml");
    tree.AddAccount("demo@zentra.example");
    tree.AddContact("demo@zentra.example", "1:1", false, "friend@home.example", "Friend", "0");
    // The data directory must exist before SaveContacts writes contacts.xml into it.
    ForceDirs(GetDataDir());
    ASSERT_TRUE(tree.SaveContacts());
    TStorageManager(GetIniFileName()).SetAccountPassword("demo@zentra.example", "demo");
  }
  Create();
  ASSERT_NE(form_->CardDav(), nullptr);
  ASSERT_TRUE(form_->CardDav()->IsRunning());
  uint16_t port = form_->CardDav()->Port();
  std::string answer;
  EXPECT_EQ(Propfind(port, "/demo@zentra.example/personal/", "demo@zentra.example", "demo", &answer), 207);
  EXPECT_NE(answer.find("/demo@zentra.example/personal/1:1.vcf"), std::string::npos) << answer;
  // A wrong password and an unknown account are both refused with 401.
  EXPECT_EQ(Propfind(port, "/demo@zentra.example/personal/", "demo@zentra.example", "wrong"), 401);
  EXPECT_EQ(Propfind(port, "/", "stranger@zentra.example", "demo"), 401);
  // The log must never hold the "user:password" pair that the requests sent.
  EXPECT_EQ(ReadFileText(GetLogFileName()).find("demo@zentra.example:demo"), std::string::npos);

  // A sync's change is seen by the next request.
  form_->ContactTree()->AddContact("demo@zentra.example", "1:2", false, "second@home.example", "Second", "0");
  // The contact was added through the form's own tree after the server started, so the server must
  // read the live tree on every request.
  EXPECT_EQ(Propfind(port, "/demo@zentra.example/personal/", "demo@zentra.example", "demo", &answer), 207);
  EXPECT_NE(answer.find("1:2.vcf"), std::string::npos);
  form_.reset();
  // Freeing the form stops the server, so connect fails and Propfind returns 0.
  EXPECT_EQ(Propfind(port, "/", "demo@zentra.example", "demo"), 0);  // closed with the program
}

TEST_F(MainFormCardDavTest, SwitchedOffBySetting) {
  ForceDirs(GetDataDir());
  // Only Enabled=0 is stored. The server object is still built but does not listen, and switching
  // it off is logged rather than shown in a balloon.
  WriteFileText(GetIniFileName(), "[CardDAV]\nEnabled=0\n");
  Create();
  ASSERT_NE(form_->CardDav(), nullptr);
  EXPECT_FALSE(form_->CardDav()->IsRunning());
  EXPECT_NE(ReadFileText(GetLogFileName()).find("CardDAV server switched off"), std::string::npos);
  EXPECT_TRUE(tray_.balloons.empty());
}

TEST_F(MainFormCardDavTest, ATakenPortIsToldInABalloon) {
  // Binding to port 0 lets the system choose a free loopback port, and getsockname reads that
  // choice back. Listening on it keeps the port taken, so the form's own bind fails.
  int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  socklen_t length = sizeof address;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
  int port = ntohs(address.sin_port);
  Create(port);
  EXPECT_FALSE(form_->CardDav()->IsRunning());
  bool told = false;
  // The failure is told if any balloon carries the language file's failure title and names the
  // taken port.
  for (const TBalloonTip& b : tray_.balloons)
    if (b.Title == GetLangText("TMainForm", "CardDavFailedTitle") &&
        b.Message.find(std::to_string(port)) != std::string::npos)
      told = true;
  EXPECT_TRUE(told);
  ::close(holder);
}

TEST_F(MainFormCardDavTest, ConfigSwitchesAndMovesTheServer) {
  // The stored port, a free one, is what the program listens on.
  uint16_t first = FreeLoopbackPort();
  ForceDirs(GetDataDir());
  WriteFileText(GetIniFileName(), "[CardDAV]\nPort=" + std::to_string(first) + "\n");
  Create(std::nullopt);
  ASSERT_TRUE(form_->CardDav()->IsRunning());
  EXPECT_EQ(form_->CardDav()->Port(), first);
  TProxyServerConfigDlg* dialog = form_->ConfigDialog();
  dialog->LoadPages();
  TOtherConfigPageFrame* page = dialog->OtherPageFrame;
  EXPECT_TRUE(page->cbCardDavEnabled->isChecked());
  EXPECT_EQ(page->edtCardDavPort->text().toInt(), first);
  EXPECT_EQ(page->edtCardDavUrl->text().toStdString(), "http://127.0.0.1:" + std::to_string(first) + "/");

  // Off: stored, and the server stops.
  page->cbCardDavEnabled->setChecked(false);
  // OkClick both stores the page's settings and applies them to the running server.
  dialog->OkClick();
  EXPECT_FALSE(TStorageManager(GetIniFileName()).GetCardDavSetting().Enabled);
  EXPECT_FALSE(form_->CardDav()->IsRunning());

  // On again at another port: the address follows the field.
  uint16_t port = FreeLoopbackPort();
  dialog->LoadPages();
  page->cbCardDavEnabled->setChecked(true);
  page->edtCardDavPort->setText(QString::number(port));
  EXPECT_EQ(page->edtCardDavUrl->text().toStdString(), "http://127.0.0.1:" + std::to_string(port) + "/");
  dialog->OkClick();
  EXPECT_EQ(TStorageManager(GetIniFileName()).GetCardDavSetting().Port, port);
  EXPECT_TRUE(form_->CardDav()->IsRunning());
  EXPECT_EQ(form_->CardDav()->Port(), port);
  // A port field out of range keeps the stored port.
  dialog->LoadPages();
  // 70000 is above the largest TCP port, 65535. The URL field goes empty, and OK keeps the port
  // stored before.
  page->edtCardDavPort->setText("70000");
  EXPECT_TRUE(page->edtCardDavUrl->text().isEmpty());
  dialog->OkClick();
  EXPECT_EQ(TStorageManager(GetIniFileName()).GetCardDavSetting().Port, port);
}

}  // namespace
