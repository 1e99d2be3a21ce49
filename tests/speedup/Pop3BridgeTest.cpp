// The POP3 bridge end to end: curl and a raw client through the local POP3
// server, against zentra-sim with its extensions, against dovecot without
// them, and against scripted upstreams that misbehave.
#include <zlib.h>


#include "AccountThreadList.h"
#include "BridgeParsers.h"
#include "SpeedupFixture.h"
#include "TlsSession.h"

namespace {

// The second message packs dotted lines, a lone "." and empty lines. The third holds about 370 KB
// of repeated characters with a dotted line in the middle, which makes compression visible in the
// byte counts.
const std::vector<TTestMessage> kMessages = {
    {"plain", "Hello,\nthree lines\nbye"},
    {"dots", ".starts with a dot\n..two dots\n.\nmiddle . dot\n\n\n.last"},
    {"bigger", std::string(300000, 'x') + "\n." + std::string(70000, 'y') + "\nend"},
};

// A non-zero exit is recorded as a non-fatal failure. The output is still returned, so the
// caller's comparison fails as well.
std::string Curl(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"curl", "-sS", "--max-time", "60"};
  argv.insert(argv.end(), args.begin(), args.end());
  TProgramResult r = RunProgram(argv);
  EXPECT_EQ(r.exitCode, 0) << r.errors;
  return r.output;
}

// Reaches the simulator directly over pop3s, trusting its CA file; this is the reference for what
// the bridge must deliver.
std::string DirectSim(const TSimPeer& sim, const std::string& path, const std::vector<std::string>& extra = {}) {
  std::vector<std::string> args = {"--cacert", sim.CaFile(), "-u", "demo@zentra.example:demo",
                                   "pop3s://127.0.0.1:" + std::to_string(sim.Pop3Port()) + "/" + path};
  // Extra options go in front, ahead of the URL.
  args.insert(args.begin(), extra.begin(), extra.end());
  return Curl(args);
}

std::string ViaBridge(int port, const std::string& user, const std::string& path,
                      const std::vector<std::string>& extra = {}) {
  // user carries "name:password" for curl's -u, and the bridge is reached through the local URL
  // from LocalPop3Url.
  std::vector<std::string> args = {"-u", user, LocalPop3Url(port, path)};
  args.insert(args.begin(), extra.begin(), extra.end());
  return Curl(args);
}

TEST_F(TSpeedupTest, CurlGetsEveryMessageByteForByteThroughCompressedRetrieval) {
  ASSERT_TRUE(StartSim(kMessages));
  int port = Serve(1, sim_.Pop3Port(), true);
  ASSERT_GT(port, 0);
  // Each message fetched through the bridge must equal the same message fetched directly.
  for (int i = 1; i <= 3; ++i) {
    std::string direct = DirectSim(sim_, std::to_string(i));
    ASSERT_FALSE(direct.empty());
    EXPECT_EQ(ViaBridge(port, "demo@zentra.example:demo", std::to_string(i)), direct) << "message " << i;
  }
  // The listing through the cache matches the server's.
  EXPECT_EQ(ViaBridge(port, "demo@zentra.example:demo", ""), DirectSim(sim_, ""));
  ASSERT_TRUE(WaitSessionsRecorded());
  std::string log = Log();
  // Message 2 went upstream as ZKRETR, and no plain RETR was sent at all.
  EXPECT_NE(log.find("[To   Server]: ZKRETR 2"), std::string::npos);
  EXPECT_EQ(log.find("[To   Server]: RETR"), std::string::npos);
  // The password never reaches the log; message bodies neither.
  EXPECT_EQ(log.find("PASS demo"), std::string::npos);
  EXPECT_NE(log.find("Forget Log ................"), std::string::npos);
  EXPECT_EQ(log.find("three lines"), std::string::npos);
  // The log-in is remembered for the contact sync.
  EXPECT_EQ(store_->GetAccountPassword("demo@zentra.example"), "demo");
  auto account = FindAccount("demo@zentra.example");
  ASSERT_TRUE(account.has_value());
  EXPECT_EQ(account->Password, "demo");
  // Compressed retrieval moves fewer bytes upstream than it hands the client.
  TTrafficCounters totals = Totals(1);
  // Message 3 alone holds 370000 filler characters, so the bytes handed to the client must exceed
  // that.
  EXPECT_GT(totals.ToClient, 370000);
  // Upstream bytes must stay under a quarter of what the client received.
  EXPECT_LT(totals.FromServer, totals.ToClient / 4);
}

