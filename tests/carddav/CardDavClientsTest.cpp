// Real clients from Debian's archive against the server: vdirsyncer (the
// CardDAV storage of a desktop sync tool) and Evolution's data server.
// Each is skipped only when its package is not installed.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <vector>

#include "CardDavTestSupport.h"
#include "TavrinPath.h"

namespace {

// Runs a program to its end with `input` on its standard input; its output
// (both streams) comes back in `output`. Answers its exit status.
int RunProgram(const std::vector<std::string>& argv, const std::string& input, std::string& output) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  SendAllBytes(in[1], input);
  ::close(in[1]);
  output.clear();
  char buffer[4096];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    ::closedir(d);
  }
  return names;
}

// Every card file's text in `folder`, joined.
std::string CardsText(const std::string& folder) {
  std::string all;
  for (const std::string& name : FilesIn(folder)) all += ReadFileText(folder + "/" + name);
  return all;
}

class CardDavClientsTest : public ::testing::Test {
 protected:
  TTestDir dir_;
  TCardDavFixture dav_;
};

TEST_F(CardDavClientsTest, VdirsyncerDiscoversBothBooksAndFollowsChanges) {
  if (::access("/usr/bin/vdirsyncer", X_OK) != 0) GTEST_SKIP() << "vdirsyncer is not installed";
  std::string config = dir_.Path() + "vdirsyncer.conf";
  std::string cards = dir_.Path() + "cards";
  WriteFileText(config, "[general]\nstatus_path = \"" + dir_.Path() + "status/\"\n\n"
                        "[pair books]\na = \"tavrin\"\nb = \"local\"\ncollections = [\"from a\"]\n"
                        "conflict_resolution = \"a wins\"\n\n"
                        "[storage tavrin]\ntype = \"carddav\"\nurl = \"" + dav_.Server().Url() + "\"\n"
                        "username = \"" + kAlice + "\"\npassword = \"" + kAlicePassword + "\"\nread_only = true\n\n"
                        "[storage local]\ntype = \"filesystem\"\npath = \"" + cards + "/\"\nfileext = \".vcf\"\n");
  // The local folders exist, so discovery asks nothing.
  ForceDirs(cards + "/company/");
  ForceDirs(cards + "/personal/");
  std::string output;
  ASSERT_EQ(RunProgram({"vdirsyncer", "-c", config, "discover", "books"}, "", output), 0) << output;
  EXPECT_NE(output.find("\"company\" (\"Company Address Book\")"), std::string::npos) << output;
  EXPECT_NE(output.find("\"personal\" (\"Personal Address Book\")"), std::string::npos) << output;
  ASSERT_EQ(RunProgram({"vdirsyncer", "-c", config, "sync"}, "", output), 0) << output;

  std::set<std::string> books;
  for (const std::string& name : FilesIn(cards)) books.insert(name);
  EXPECT_EQ(books, (std::set<std::string>{"company", "personal"}));
  // One card per colleague; names and addresses as the tree holds them.
  EXPECT_EQ(FilesIn(cards + "/company").size(), 3u);
  EXPECT_EQ(FilesIn(cards + "/personal").size(), 2u);
  std::string company = CardsText(cards + "/company");
  EXPECT_EQ(CountOf(company, "FN:Dora Both"), 1);
  EXPECT_EQ(CountOf(company, "EMAIL;TYPE=INTERNET,WORK:dora@zentra.example"), 1);
  EXPECT_EQ(CountOf(company, "FN:Zo\xC3\xAB \xC3\x86r\xC3\xB8"), 1);
  EXPECT_EQ(CountOf(CardsText(cards + "/personal"), "FN:Mum"), 1);

  // A server-side change, removal and addition arrive with the next sync.
  dav_.Tree().ModifyContactItem(kAlice, "1:1", "carl.new@zentra.example", "Carl Renamed");
  dav_.Tree().DeleteContactItem(kAlice, "1:3");
  dav_.Tree().AddContact(kAlice, "1:4", true, "new@zentra.example", "New Colleague", "PTY_100");
  ASSERT_EQ(RunProgram({"vdirsyncer", "-c", config, "sync"}, "", output), 0) << output;
  company = CardsText(cards + "/company");
  EXPECT_EQ(FilesIn(cards + "/company").size(), 3u);
  EXPECT_EQ(CountOf(company, "FN:Carl Renamed"), 1) << company;
  EXPECT_EQ(CountOf(company, "carl.new@zentra.example"), 1);
  EXPECT_EQ(CountOf(company, "FN:Carl Sales"), 0);
  EXPECT_EQ(CountOf(company, "Zo\xC3\xAB"), 0);
  EXPECT_EQ(CountOf(company, "FN:New Colleague"), 1);
}

TEST_F(CardDavClientsTest, EvolutionDataServerFindsAndReadsBothBooks) {
  for (const char* needed : {"/usr/libexec/evolution-source-registry", "/usr/libexec/evolution-addressbook-factory",
                             "/usr/lib/x86_64-linux-gnu/girepository-1.0/EBook-1.2.typelib",
                             "/usr/bin/dbus-run-session", "/usr/bin/python3"})
    if (::access(needed, F_OK) != 0) GTEST_SKIP() << needed << " is missing (evolution-data-server, gir1.2-ebook-1.2)";
  std::string output;
  // A private session bus: the data server's registry and address-book
  // factory start on it, keep their files in the test's folder, and end with it.
  int status = RunProgram({"dbus-run-session", "--", "/usr/bin/python3", SourceDir() + "/tests/carddav/eds_read_books.py",
                           dav_.Server().Url(), kAlice, kAlicePassword},
                          "", output);
  ASSERT_EQ(status, 0) << output;
  std::string base = "http://127.0.0.1:" + std::to_string(dav_.Port()) + "/alice@zentra.example/";
  EXPECT_NE(output.find("BOOK " + base + "company/ | Company Address Book"), std::string::npos) << output;
  EXPECT_NE(output.find("BOOK " + base + "personal/ | Personal Address Book"), std::string::npos) << output;
  EXPECT_EQ(CountOf(output, "CARD Company Address Book |"), 3) << output;
  EXPECT_EQ(CountOf(output, "CARD Personal Address Book |"), 2) << output;
  EXPECT_EQ(CountOf(output, "CARD Company Address Book | Dora Both | dora@zentra.example"), 1) << output;
  EXPECT_EQ(CountOf(output, "CARD Company Address Book | Zo\xC3\xAB \xC3\x86r\xC3\xB8 | zoe@zentra.example"), 1);
  EXPECT_EQ(CountOf(output, "CARD Personal Address Book | Mum | mum@home.example"), 1);
  EXPECT_EQ(output.find("bob"), std::string::npos);
}

}  // namespace
