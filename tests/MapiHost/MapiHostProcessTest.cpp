// Both host programs as clients reach them: registered by their switches,
// created by ProgID and called by member name, over the real wrapper.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>

#include "ComActivation.h"
#include "ComLocalServer.h"
#include "MailProfile.h"
#include "RVMAPIServiceIds.h"
#include "RegistryStore.h"
#include "support/TestSupport.h"

namespace {

// std::system returns a wait status; the exit code is used only when the program exited normally,
// otherwise the result is -1.
int RunProgram(const std::string& command) {
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Short builders for the by-value arguments passed through DispatchInvoke.
TVariant Text(const std::string& s) { return TVariant::FromText(s); }
TVariant Int(int32_t v) { return TVariant::FromInt(v); }

TEST(MapiHostProcessTest, EachBuildRegistersItsOwnIdentityAndServesContacts) {
  // Each build is registered, used and unregistered in its own test directory.
  for (const TMapiHostIdentity* id : {&kMapiHost32, &kMapiHost64}) {
    TTestDir dir;
    std::string exe = BinDir() + (id == &kMapiHost32 ? "/MapiHost32" : "/MapiHost64");
    ASSERT_EQ(RunProgram("'" + exe + "' -RegServerPerUser"), 0);
    std::string value;
    // Per-user registration must record the executable path under the class's LocalServer32 key
    // and point the ProgID's CurVer at the versioned ProgID.
    ASSERT_TRUE(RegReadString(TRegistryHive::CurrentUser, "Software\\Classes\\CLSID\\" + id->classId.ToString() +
                                                              "\\LocalServer32", "ServerExecutable", value));
    EXPECT_EQ(value, exe);
    ASSERT_TRUE(RegReadString(TRegistryHive::CurrentUser,
                              "Software\\Classes\\" + std::string(id->progId) + "\\CurVer", "", value));
    EXPECT_EQ(value, id->versionedProgId);

    TRefPtr<IDispatch> host;
    ASSERT_EQ(CreateOleObject(id->progId, host), S_OK) << id->progId;
    std::vector<TVariant> none;
    ASSERT_EQ(DispatchInvoke(host.get(), "initmapi", none), S_OK);
    std::vector<TVariant> args{Text("wei@zentra.example")};
    ASSERT_EQ(DispatchInvoke(host.get(), "InitAccount", args), S_OK);
    // Out values are appended after the inputs, so InitAccount's cookie lands at index 1, and the
    // folder and contact ids land at index 3.
    int32_t cookie = args.at(1).intValue;
    ASSERT_NE(cookie, 0);
    args = {Int(cookie), Text(""), Text("wei@zentra.example")};
    ASSERT_EQ(DispatchInvoke(host.get(), "CreateFolder", args), S_OK);
    std::string folder = args.at(3).text;
    args = {Int(cookie), Text(folder), Text("LastName:Li\r\nEmail1Address:li@zentra.example\r\n")};
    ASSERT_EQ(DispatchInvoke(host.get(), "CreateContact", args), S_OK);
    std::string contact = args.at(3).text;
    // The contact is stored as a .vcf file under the folder's id in the profile folder.
    EXPECT_TRUE(FileExists(GetProfileFolder() + "folders/" + folder + "/" + contact + ".vcf"));
    args = {Int(cookie), Text(folder), Text(contact)};
    EXPECT_EQ(DispatchInvoke(host.get(), "IsContactInFolder", args), S_OK);
    args = {Int(cookie), Text("no-such-folder")};
    // An unknown folder gives S_FALSE rather than an error code.
    EXPECT_EQ(DispatchInvoke(host.get(), "GetFolderEntryID", args), S_FALSE);

    // An empty profile lists no account.
    args = {Text(""), TVariant()};
    // The second argument is empty; the count still comes back at index 2 and the text at index 3.
    ASSERT_EQ(DispatchInvoke(host.get(), "GetAccountsEx", args), S_OK);
    EXPECT_EQ(args.at(2).intValue, 0);
    EXPECT_EQ(args.at(3).text, "{}");

    args = {};
    // Name lookup fails for a member the host does not have.
    ASSERT_EQ(DispatchInvoke(host.get(), "ProcessIdIsNotAMember", args), DISP_E_UNKNOWNNAME);
    args = {Int(cookie)};
    EXPECT_EQ(DispatchInvoke(host.get(), "UnInitAccount", args), S_OK);
    EXPECT_EQ(DispatchInvoke(host.get(), "UninitMAPI", none), S_OK);

    // The process ends when the last reference goes.
    std::string socket = LocalServerSocketPath(id->classId);
    ASSERT_TRUE(FileExists(socket));
    host.reset();
    // Releasing the only reference must make the server process remove its socket; WaitFor polls
    // because that happens in another process.
    EXPECT_TRUE(WaitFor([&] { return !FileExists(socket); }));
    // The unregister switch is given with a slash and in capitals, and creation must fail
    // afterwards.
    ASSERT_EQ(RunProgram("'" + exe + "' /UNREGSERVERPERUSER"), 0);
    EXPECT_NE(CreateOleObject(id->progId, host), S_OK);
  }
}

}  // namespace
