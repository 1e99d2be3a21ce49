/*
 * Exercises CRVMAPIService against a wrapper library that logs every call, both through direct
 * members and through Invoke. The wrapper is loaded only by InitMAPI on that same object. Until
 * then, or when loading fails, members return S_FALSE without calling it. When the wrapper throws,
 * the service catches it, reports "CRVMAPIService::<member> crash" through the wrapper's
 * WriteLogInfo, and returns S_FALSE.
 */
#include "RVMAPIService.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <functional>

#include "RegistryStore.h"
#include "support/TestSupport.h"

namespace {

// Path of the wrapper library, given by the build.
const char* kFake = TAVRIN_FAKE_MAPIEX;

// A private folder whose log file the fake wrapper appends to.
class TFakeWrapperEnv {
 public:
  // Points the wrapper's log into the test directory. The destructor also clears FAKE_MAPIEX_THROW
  // so throwing mode cannot reach later tests.
  TFakeWrapperEnv() { ::setenv("FAKE_MAPIEX_LOG", Log().c_str(), 1); }
  ~TFakeWrapperEnv() {
    ::unsetenv("FAKE_MAPIEX_LOG");
    ::unsetenv("FAKE_MAPIEX_THROW");
  }
  std::string Log() const { return dir_.Path() + "wrapper.log"; }
  // An empty result means the wrapper logged nothing, since the file is only created when a line
  // is written.
  std::string Calls() const { return FileExists(Log()) ? ReadFileText(Log()) : ""; }
  const std::string& Path() const { return dir_.Path(); }