struct TRawRun {
  // unknown holds the reply to CAPA, which the simulator run expects to be an error.
  std::string retr, top, list, uidl, stat, unknown, quit;
};

// An ASSERT_* failure inside this void helper returns only from the helper; the calling test goes
// on and its own checks then fail too.
void RawSession(int port, const std::string& user, const std::string& password, TRawRun& run, TRawClient& c) {
  ASSERT_TRUE(c.Connect(port));
  EXPECT_EQ(c.Line().substr(0, 3), "+OK");
  c.SendLine("USER " + user);
  EXPECT_EQ(c.Line().substr(0, 3), "+OK");
  c.SendLine("PASS " + password);
  EXPECT_EQ(c.Line().substr(0, 3), "+OK");
  c.SendLine("CAPA");
  run.unknown = c.Line();
  c.SendLine("STAT");
  run.stat = c.Line();
  c.SendLine("LIST");
  run.list = c.MultiLine();
  c.SendLine("uidl");
  run.uidl = c.MultiLine();
  c.SendLine("RETR 2");
  run.retr = c.MultiLine();
  // Headers of message 2 plus its first body line.
  c.SendLine("TOP 2 1");
  run.top = c.MultiLine();
  c.SendLine("NOOP");
  EXPECT_EQ(c.Line().substr(0, 3), "+OK");
  c.SendLine("QUIT");
  run.quit = c.Line();
  EXPECT_EQ(c.Rest(), "");  // the bridge closes after QUIT
}

TEST_F(TSpeedupTest, RawSessionThroughSimCountsEveryClientByte) {
  ASSERT_TRUE(StartSim(kMessages));
  int port = Serve(1, sim_.Pop3Port(), true);
  TRawRun run;
  TRawClient client;
  RawSession(port, "demo@zentra.example", "demo", run, client);
  // CAPA is refused, with the command echoed in brackets.
  EXPECT_EQ(run.unknown, "-ERR Unknown command [CAPA]\r\n");
  EXPECT_EQ(run.stat.substr(0, 6), "+OK 3 ");
  // Five line ends: the +OK line, three entries and the closing ".".
  EXPECT_EQ(std::count(run.list.begin(), run.list.end(), '\n'), 5);
  // Dot-stuffed on the wire, with the terminating line after the message.
  EXPECT_NE(run.retr.find("\r\n..starts with a dot\r\n...two dots\r\n..\r\nmiddle . dot\r\n\r\n\r\n..last\r\n.\r\n"),
            std::string::npos)
      << run.retr;
  // TOP 2 1 ends after the blank header separator, one stuffed body line and the terminator.
  EXPECT_NE(run.top.find("\r\n\r\n..starts with a dot\r\n.\r\n"), std::string::npos) << run.top;
  ASSERT_TRUE(WaitSessionsRecorded());
  TTrafficCounters totals = Totals(1);
  // The client-side counters equal exactly the bytes the raw client sent and received.
  EXPECT_EQ(totals.FromClient, client.Sent());
  EXPECT_EQ(totals.ToClient, client.Received());
}

