// The wrapper library's exports as the MAPI host calls them, over a
// profile in a private folder, checked on disk and with khard.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "MAPIExApi.h"
#include "MailProfile.h"
#include "StringUtils.h"
#include "support/TestSupport.h"

namespace {

// The library's exports, bound by name as the host binds them.
struct TWrapper {
  // Handle from dlopen, null when the library can't be loaded. Each test asserts it before using
  // any slot.
  void* module = nullptr;
  TInitMAPI initMAPI;
  TMAPIExInit init;
  TMAPIExUnInit unInit;
  TCreateFolder createFolder;
  TRenameFolder renameFolder;
  TDeleteFolder deleteFolder;
  TGetFolderEntryID getFolderEntryID;
  TCreateContact createContact;
  TModifyContact modifyContact;
  TDeleteContact deleteContact;
  TMoveContactToFolder moveContact;
  TIsContactInFolder isContactInFolder;
  TShowAsOutlookAB showAsAB;
  TFreeString freeString;

  // Loads the library from the test binary's folder. RTLD_NOW resolves every symbol at load time,
  // so a missing dependency fails here. A symbol that isn't exported leaves its slot null.
  TWrapper() {
    module = ::dlopen((BinDir() + "/MAPIEx64.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) return;
    auto bind = [&](auto& slot, const char* name) {
      // The slot's own type, with the reference removed, names the function-pointer type that the
      // raw dlsym result is cast to.
      slot = reinterpret_cast<std::decay_t<decltype(slot)>>(::dlsym(module, name));
    };
    bind(initMAPI, "InitMAPI");
    bind(init, "MAPIExInit");
    bind(unInit, "MAPIExUnInit");
    bind(createFolder, "CreateFolder");
    bind(renameFolder, "RenameFolder");
    bind(deleteFolder, "DeleteFolder");
    bind(getFolderEntryID, "GetFolderEntryID");
    bind(createContact, "CreateContact");
    bind(modifyContact, "ModifyContact");
    bind(deleteContact, "DeleteContact");
    bind(moveContact, "MoveContactToFolder");
    bind(isContactInFolder, "IsContactInFolder");
    bind(showAsAB, "ShowAsOutlookAB");
    bind(freeString, "FreeString");
  }
  ~TWrapper() {
    if (module) ::dlclose(module);
  }
  // Strings returned through out-parameters belong to the library: the text is copied, then handed
  // back through freeString. A null becomes an empty string.
  std::string Take(char* text) {
    std::string out = text ? text : "";
    freeString(text);
    return out;
  }
  // Returns the cookie that MAPIExInit fills in, or 0 when it fails. The tests treat 0 as no
  // session.
  int32_t Open(const std::string& account) {
    int32_t cookie = 0;
    return init(Utf8ToUtf16(account).c_str(), &cookie) ? cookie : 0;
  }
  // Creates a folder with an empty parent and returns its id. It returns an empty string on
  // failure, for example when the name is already taken.
  std::string NewFolder(int32_t cookie, const std::string& name) {
    char* id = nullptr;
    return createFolder(cookie, u"", Utf8ToUtf16(name).c_str(), &id) ? Take(id) : "";
  }
  // Returns the new contact's id, or an empty string when the create fails.
  std::string NewContact(int32_t cookie, const std::string& folder, const std::string& text) {
    char* id = nullptr;
    return createContact(cookie, Utf8ToUtf16(folder).c_str(), Utf8ToUtf16(text).c_str(), &id) ? Take(id) : "";
  }
};

std::u16string W(const std::string& s) { return Utf8ToUtf16(s); }

// Runs the command through the shell and returns everything written to stdout until EOF. The exit
// status is ignored, so a failing command only shows as unexpected output. Returns empty if popen
// fails.
std::string RunCommand(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  ::pclose(pipe);
  return out;
}

// Each folder is a directory named by its id under the profile's folders/, and each contact is a
// <id>.vcf file inside it.
std::string FolderPath(const std::string& id) { return GetProfileFolder() + "folders/" + id + "/"; }

TEST(VCardStoreTest, FoldersAndContactsLiveAsVCardFilesOfTheirAccount) {
  TTestDir dir;
  TWrapper w;
  ASSERT_TRUE(w.module);
  ASSERT_TRUE(w.initMAPI());
  // Each account opened gets its own cookie, and everything done through a cookie is limited to
  // that account's store.
  int32_t mine = w.Open("wei@zentra.example"), other = w.Open("other@zentra.example");
  ASSERT_NE(mine, 0);
  ASSERT_NE(other, mine);

  std::string folder = w.NewFolder(mine, "wei@zentra.example");
  ASSERT_FALSE(folder.empty());
  // Folder names are unique within one account's store.
  EXPECT_TRUE(w.NewFolder(mine, "wei@zentra.example").empty());  // the name is taken
  char* found = nullptr;
  ASSERT_TRUE(w.getFolderEntryID(mine, u"wei@zentra.example", &found));
  EXPECT_EQ(w.Take(found), folder);
  // Looking up the name through another account's cookie fails.
  EXPECT_FALSE(w.getFolderEntryID(other, u"wei@zentra.example", &found));  // another account's store

  std::string id = w.NewContact(mine, folder, "LastName:Li\r\nEmail1Address:li@zentra.example\r\n");
  ASSERT_FALSE(id.empty());
  std::string file = FolderPath(folder) + id + ".vcf";
  ASSERT_TRUE(FileExists(file));
  // The card's UID is the contact id.
  EXPECT_NE(ReadFileText(file).find("UID:" + id + "\r\n"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(FolderPath(folder).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  ASSERT_TRUE(w.modifyContact(mine, W(id).c_str(), u"LastName:Lee\r\nEmail1Address:lee@zentra.example\r\n"));
  EXPECT_NE(ReadFileText(file).find("EMAIL;PREF=1:lee@zentra.example"), std::string::npos);
  EXPECT_TRUE(w.isContactInFolder(mine, W(folder).c_str(), W(id).c_str()));
  // Modifying through another account's cookie fails.
  EXPECT_FALSE(w.modifyContact(other, W(id).c_str(), u"LastName:X\r\n"));  // not that account's contact

  std::string second = w.NewFolder(mine, "Archive");
  // moveContact takes the target folder, then the contact id. Afterwards only the target folder
  // holds the contact.
  ASSERT_TRUE(w.moveContact(mine, W(second).c_str(), W(id).c_str()));
  EXPECT_FALSE(w.isContactInFolder(mine, W(folder).c_str(), W(id).c_str()));
  EXPECT_TRUE(w.isContactInFolder(mine, W(second).c_str(), W(id).c_str()));
  ASSERT_TRUE(w.renameFolder(mine, W(second).c_str(), u"Old"));
  ASSERT_TRUE(w.getFolderEntryID(mine, u"Old", &found));
  EXPECT_EQ(w.Take(found), second);

  // showAsAB takes no cookie. Its flag is kept in the folder's .folder.json, which these checks
  // read as text.
  ASSERT_TRUE(w.showAsAB(W(folder).c_str(), 1, 0));
  EXPECT_NE(ReadFileText(FolderPath(folder) + ".folder.json").find("\"showAsAddressBook\" : true"), std::string::npos);
  ASSERT_TRUE(w.showAsAB(W(folder).c_str(), 0, 0));
  EXPECT_NE(ReadFileText(FolderPath(folder) + ".folder.json").find("\"showAsAddressBook\" : false"), std::string::npos);

  ASSERT_TRUE(w.deleteContact(mine, W(id).c_str()));
  // A second delete of the same id fails.
  EXPECT_FALSE(w.deleteContact(mine, W(id).c_str()));
  EXPECT_FALSE(w.deleteFolder(other, W(folder).c_str()));
  ASSERT_TRUE(w.deleteFolder(mine, W(folder).c_str()));
  // Deleting a folder removes its directory.
  EXPECT_FALSE(FileExists(FolderPath(folder)));
  EXPECT_TRUE(w.unInit(mine));
  // A cookie closes only once: the second unInit fails, and the closed cookie can no longer create
  // folders.
  EXPECT_FALSE(w.unInit(mine));
  EXPECT_TRUE(w.NewFolder(mine, "x").empty());  // a closed cookie
}

TEST(VCardStoreTest, AContactNamingItsServerIdKeepsOneCardThroughRepeatedCreates) {
  TTestDir dir;
  TWrapper w;
  ASSERT_TRUE(w.module);
  int32_t cookie = w.Open("me@zentra.example");
  std::string folder = w.NewFolder(cookie, "me@zentra.example");
  ASSERT_FALSE(folder.empty());
  // The host wrote the card, then died before answering: the same create
  // again names the same card and rewrites it.
  std::string first = w.NewContact(cookie, folder, "LastName:Park\r\nServerId:U1\r\n");
  std::string again = w.NewContact(cookie, folder, "LastName:Park-Lee\r\nServerId:U1\r\n");
  ASSERT_FALSE(first.empty());
  // A repeated create with the same ServerId returns the same id and overwrites that card with the
  // new fields.
  EXPECT_EQ(again, first);
  EXPECT_NE(ReadFileText(FolderPath(folder) + first + ".vcf").find("N:Park-Lee;"), std::string::npos);
  // Another server id, another card; no server id, a new card each time.
  std::string other = w.NewContact(cookie, folder, "LastName:Berg\r\nServerId:U2\r\n");
  EXPECT_NE(other, first);
  // Two creates without a ServerId give two different ids.
  EXPECT_NE(w.NewContact(cookie, folder, "LastName:X\r\n"), w.NewContact(cookie, folder, "LastName:X\r\n"));
  size_t cards = 0;
  for (const auto& entry : std::filesystem::directory_iterator(FolderPath(folder)))
    cards += entry.path().extension() == ".vcf";
  // The cards are first (rewritten in place), other and the two without a ServerId, so four files.
  EXPECT_EQ(cards, 4u);
  // The server id is the key, not a field of the card.
  EXPECT_EQ(ReadFileText(FolderPath(folder) + first + ".vcf").find("U1"), std::string::npos);
  // A card deleted and created again comes back under its id.
  EXPECT_TRUE(w.deleteContact(cookie, W(first).c_str()));
  // With the card deleted, nothing on disk matches U1, yet the same id comes back, so the id is
  // not found by searching existing cards.
  EXPECT_EQ(w.NewContact(cookie, folder, "LastName:Park\r\nServerId:U1\r\n"), first);
  EXPECT_TRUE(w.unInit(cookie));
}

TEST(VCardStoreTest, EntryIdsThatAreNotOursAreRefused) {
  TTestDir dir;
  TWrapper w;
  ASSERT_TRUE(w.module);
  int32_t cookie = w.Open("wei@zentra.example");
  std::string folder = w.NewFolder(cookie, "Contacts");
  std::string outside = dir.Path() + "outside.vcf";
  WriteFileText(outside, "keep");
  // The ids are empty, path traversal, a bare "..", an absolute path, one holding a slash,
  // non-hex, and a 65-character hex string (one past 64). None may name a contact or a folder.
  const char* bad[] = {"", "../../../../outside", "..", "/etc/passwd", "abc/def", "zz-not-hex",
                       "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0"};
  for (const char* id : bad) {
    EXPECT_FALSE(w.modifyContact(cookie, W(id).c_str(), u"LastName:X\r\n")) << id;
    EXPECT_FALSE(w.deleteContact(cookie, W(id).c_str())) << id;
    EXPECT_FALSE(w.deleteFolder(cookie, W(id).c_str())) << id;
    // Used as the folder of a create, each one must fail as well.
    EXPECT_TRUE(w.NewContact(cookie, id, "LastName:X\r\n").empty()) << id;
  }
  // No call may touch the file outside the store or remove the real folder.
  EXPECT_EQ(ReadFileText(outside), "keep");
  EXPECT_TRUE(FileExists(FolderPath(folder)));
}

TEST(VCardStoreTest, KhardListsTheFolderWithNamesAddressesAndPhones) {
  TTestDir dir;
  TWrapper w;
  ASSERT_TRUE(w.module);
  int32_t cookie = w.Open("wei@zentra.example");
  std::string folder = w.NewFolder(cookie, "wei@zentra.example");
  struct TPerson {
    std::string text, name, email, phone;
  } people[] = {
      {"FirstName:Wei\r\nLastName:Li\r\nEmail1Address:wei.li@zentra.example\r\nBusinessTelephoneNumber:+86 10 5555 "
       "0101\r\nDepartment:Sales\r\nCompanyName:Zentra\r\n",
       "Wei Li", "wei.li@zentra.example", "+86 10 5555 0101"},
      {"LastName:\xE7\x8E\x8B\xE8\x8A\xB3\r\nEmail1Address:wang@zentra.example\r\nMobileTelephoneNumber:13800000000\r\n",
       "\xE7\x8E\x8B\xE8\x8A\xB3", "wang@zentra.example", "13800000000"},
      {"FileAs:Ops; Night, Shift\r\nEmail1Address:ops@zentra.example\r\n", "Ops; Night, Shift", "ops@zentra.example",
       ""},
  };
  // The three people are a full business contact, a name made only of non-ASCII characters, and a
  // FileAs holding a semicolon and a comma with no phone.
  for (const TPerson& p : people) ASSERT_FALSE(w.NewContact(cookie, folder, p.text).empty());

  std::string config = dir.Path() + "khard.conf";
  // The config points khard's single address book at the folder's directory.
  WriteFileText(config, "[addressbooks]\n[[zentra]]\npath = " + FolderPath(folder) +
                            "\n\n[general]\ndefault_action = list\n");
  // HOME is the test home, so khard reads no other config. The single quotes keep each path one
  // shell word.
  std::string khard = "HOME='" + dir.Path() + "home' khard -c '" + config + "' ";
  std::string list = RunCommand(khard + "list --parsable 2>&1");
  std::string emails = RunCommand(khard + "email --parsable 2>&1");
  std::string phones = RunCommand(khard + "phone --parsable 2>&1");
  for (const TPerson& p : people) {
    EXPECT_NE(list.find(p.name), std::string::npos) << p.name << "\n" << list;
    // The parsable output is tab-separated. The address must be followed by a tab and the
    // contact's name, which must come back unescaped.
    EXPECT_NE(emails.find(p.email + "\t" + p.name), std::string::npos) << p.email << "\n" << emails;
    // The third person has no phone, so only the others are checked.
    if (!p.phone.empty()) {
      EXPECT_NE(phones.find(p.phone + "\t" + p.name), std::string::npos) << p.phone << "\n" << phones;
    }
  }

  // Addresses: one with every part.
  ASSERT_FALSE(w.NewContact(cookie, folder,
                            "LastName:Zhao\r\nBusinessAddressStreet:8 Long Road\r\nBusinessAddressCity:Hangzhou\r\n"
                            "BusinessAddressPostalCode:310000\r\nBusinessAddressCountry:China\r\n")
                   .empty());
  // The street, the city and the name must all appear in khard's postal-address listing.
  std::string posts = RunCommand(khard + "postaddress --parsable 2>&1");
  EXPECT_NE(posts.find("8 Long Road"), std::string::npos) << posts;
  EXPECT_NE(posts.find("Hangzhou"), std::string::npos) << posts;
  EXPECT_NE(posts.find("Zhao"), std::string::npos) << posts;
}

}  // namespace
