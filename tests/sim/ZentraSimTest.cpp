// zentra-sim as a process: command line, endpoints file, certificates, TLS,
// credentials, failure switches and the request records.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "SimDevice.h"
#include "WbxmlCodec.h"
#include "support/TestSupport.h"

namespace {

// The account has a distinctive password, so the recording test can search every written file for
// it; its one personal contact sits in folder 4.
const char kSecretData[] = R"({
  "accounts": [ { "address": "ops@zentra.example", "password": "Kx9-secret-Pw",
                  "contacts": [ { "id": "P1", "FirstName": "Ida", "LastName": "Moss", "Email1Address": "ida@example.net" } ] } ]
})";

// Full paths of the recorded request files, sorted by name so that the numbered prefixes give
// request order; directory_iterator throws if the requests directory does not exist.
std::vector<std::string> RequestFiles(const std::string& stateDir) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(stateDir + "/requests"))
    files.push_back(entry.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

TEST(ZentraSimTest, HelpAndBadArguments) {
  // The help must exit 0 and mention each option and control switch that the other tests rely on.
  TRunResult help = RunProgram({SimProgram(), "--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.output.find("--state DIR"), std::string::npos);
  EXPECT_NE(help.output.find("--directory-size N"), std::string::npos);
  EXPECT_NE(help.output.find("collection-status=N"), std::string::npos);
  EXPECT_NE(help.output.find("--port-base N"), std::string::npos);
  // The help names only what the package has: the manual page, not a
  // README of the source tree.
  EXPECT_EQ(help.output.find("README"), std::string::npos);
  EXPECT_NE(help.output.find("zentra-sim(1)"), std::string::npos);

  TTestDir dir;
  // Each bad command line must exit with 2 and print a message naming the problem.
  struct {
    std::vector<std::string> args;
    const char* expected;
  } cases[] = {
      {{}, "--state DIR is required"},
      {{"--state", dir.Path() + "s", "--directory-size", "many"}, "--directory-size needs a number"},
      {{"--state", dir.Path() + "s", "--fail", "explode=1"}, "unknown switch"},
      {{"--state", dir.Path() + "s", "--bogus"}, "unknown argument"},
      {{"--state", dir.Path() + "s", "--port-base", "0"}, "--port-base needs a port number from 1 to 65531"},
      {{"--state", dir.Path() + "s", "--port-base", "65532"}, "--port-base needs a port number from 1 to 65531"},
      {{"--state", dir.Path() + "s", "--port-base", "20x"}, "--port-base needs a port number"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {SimProgram()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    TRunResult run = RunProgram(argv);
    EXPECT_EQ(run.exitCode, 2) << c.expected;
    EXPECT_NE(run.output.find(c.expected), std::string::npos) << run.output;
  }

  // A data file that parses but lacks an account address is a different failure: exit 1, with the
  // path of the missing field in the message.
  WriteFileText(dir.Path() + "broken.json", "{ \"accounts\": [ { \"password\": \"x\" } ] }");
  TRunResult bad = RunProgram({SimProgram(), "--state", dir.Path() + "s", "--data", dir.Path() + "broken.json"});
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_NE(bad.output.find("accounts[0]: missing \"address\""), std::string::npos) << bad.output;
}

TEST(ZentraSimTest, WritesEndpointsAndKeepsItsCertificatesAcrossRuns) {
  TTestDir dir;
  std::string state = dir.Path() + "state";
  std::string firstCa;
  {
    TSimProcess sim;
    ASSERT_TRUE(sim.Start(state)) << sim.Output();
    EXPECT_EQ(sim.ActiveSyncHost().rfind("127.0.0.1:", 0), 0u);
    EXPECT_GT(std::stoi(sim.ActiveSyncHost().substr(10)), 0);
    EXPECT_EQ(sim.CaFile(), state + "/ca.pem");
    firstCa = ReadFileText(state + "/ca.pem");
    EXPECT_NE(firstCa.find("BEGIN CERTIFICATE"), std::string::npos);
    EXPECT_EQ(sim.Stop(), 0);
  }
  TSimProcess again;
  ASSERT_TRUE(again.Start(state)) << again.Output();
  // The second run must reuse the stored CA rather than generate a new one.
  EXPECT_EQ(ReadFileText(state + "/ca.pem"), firstCa);
}

// A socket bound (and listening) on 127.0.0.1:port; -1 when it is taken.
int HoldLoopbackPort(int port) {
  // SOCK_CLOEXEC keeps the descriptor from being inherited by the programs the tests start.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  // A failed socket call is caught here too, so fd < 0 returns -1 without binding; listen keeps
  // the port occupied until the descriptor is closed.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

// `length` loopback ports in a row that nothing holds at the moment.
int FreePortRun(int length) {
  // Takes a base from FreeLoopbackPort and tries to hold every port of the run. It makes up to 50
  // attempts and returns 0 when none succeeds.
  for (int attempt = 0; attempt < 50; ++attempt) {
    int base = FreeLoopbackPort();
    // Skips a base whose run would pass 65535; for example, base 65533 with length 5 would end at
    // 65537.
    if (base <= 0 || base + length > 65535) continue;
    std::vector<int> held;
    for (int i = 0; i < length; ++i) {
      int fd = HoldLoopbackPort(base + i);
      if (fd < 0) break;
      held.push_back(fd);
    }
    bool all = static_cast<int>(held.size()) == length;
    // The held ports are released before returning, so the simulator can bind them.
    for (int fd : held) ::close(fd);
    if (all) return base;
  }
  return 0;
}

TEST(ZentraSimTest, PortBaseKeepsTheEndpointsTheSameAcrossRuns) {
  TTestDir dir;
  const int base = FreePortRun(5);
  ASSERT_GT(base, 0);
  const std::string state = dir.Path() + "state";
  std::string firstEndpoints;
  // Two runs on one state directory; the second must write the endpoints file byte for byte the
  // same as the first.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    TSimProcess sim;
    ASSERT_TRUE(sim.Start(state, {"--port-base", std::to_string(base)})) << sim.Output();
    const std::string endpoints = state + "/endpoints.ini";
    // The ports follow the base in a fixed order: the ActiveSync host at the base, POP3 at base+1,
    // ESMTP at base+2, the update host at base+3 and the web host at base+4.
    EXPECT_EQ(IniValue(endpoints, "Service", "ActiveSyncHost"), "127.0.0.1:" + std::to_string(base));
    EXPECT_EQ(IniValue(endpoints, "POP3Config", "ServerPort"), std::to_string(base + 1));
    EXPECT_EQ(IniValue(endpoints, "ESMTPConfig", "ServerPort"), std::to_string(base + 2));
    EXPECT_EQ(IniValue(endpoints, "Service", "UpdateHost"), "127.0.0.1:" + std::to_string(base + 3));
    EXPECT_EQ(IniValue(endpoints, "Service", "WebHost"), "127.0.0.1:" + std::to_string(base + 4));
    if (run == 0) firstEndpoints = ReadFileText(endpoints);
    else EXPECT_EQ(ReadFileText(endpoints), firstEndpoints) << "a merged Tavrin.ini stays right";
    // A second simulator on the same ports says which one is taken.
    if (run == 0) {
      // While the first simulator holds the ports, another one with a different state directory
      // must exit 1 and name the address it could not take.
      TRunResult clash = RunProgram({SimProgram(), "--state", dir.Path() + "other", "--port-base", std::to_string(base)});
      EXPECT_EQ(clash.exitCode, 1);
      EXPECT_NE(clash.output.find("cannot start the ActiveSync host on 127.0.0.1:" + std::to_string(base)),
                std::string::npos)
          << clash.output;
    }
    EXPECT_EQ(sim.Stop(), 0);
  }
}

TEST(ZentraSimTest, TlsIsVerifiedAgainstTheGeneratedCa) {
  TTestDir dir;
  TSimProcess sim;
  ASSERT_TRUE(sim.Start(dir.Path() + "state"));
  TAsDevice device(sim, dir.Path(), "demo@zentra.example", "demo");

  TAsAnswer trusted;
  device.Post("FolderSync", device.FolderSyncXml(), trusted);
  EXPECT_EQ(trusted.curlExit, 0);
  EXPECT_EQ(trusted.httpCode, 200);

  TAsAnswer untrusted;
  // Without the generated CA, verification must fail, so no HTTP status is recorded.
  device.Post("FolderSync", device.FolderSyncXml(), untrusted, {}, /*useCa=*/false);
  EXPECT_EQ(untrusted.curlExit, 60);  // peer certificate cannot be authenticated
  EXPECT_EQ(untrusted.httpCode, 0);

  // The certificate names "localhost" as well as the address.
  std::string port = sim.ActiveSyncHost().substr(10);
  TRunResult byName = RunProgram({"curl", "-sS", "-o", "/dev/null", "--cacert", sim.CaFile(), "-X", "OPTIONS",
                                  "--resolve", "localhost:" + port + ":127.0.0.1",
                                  "https://localhost:" + port + "/Microsoft-Server-ActiveSync"});
  EXPECT_EQ(byName.exitCode, 0) << byName.output;
}

TEST(ZentraSimTest, PlainHttpSwitchDropsTls) {
  TTestDir dir;
  TSimProcess sim;
  ASSERT_TRUE(sim.Start(dir.Path() + "state", {"--plain-http"}));
  std::string url = "http://" + sim.ActiveSyncHost() + "/Microsoft-Server-ActiveSync";
  // -i puts the status line and headers into the output for the checks below.
  TRunResult options = RunProgram({"curl", "-sS", "-i", "-X", "OPTIONS", url});
  EXPECT_EQ(options.exitCode, 0) << options.output;
  EXPECT_EQ(options.output.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << options.output;
  EXPECT_NE(options.output.find("MS-ASProtocolVersions: 2.5,12.0\r\n"), std::string::npos) << options.output;
  // A TLS request sent to the plain-HTTP port must fail during the handshake.
  TRunResult tls = RunProgram({"curl", "-sS", "-o", "/dev/null", "--cacert", sim.CaFile(),
                               "https://" + sim.ActiveSyncHost() + "/Microsoft-Server-ActiveSync"});
  EXPECT_EQ(tls.exitCode, 35) << tls.output;  // TLS handshake failed
}

TEST(ZentraSimTest, RequestsWithoutTheProtocolsHeadersAreRefused) {
  TTestDir dir;
  TSimProcess sim;
  ASSERT_TRUE(sim.Start(dir.Path() + "state"));
  std::string body = dir.Path() + "foldersync.wbxml", wbxml;
  TAsDevice device(sim, dir.Path(), "demo@zentra.example", "demo");
  // The body is encoded once and sent in every case, so only the headers and the query differ
  // between cases.
  ASSERT_TRUE(sim::XmlToWbxml(device.FolderSyncXml(), wbxml));
  WriteFileText(body, wbxml);
  struct Case {
    const char* name;
    std::vector<std::string> headers;
    std::string query;
    int expected;
  } cases[] = {
      {"everything", {"Content-Type: application/vnd.ms-sync.wbxml", "MS-ASProtocolVersion: 12.0"},
       "DeviceId=d1&DeviceType=Tavrin", 200},
      {"no protocol version", {"Content-Type: application/vnd.ms-sync.wbxml"}, "DeviceId=d1&DeviceType=Tavrin", 400},
      {"an unknown protocol version", {"Content-Type: application/vnd.ms-sync.wbxml", "MS-ASProtocolVersion: 9.9"},
       "DeviceId=d1&DeviceType=Tavrin", 400},
      {"no content type", {"MS-ASProtocolVersion: 12.0"}, "DeviceId=d1&DeviceType=Tavrin", 400},
      {"another content type", {"Content-Type: text/xml", "MS-ASProtocolVersion: 12.0"},
       "DeviceId=d1&DeviceType=Tavrin", 400},
      {"no device id", {"Content-Type: application/vnd.ms-sync.wbxml", "MS-ASProtocolVersion: 12.0"},
       "DeviceType=Tavrin", 400},
      {"no device type", {"Content-Type: application/vnd.ms-sync.wbxml", "MS-ASProtocolVersion: 12.0"},
       "DeviceId=d1", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // curl adds its own Content-Type to a POST unless told to send none.
    std::vector<std::string> argv = {"curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}", "--cacert", sim.CaFile(),
                                     "-u", "demo@zentra.example:demo", "-H", "Content-Type:"};
    // Each header is passed as its own -H argument.
    for (const std::string& h : c.headers) argv.insert(argv.end(), {"-H", h});
    argv.insert(argv.end(), {"--data-binary", "@" + body,
                             "https://" + sim.ActiveSyncHost() + "/Microsoft-Server-ActiveSync?Cmd=FolderSync&" + c.query});
    TRunResult run = RunProgram(argv);
    // -o discards the body and -w prints only the status code, so the output is the bare number.
    EXPECT_EQ(run.output, std::to_string(c.expected));
  }
}

TEST(ZentraSimTest, CredentialsAreChecked) {
  TTestDir dir;
  TSimProcess sim;
  ASSERT_TRUE(sim.Start(dir.Path() + "state"));
  struct {
    const char* user;
    const char* password;
    int expected;
  } cases[] = {
      {"demo@zentra.example", "demo", 200},
      {"DEMO@zentra.example", "demo", 200},  // addresses compare without case
      {"demo@zentra.example", "wrong", 401},
      {"demo@zentra.example", "Demo", 401},
      {"nobody@zentra.example", "demo", 401},
      {"", "", 401},  // no Authorization header at all
  };
  for (const auto& c : cases) {
    // A new device for each case, signing in with that case's user and password.
    TAsDevice device(sim, dir.Path(), c.user, c.password);
    TAsAnswer answer;
    device.Post("FolderSync", device.FolderSyncXml(), answer);
    EXPECT_EQ(answer.httpCode, c.expected) << c.user << " / " << c.password;
  }
}

TEST(ZentraSimTest, RecordsRequestsWithoutThePassword) {
  TTestDir dir;
  WriteFileText(dir.Path() + "data.json", kSecretData);
  TSimProcess sim;
  ASSERT_TRUE(sim.Start(dir.Path() + "state", {"--data", dir.Path() + "data.json"}));
  TAsDevice device(sim, dir.Path(), "ops@zentra.example", "Kx9-secret-Pw", "PhoneA");
  TAsAnswer answer;
  device.Post("FolderSync", device.FolderSyncXml(), answer);
  ASSERT_EQ(answer.httpCode, 200);
  device.Post("Sync", TAsDevice::SyncXml("0", "4"), answer);
  ASSERT_EQ(answer.httpCode, 200);

  std::vector<std::string> files = RequestFiles(sim.StateDir());
  // Exactly two records, numbered in request order, with the command in each file name.
  ASSERT_EQ(files.size(), 2u);
  EXPECT_NE(files[0].find("000001-FolderSync.txt"), std::string::npos);
  EXPECT_NE(files[1].find("000002-Sync.txt"), std::string::npos);
  std::string first = ReadFileText(files[0]);
  EXPECT_NE(first.find("Command: FolderSync\n"), std::string::npos);
  EXPECT_NE(first.find("User: ops@zentra.example\n"), std::string::npos);
  EXPECT_NE(first.find("DeviceId: PhoneA\n"), std::string::npos);
  EXPECT_NE(first.find("MS-ASProtocolVersion: 12.0\n"), std::string::npos);
  // The Authorization header is still recorded, but with its value replaced.
  EXPECT_NE(first.find("Authorization: Basic (credentials removed)"), std::string::npos);
  EXPECT_NE(first.find("<FolderSync xmlns=\"FolderHierarchy:\"><SyncKey>0</SyncKey></FolderSync>"),
            std::string::npos);
  std::string second = ReadFileText(files[1]);
  EXPECT_NE(second.find("<CollectionId>4</CollectionId>"), std::string::npos);
  // No record may contain the password or the fixed string checked below.
  for (const auto& file : files) {
    std::string text = ReadFileText(file);
    EXPECT_EQ(text.find("Kx9-secret-Pw"), std::string::npos) << file;
    EXPECT_EQ(text.find("b3BzQHplbnRyYS5leGFtcGxlOkt4OS1zZWNyZXQtUHc="), std::string::npos) << file;
  }
  // The log file must not contain the password either.
  EXPECT_EQ(ReadFileText(sim.StateDir() + "/zentra-sim.log").find("Kx9-secret-Pw"), std::string::npos);
}

TEST(ZentraSimTest, FailureSwitchesFromTheControlFile) {
  TTestDir dir;
  TSimProcess sim;
  ASSERT_TRUE(sim.Start(dir.Path() + "state"));
  TAsDevice device(sim, dir.Path(), "demo@zentra.example", "demo");
  TAsAnswer primed;
  // Primes folder 5 once; every case below posts with this same key.
  device.Post("Sync", TAsDevice::SyncXml("0", "5"), primed);
  std::string key = primed.doc.select_node("/Sync/Collections/Collection/SyncKey").node().text().as_string();
  ASSERT_FALSE(key.empty());

  struct {
    const char* control;
    int httpCode;
    const char* xpath;  // must match in the decoded answer; null: the answer must not decode
    const char* text;
  } cases[] = {
      {"sync-status=3\n", 200, "/Sync/Status", "3"},
      {"collection-status=12\n", 200, "/Sync/Collections/Collection/Status", "12"},
      {"http-status=503\n", 503, nullptr, nullptr},
      {"garbage=1\n", 200, nullptr, nullptr},
      {"# both apply only to FolderSync\nhttp-status=500\ncommands=FolderSync\n", 200,
       "/Sync/Collections/Collection/Status", "1"},
  };
  // Each case overwrites the control file, so only that case's switches are in force.
  for (const auto& c : cases) {
    WriteFileText(sim.StateDir() + "/control", c.control);
    TAsAnswer answer;
    device.Post("Sync", TAsDevice::SyncXml(key, "5"), answer);
    EXPECT_EQ(answer.httpCode, c.httpCode) << c.control;
    if (c.xpath) {
      ASSERT_TRUE(answer.decoded) << c.control;
      EXPECT_STREQ(answer.doc.select_node(c.xpath).node().text().as_string(), c.text) << c.control << answer.xml;
      // A Sync-level status must replace the Collections element entirely.
      if (std::string(c.xpath) == "/Sync/Status") {
        EXPECT_FALSE(answer.doc.select_node("/Sync/Collections"));
      }
    } else {
      EXPECT_FALSE(answer.decoded) << c.control;
    }
  }
  // WBXML in shape, with an entity code libwbxml must never be given.
  WriteFileText(sim.StateDir() + "/control", "garbage=2\n");
  TAsAnswer poisoned;
  device.Post("Sync", TAsDevice::SyncXml(key, "5"), poisoned);
  EXPECT_EQ(poisoned.httpCode, 200);
  // The first five bytes match the start of a valid answer, so only a full check rejects the body.
  EXPECT_EQ(poisoned.body.substr(0, 5), std::string("\x03\x01\x6a\x00\x45", 5));
  EXPECT_FALSE(sim::IsWellFormedActiveSyncWbxml(poisoned.body));

  // Without the control file the host answers normally again.
  std::filesystem::remove(sim.StateDir() + "/control");
  TAsAnswer recovered;
  device.Post("Sync", TAsDevice::SyncXml(key, "5"), recovered);
  EXPECT_EQ(recovered.httpCode, 200);
  // With no switches left, the primed key again gets Status 1.
  EXPECT_STREQ(recovered.doc.select_node("/Sync/Collections/Collection/Status").node().text().as_string(), "1");
}

TEST(ZentraSimTest, PageFaultSwitchFailsOneDataRequestOnce) {
  TTestDir dir;
  TSimProcess sim;
  // A directory of 300 entries leaves data for more than one Sync request after priming.
  ASSERT_TRUE(sim.Start(dir.Path() + "state", {"--directory-size", "300"}));
  TAsDevice device(sim, dir.Path(), "demo@zentra.example", "demo");
  struct {
    const char* control;
    int httpCode;          // of the failing request
    const char* status;    // its collection Status when it decodes, else null
  } cases[] = {
      {"fail-sync-page=2:500\n", 500, nullptr},
      {"fail-sync-page=2:status=3\n", 200, "3"},
  };
  for (const auto& c : cases) {
    // Priming runs with no control file; the switch is written only after the key is known.
    std::filesystem::remove(sim.StateDir() + "/control");
    TAsAnswer primed;
    device.Post("Sync", TAsDevice::SyncXml("0", "5"), primed);
    std::string key = primed.doc.select_node("/Sync/Collections/Collection/SyncKey").node().text().as_string();
    ASSERT_FALSE(key.empty());
    WriteFileText(sim.StateDir() + "/control", c.control);
    // Data requests 1, 2 (fails) and 3 (the one before repeated): only the second fails.
    for (int page = 1; page <= 3; ++page) {
      TAsAnswer answer;
      device.Post("Sync", TAsDevice::SyncXml(key, "5"), answer);
      std::string status = answer.doc.select_node("/Sync/Collections/Collection/Status").node().text().as_string();
      // Only a successful request moves the key on; after request 2 fails, request 3 repeats with
      // the key that request 1 returned.
      if (page != 2) {
        EXPECT_EQ(answer.httpCode, 200) << c.control << page;
        EXPECT_EQ(status, "1") << c.control << page;
        key = answer.doc.select_node("/Sync/Collections/Collection/SyncKey").node().text().as_string();
        continue;
      }
      EXPECT_EQ(answer.httpCode, c.httpCode) << c.control;
      // status=3 keeps HTTP 200 with collection Status 3; the :500 form gives HTTP 500 and a body
      // that does not decode.
      if (c.status) EXPECT_EQ(status, c.status) << c.control;
      else EXPECT_FALSE(answer.decoded) << c.control;
    }
  }
}

TEST(ZentraSimTest, HangSwitchHoldsTheRequestUntilTheClientGivesUp) {
  TTestDir dir;
  TSimProcess sim;
  // Switches can also be given with --fail on the command line; here, hang applies to Sync
  // requests only.
  ASSERT_TRUE(sim.Start(dir.Path() + "state", {"--fail", "hang=1", "--fail", "commands=Sync"}));
  TAsDevice device(sim, dir.Path(), "demo@zentra.example", "demo");
  TAsAnswer answer;
  // --max-time 2 makes curl give up after two seconds.
  device.Post("Sync", TAsDevice::SyncXml("0", "5"), answer, {"--max-time", "2"});
  EXPECT_EQ(answer.curlExit, 28);  // operation timed out
  EXPECT_EQ(answer.httpCode, 0);
  // The switch is limited to Sync: FolderSync still answers.
  TAsAnswer folders;
  device.Post("FolderSync", device.FolderSyncXml(), folders);
  EXPECT_EQ(folders.httpCode, 200);
  // The simulator must still stop with exit 0 after the client abandoned the held request.
  EXPECT_EQ(sim.Stop(), 0);
}

}  // namespace