TEST_F(TSpeedupTest, PlainRelayToDovecotIsExactOnBothSides) {
  TDovecotPeer dovecot;
  std::vector<std::string> messages = {
      "From: a@example.org\r\nSubject: one\r\n\r\nhello\r\n",
      "From: b@example.org\r\nSubject: two\r\n\r\n.starts with a dot\r\n..two\r\n.\r\nend\r\n",
      "From: c@example.org\r\nSubject: three\r\n\r\n" + std::string(200000, 'z') + "\r\n",
  };
  ASSERT_TRUE(dovecot.Start(Path("dovecot"), "alice", "secret", messages));
  // The tap sits between the bridge and dovecot and measures the bytes each way; the bridge's
  // upstream counters are checked against those figures.
  TByteTap tap(dovecot.Port());
  int port = Serve(1, tap.Port(), false);
  for (int i = 1; i <= 3; ++i) {
    std::string direct = Curl({"-u", "alice:secret", LocalPop3Url(dovecot.Port(), std::to_string(i))});
    // Fetched straight from dovecot, each message comes back exactly as stored.
    EXPECT_EQ(direct, messages[i - 1]);
    std::string relayed = ViaBridge(port, "alice:secret", std::to_string(i));
    // EXPECT_TRUE with == avoids printing the 200 KB message on failure.
    EXPECT_TRUE(relayed == direct) << "message " << i;
  }
  TRawRun run;
  TRawClient client;
  RawSession(port, "alice", "secret", run, client);
  EXPECT_NE(run.retr.find("\r\n..starts with a dot\r\n...two\r\n..\r\nend\r\n.\r\n"), std::string::npos);
  ASSERT_TRUE(WaitSessionsRecorded());
  std::string log = Log();
  EXPECT_NE(log.find("[To   Server]: RETR 2"), std::string::npos);
  // Against this server the logs show plain RETR and neither ZKRETR nor ZKLIST.
  EXPECT_EQ(log.find("ZKRETR"), std::string::npos);
  EXPECT_EQ(log.find("ZKLIST"), std::string::npos);
  TTrafficCounters totals = Totals(1);
  EXPECT_EQ(totals.ToServer, tap.ToTarget());
  EXPECT_EQ(totals.FromServer, tap.FromTarget());
  // The three curl retrievals and the raw session each made one upstream connection through the
  // tap.
  EXPECT_EQ(tap.Connections(), 4);
  dovecot.Stop();
}

TEST_F(TSpeedupTest, ListingsComeFromTheCacheAndFollowDeletions) {
  ASSERT_TRUE(StartSim(kMessages));
  int port = Serve(1, sim_.Pop3Port(), true);
  std::string user = "demo@zentra.example:demo";
  std::string list1 = ViaBridge(port, user, "");
  // -X UIDL makes curl send UIDL instead of LIST.
  std::string uidl1 = ViaBridge(port, user, "", {"-X", "UIDL"});
  ASSERT_EQ(list1, DirectSim(sim_, ""));
  ASSERT_EQ(uidl1, DirectSim(sim_, "", {"-X", "UIDL"}));
  // Sizes are kept only from a session that found the cached ids still
  // valid (the first LIST came before any ids were known), so the third
  // session takes the sizes anew; from then on known listings are asked
  // for only past the last known message.
  EXPECT_EQ(ViaBridge(port, user, ""), list1);
  EXPECT_EQ(ViaBridge(port, user, ""), list1);
  ASSERT_TRUE(WaitSessionsRecorded());
  // The id of message 3 (no std::regex: GCC 12 warns inside it in sanitizer builds).
  size_t third = uidl1.find("\n3 ");
  ASSERT_NE(third, std::string::npos) << uidl1;
  // The id is the rest of the line "3 <id>" up to its CRLF. For "\r\n3 abc\r\n" it yields "abc".
  std::string lastId = uidl1.substr(third + 3, uidl1.find("\r\n", third + 3) - third - 3);
  ASSERT_FALSE(lastId.empty());
  std::string log = Log();
  EXPECT_NE(log.find("[To   Server]: UIDL 3"), std::string::npos);
  // A later session asked only past the last known message, sending ZKLIST with the id of message
  // 3.
  EXPECT_NE(log.find("[To   Server]: ZKLIST " + lastId), std::string::npos);

  // DELE 2 and QUIT: the caches drop message 2 and stay in step.
  TRawClient client;
  ASSERT_TRUE(client.Connect(port));
  // One reply is read before each send: the greeting, then the replies to USER, PASS and DELE. The
  // QUIT reply is read below.
  for (const char* line : {"USER demo@zentra.example", "PASS demo", "DELE 2", "QUIT"}) {
    client.Line();
    client.SendLine(line);
  }
  EXPECT_EQ(client.Line().substr(0, 3), "+OK");
  // Drains until the close, so this session has ended before the next listing is fetched.
  client.Rest();
  // Right after the deletion, both listings through the bridge again match the server's.
  EXPECT_EQ(ViaBridge(port, user, ""), DirectSim(sim_, ""));
  EXPECT_EQ(ViaBridge(port, user, "", {"-X", "UIDL"}), DirectSim(sim_, "", {"-X", "UIDL"}));
  std::string after = ViaBridge(port, user, "");
  // Two line ends: the two messages left after DELE 2.
  EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), 2);
}