 private:
  TTestDir dir_;
};

// The service is given the library path to load; TRefPtr holds the reference.
TRefPtr<CRVMAPIService> NewService(const std::string& wrapper = kFake) {
  return TRefPtr<CRVMAPIService>(new CRVMAPIService(wrapper));
}

TEST(RVMAPIServiceTest, NothingRunsBeforeTheWrapperIsLoaded) {
  TFakeWrapperEnv env;
  auto service = NewService();
  std::string entry = "untouched";
  EXPECT_EQ(service->CreateFolder(1, "", "Contacts", &entry), S_FALSE);
  // The out string is left unchanged while the wrapper is not loaded.
  EXPECT_EQ(entry, "untouched");
  // Through late binding the out value stays empty.
  std::vector<TVariant> args{TVariant::FromInt(1), TVariant::FromText(""), TVariant::FromText("Contacts")};
  EXPECT_EQ(service->Invoke(DISPID_CreateFolder, TInvokeKind::Method, args, nullptr), S_FALSE);
  // Invoke appends one slot for the folder id, which stays vtEmpty.
  ASSERT_EQ(args.size(), 4u);
  EXPECT_EQ(args[3].kind, TVariant::vtEmpty);
  EXPECT_EQ(service->UninitMAPI(), S_FALSE);
  EXPECT_EQ(env.Calls(), "");
  // Another object's loading does not load this one.
  auto other = NewService();
  EXPECT_EQ(other->InitMAPI(), S_OK);
  EXPECT_EQ(service->DeleteContact(1, "C1"), S_FALSE);
  // Loading is per object: the same call gives S_FALSE on the unloaded service and S_OK on the
  // loaded one.
  EXPECT_EQ(other->DeleteContact(1, "C1"), S_OK);
  // A wrapper that cannot be loaded leaves every member failing.
  auto missing = NewService(env.Path() + "no-such-wrapper.so");
  EXPECT_EQ(missing->InitMAPI(), S_FALSE);
  int32_t cookie = 0;
  EXPECT_EQ(missing->InitAccount("a@x.example", &cookie), S_FALSE);
}

TEST(RVMAPIServiceTest, MembersPassTheirArgumentsToTheWrapper) {
  TFakeWrapperEnv env;
  auto service = NewService();
  ASSERT_EQ(service->InitMAPI(), S_OK);
  int32_t cookie = 0;
  ASSERT_EQ(service->InitAccount("a@x.example", &cookie), S_OK);
  // 7 is the cookie the wrapper hands out.
  EXPECT_EQ(cookie, 7);
  std::string id;
  EXPECT_EQ(service->CreateContact(cookie, "F1", "LastName:Li\r\n", &id), S_OK);
  // The wrapper's id is copied out and then passed back to its FreeString, as the log shows.
  EXPECT_EQ(id, "C1");
  EXPECT_EQ(service->IsContactInFolder(cookie, "F1", "C1"), S_FALSE);  // the wrapper said no
  // A show value of -1 reaches the wrapper as 1, and the reserved argument as 0.
  EXPECT_EQ(service->ShowAsOutlookAB("F1", -1), S_OK);
  EXPECT_EQ(service->ShowAsOutlookAB("F1", 0), S_OK);
  // Count 2 with one member sends two records, the second zeroed, which the log shows as [0,0,,].
  EXPECT_EQ(service->SetAccounts("", 2, R"({"account1":{"lAccountID":3,"lIncomingPort":995,"szEmailID":"a@x.example"}})"),
            S_OK);
  // Empty text sends the count with a null array, logged as nil.
  EXPECT_EQ(service->SetAccounts("", 1, ""), S_OK);
  // A type error fails during parsing, before SetOlAccounts is called, and is logged as a crash.
  EXPECT_EQ(service->SetAccounts("", 1, R"({"account1":{"lIncomingPort":"995"}})"), S_FALSE);
  EXPECT_EQ(service->UnInitAccount(cookie), S_OK);
  EXPECT_EQ(env.Calls(),
            "InitMAPI\nMAPIExInit a@x.example\nCreateContact LastName:Li\r\n\nFreeString C1\nIsContactInFolder\n"
            "ShowAsOutlookAB 1 0\nShowAsOutlookAB 0 0\nSetOlAccounts 2 [3,995,a@x.example,] [0,0,,]\n"
            "SetOlAccounts 1 nil\nWriteLogInfo CRVMAPIService::SetAccounts crash\nMAPIExUnInit 7\n");
}

TEST(RVMAPIServiceTest, AccountListingRules) {
  TFakeWrapperEnv env;
  auto service = NewService();
  int32_t count = 5;
  std::string text = "untouched";
  // Without a count pointer the call fails at once; with one, the count is reset to 0 even though
  // nothing is loaded.
  EXPECT_EQ(service->GetAccountsEx("", nullptr, nullptr, &text), S_FALSE);
  EXPECT_EQ(service->GetAccountsEx("", nullptr, &count, &text), S_FALSE);  // not loaded yet
  EXPECT_EQ(count, 0);
  ASSERT_EQ(service->InitMAPI(), S_OK);
  EXPECT_EQ(service->GetAccounts("Outlook", &count, &text), S_OK);
  EXPECT_EQ(count, 0);
  // No records gives the empty object text, and FreeOlAccountData still follows GetOlAccounts.
  EXPECT_EQ(text, "{}");
  EXPECT_EQ(env.Calls(), "InitMAPI\nGetOlAccounts Outlook\nFreeOlAccountData\n");

  // Through late binding: count and text come back after the profile name.
  std::vector<TVariant> args{TVariant::FromText(""), TVariant()};
  // With two arguments, Invoke returns the count at index 2 and the text at index 3.
  EXPECT_EQ(service->Invoke(DISPID_GetAccountsEx, TInvokeKind::Method, args, nullptr), S_OK);
  ASSERT_EQ(args.size(), 4u);
  EXPECT_EQ(args[2].intValue, 0);
  EXPECT_EQ(args[3].text, "{}");
}

TEST(RVMAPIServiceTest, CaughtExceptionsGiveSFalseAndTheCrashText) {
  TFakeWrapperEnv env;
  auto service = NewService();
  ASSERT_EQ(service->InitMAPI(), S_OK);
  ::setenv("FAKE_MAPIEX_THROW", "1", 1);
  int32_t count = 0, cookie = 0;
  std::string out;
  struct TCase {
    const char* member;
    std::function<HRESULT()> call;
  } cases[] = {
      {"InitMAPI", [&] { return service->InitMAPI(); }},
      {"UninitMAPI", [&] { return service->UninitMAPI(); }},
      {"InitAccount", [&] { return service->InitAccount("a", &cookie); }},
      {"UnInitAccount", [&] { return service->UnInitAccount(1); }},
      {"CreateFolder", [&] { return service->CreateFolder(1, "", "n", &out); }},
      {"RenameFolder", [&] { return service->RenameFolder(1, "F1", "n"); }},
      {"DeleteFolder", [&] { return service->DeleteFolder(1, "F1"); }},
      {"GetFolderEntryID", [&] { return service->GetFolderEntryID(1, "n", &out); }},
      {"CreateContact", [&] { return service->CreateContact(1, "F1", "x", &out); }},
      {"ModifyContact", [&] { return service->ModifyContact(1, "C1", "x"); }},
      {"DeleteContact", [&] { return service->DeleteContact(1, "C1"); }},
      {"MoveContactToFolder", [&] { return service->MoveContactToFolder(1, "F1", "C1"); }},
      {"IsContactInFolder", [&] { return service->IsContactInFolder(1, "F1", "C1"); }},
      {"ShowAsOutlookAB", [&] { return service->ShowAsOutlookAB("F1", 1); }},
      {"SetAccounts", [&] { return service->SetAccounts("", 1, "{}"); }},
      {"GetAccountsEx", [&] { return service->GetAccounts("", &count, &out); }},
  };
  // Each call starts from an empty log. Its first line is the wrapper call that threw, written
  // before the throw; everything after it must be the crash report alone. GetAccounts reports
  // under the GetAccountsEx name, as its expected line shows.
  for (const TCase& c : cases) {
    ::unlink(env.Log().c_str());
    EXPECT_EQ(c.call(), S_FALSE) << c.member;
    std::string expected = std::string("WriteLogInfo CRVMAPIService::") + c.member + " crash\n";
    std::string calls = env.Calls();
    EXPECT_EQ(calls.substr(calls.find('\n') + 1), expected) << c.member;
  }
}

TEST(RVMAPIServiceTest, OutlookTypeComesFromTheAppPathsEntry) {
  TFakeWrapperEnv env;
  ::setenv("TAVRIN_MACHINE_REGISTRY", (env.Path() + "HKLM.ini").c_str(), 1);
  auto service = NewService();
  int32_t type = 9;
  EXPECT_EQ(service->GetOutlookType(&type), S_OK);
  // With no App Paths entry the type is 0, overwriting the 9.
  EXPECT_EQ(type, 0);
  ASSERT_TRUE(RegWriteString(TRegistryHive::LocalMachine,
                             "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\OUTLOOK.EXE", "", "/proc/self/exe"));
  EXPECT_EQ(service->GetOutlookType(&type), S_OK);
  // /proc/self/exe is the running test binary, which this expectation takes to be 64-bit.
  EXPECT_EQ(type, 3);
  ::unsetenv("TAVRIN_MACHINE_REGISTRY");
}

TEST(RVMAPIServiceTest, MembersAreFoundByNameIgnoringCase) {
  auto service = NewService();
  struct TCase {
    const char* name;
    DISPID id;
  } cases[] = {{"InitMAPI", 1},          {"initmapi", 1},           {"GETACCOUNTS", 3},
               {"SetAccounts", 4},       {"UnInitAccount", 6},      {"getfolderentryid", 10},
               {"ShowAsOutlookAB", 16},  {"GetOutlookType", 17},    {"GetAccountsEx", 18},
               {"GetAccountsExtra", DISPID_UNKNOWN}};
  for (const TCase& c : cases) {
    DISPID id = 0;
    // Lookup ignores case but needs the whole name. An unknown name gives DISP_E_UNKNOWNNAME and
    // sets id to DISPID_UNKNOWN.
    EXPECT_EQ(service->GetIDsOfNames(c.name, &id), c.id == DISPID_UNKNOWN ? DISP_E_UNKNOWNNAME : S_OK) << c.name;
    EXPECT_EQ(id, c.id) << c.name;
  }
}

}  // namespace