TEST_F(TSpeedupTest, AServerWithoutIncrementalListingsGetsPlainOnesEverySession) {
  // An account of its own: the listing caches live as long as the process.
  std::string user = "nozk@zentra.example:secret";
  // --no-zklist makes the simulator refuse the incremental listing commands, and the account comes
  // from its own data file.
  ASSERT_TRUE(sim_.Start(Path("sim"), {"--no-zklist", "--data",
                                       WriteSimData(Path("nozk.json"), "nozk@zentra.example", "secret", kMessages)}));
  // The bridge's TLS connection to the simulator needs this CA file, which is set here because
  // StartSim is not used.
  SetTlsExtraCaFile(sim_.CaFile());
  int port = Serve(1, sim_.Pop3Port(), true);
  std::string direct = "pop3s://127.0.0.1:" + std::to_string(sim_.Pop3Port()) + "/";
  std::string list = Curl({"--cacert", sim_.CaFile(), "-u", user, direct});
  std::string uidl = Curl({"--cacert", sim_.CaFile(), "-u", user, "-X", "UIDL", direct});
  ASSERT_FALSE(list.empty());
  // The first sessions fill the caches, the later ones would ask for
  // ZKLIST and ZKUIDL, which this server refuses.
  for (int session = 0; session < 3; ++session) {
    SCOPED_TRACE(session);
    EXPECT_EQ(ViaBridge(port, user, ""), list);
    EXPECT_EQ(ViaBridge(port, user, "", {"-X", "UIDL"}), uidl);
  }
  ASSERT_TRUE(WaitSessionsRecorded());
  // Refused once, then asked the plain way only.
  std::string log = Log();
  // Counts occurrences in the log, resuming the search one character past each match.
  auto count = [&](const std::string& text) {
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("refused, listings of this account are no longer cached"), 1u);
  // After the single ZKLIST or ZKUIDL request, no session sent another ZK listing command.
  EXPECT_EQ(count("[To   Server]: ZKLIST ") + count("[To   Server]: ZKUIDL "), 1u);
}

TEST_F(TSpeedupTest, ASecondSimultaneousSessionWorksWithoutTheCache) {
  ASSERT_TRUE(StartSim(kMessages));
  int port = Serve(1, sim_.Pop3Port(), true);
  TRawClient first, second;
  // Both sessions log in before either asks for anything, so the two visits overlap.
  for (TRawClient* c : {&first, &second}) {
    ASSERT_TRUE(c->Connect(port));
    c->Line();
    c->SendLine("USER demo@zentra.example");
    c->Line();
    c->SendLine("PASS demo");
    EXPECT_EQ(c->Line().substr(0, 3), "+OK");
  }
  first.SendLine("LIST");
  second.SendLine("LIST");
  // Both sessions must get the same listing even though they run at the same time.
  EXPECT_EQ(first.MultiLine(), second.MultiLine());
  // The log must show that this visit gave up ZKUIDL and ZKLIST.
  EXPECT_TRUE(WaitFor([&] {
    return Log().find("ZKPop3MailInfoManager - multi thread. close ZKUIDL and ZKLIST in this visit") !=
           std::string::npos;
  }));
  first.SendLine("QUIT");
  second.SendLine("QUIT");
  EXPECT_EQ(first.Line().substr(0, 3), "+OK");
  EXPECT_EQ(second.Line().substr(0, 3), "+OK");
}

TEST_F(TSpeedupTest, OverLongLinesEndTheSessionOnEitherSide) {
  // Ten bytes past the bridge's line limit.
  std::string huge(kMaxBridgeLineLength + 10, 'a');
  // Server side: a greeting line without end.
  TScriptedPeer longServer([&](int fd) { WriteFd(fd, "+OK " + huge); });
  struct TCase {
    int upstream;
    bool clientSendsLong;
  } cases[] = {{longServer.Port(), false}, {0, true}};
  ASSERT_TRUE(StartSim(kMessages));
  // The simulator's port is known only once it has started.
  cases[1].upstream = sim_.Pop3Port();
  for (const TCase& c : cases) {
    server_.reset();
    // The third argument equals clientSendsLong, so it is true only for the simulator case.
    int port = Serve(1, c.upstream, !c.clientSendsLong ? false : true);
    TRawClient client;
    ASSERT_TRUE(client.Connect(port));
    if (c.clientSendsLong) {
      EXPECT_EQ(client.Line().substr(0, 3), "+OK");
      client.Send(huge);
    }
    // In both cases the client reads until the close; in the first it must receive nothing, not
    // even part of the greeting.
    EXPECT_EQ(client.Rest(), "");
    EXPECT_TRUE(WaitSessionsRecorded());
  }
  std::string log = Log();
  EXPECT_NE(log.find("ReadLine server: line longer than 1048576 bytes, session ended"), std::string::npos);
  EXPECT_NE(log.find("ReadLine client: line longer than 1048576 bytes, session ended"), std::string::npos);
}

TEST_F(TSpeedupTest, AnOverLongLineInsideAMessageEndsTheSession) {
  // A server without the extensions whose answer to RETR never ends its
  // second line: the bridge gives up at the limit instead of buffering on.
  std::string huge(kMaxBridgeLineLength + 10, 'b');
  TScriptedPeer server([&](int fd) {
    std::string line;
    WriteFd(fd, "+OK ready\r\n");
    while (ReadFdLine(fd, line)) {
      // ZKXRETR is refused. Only RETR gets the endless answer: a status line, one short line, then
      // the long line with no end.
      if (line.rfind("ZKXRETR", 0) == 0) WriteFd(fd, "-ERR\r\n");
      if (line.rfind("RETR", 0) == 0) WriteFd(fd, "+OK\r\nfirst\r\n" + huge);
    }
  });
  int port = Serve(1, server.Port(), false);
  TRawClient client;
  ASSERT_TRUE(client.Connect(port));
  EXPECT_EQ(client.Line(), "+OK ready\r\n");
  client.SendLine("RETR 1");
  // The status line still reaches the client before the session ends.
  EXPECT_EQ(client.Line(), "+OK\r\n");
  std::string rest = client.Rest();
  EXPECT_LT(rest.size(), 100u);  // none of the long line
  EXPECT_TRUE(WaitSessionsRecorded());
  EXPECT_NE(Log().find("ReadLine server: line longer than 1048576 bytes, session ended"), std::string::npos);
}

std::string Compress(const std::string& data) {
  // compressBound gives the worst-case size. compress2 at level 9 writes the real length back into
  // size, and resize trims to it.
  uLongf size = compressBound(data.size());
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()), data.size(), 9);
  out.resize(size);
  return out;
}

TEST_F(TSpeedupTest, ACompressedMessageThatDoesNotEndWhereAnnouncedEndsTheSession) {
  // The text is highly repetitive, so the stream is small. "last line" has no CRLF, yet the good
  // case below expects one.
  std::string compressed = Compress(std::string(50000, 'm') + "\r\nlast line");
  struct TCase {
    std::string announce, payload, logText;
  } cases[] = {
      {std::to_string(compressed.size() / 2), compressed.substr(0, compressed.size() / 2),
       "compressed message does not end where announced"},
      {std::to_string(compressed.size() + 4), compressed + "junk", "compressed message ends before the announced size"},
      {"6", "not zl", "decompression failed"},
      {std::to_string(compressed.size()), compressed, ""},  // the good case for contrast
  };
  // Cases, in order: half the stream announced and sent; four bytes more announced than the
  // stream, with junk after it; six bytes that are not a zlib stream; the exact stream for
  // contrast.
  for (const TCase& c : cases) {
    // Each case runs its own upstream, capturing c by reference. It answers ZKRETR with the
    // announced size and the payload, and every other command with +OK.
    TScriptedPeer upstream([&](int fd) {
      std::string line;
      WriteFd(fd, "+OK ready\r\n");
      while (ReadFdLine(fd, line)) {
        if (line.rfind("ZKRETR", 0) == 0) {
          WriteFd(fd, "+OK " + c.announce + "\r\n" + c.payload);
        } else if (line.rfind("QUIT", 0) == 0) {
          WriteFd(fd, "+OK bye\r\n");
          return;
        } else {
          WriteFd(fd, "+OK\r\n");
        }
      }
    });
    // The previous bridge is dropped before serving against this case's upstream.
    server_.reset();
    int port = Serve(1, upstream.Port(), false);
    TRawClient client;
    ASSERT_TRUE(client.Connect(port));
    // A reply is read before each send: the greeting, then the replies to USER and PASS.
    for (const char* line : {"USER u", "PASS p", "RETR 1"}) {
      client.Line();
      client.SendLine(line);
    }
    std::string answer = client.Line();
    // The status line with the announced size reaches the client unchanged.
    EXPECT_EQ(answer, "+OK " + c.announce + "\r\n");
    // The good case reads up to the end of the message; the failing cases read until the bridge
    // closes.
    std::string body = c.logText.empty() ? client.MultiLine() : client.Rest();
    if (c.logText.empty()) {
      // The decompressed text arrives with "last line" given a CRLF and the closing "." line
      // added.
      EXPECT_EQ(body, std::string(50000, 'm') + "\r\nlast line\r\n.\r\n");
    } else {
      EXPECT_TRUE(WaitSessionsRecorded());
      EXPECT_NE(Log().find(c.logText), std::string::npos) << c.logText;
      EXPECT_EQ(body.find(".\r\n"), std::string::npos);  // never a false end of message
    }
  }
}

TEST_F(TSpeedupTest, AnUnreachableUpstreamClosesTheClientAtOnceSayingWhy) {
  // A free port with nothing listening on it, so the bridge's connect is refused.
  int upstream = FreeLoopbackPort();
  int port = Serve(1, upstream, false);
  TRawClient client;
  ASSERT_TRUE(client.Connect(port));
  // The whole reply is one -ERR line naming the address and the reason, followed by the close.
  EXPECT_EQ(client.Rest(), "-ERR [SYS/TEMP] Tavrin cannot reach the mail server 127.0.0.1:" + std::to_string(upstream) +
                               ": Connection refused.\r\n");
  EXPECT_TRUE(WaitSessionsRecorded());
  EXPECT_NE(Log().find("Connect Directly Failed."), std::string::npos);
}

}  // namespace
