// Both bridges between a client that follows a written script and an
// upstream that plays written conversations and checks every byte the
// bridge sends it: log-ins, listings and their caches across sessions,
// AUTH exchanges of any length, the EHLO list, bare CRs and time-outs.
#include "AccountThreadList.h"
#include "ActiveAccounts.h"
#include "SpeedupFixture.h"
#include "support/TranscriptPeer.h"

namespace {

using TScript = std::vector<std::string>;

// Plays the client's side against the local server: "C: line" is sent with
// CR LF, "C= bytes" sent as they are, "S: line" must be the next line from
// the bridge, "E:" the bridge must close now. The differences, one text
// each.
std::vector<std::string> PlayClient(int port, const TScript& script) {
  // Play stops at the first server line that differs, since the later lines would no longer match
  // up; failed sends and unexpected trailing bytes are recorded and play goes on.
  std::vector<std::string> mismatches;
  TRawClient client;
  if (!client.Connect(port)) return {"cannot connect to the bridge"};
  for (size_t step = 0; step < script.size(); ++step) {
    const std::string& line = script[step];
    // A step is a two-character kind, a space, then the text. A step of three characters or fewer
    // has empty text, so "E:" carries none and "C: " sends a bare CR LF.
    std::string kind = line.substr(0, 2);
    std::string text = line.size() > 3 ? line.substr(3) : std::string();
    std::string where = "client step " + std::to_string(step + 1) + ": ";
    if (kind == "C:" || kind == "C=") {
      if (!client.Send(kind == "C:" ? text + "\r\n" : text)) mismatches.push_back(where + "send failed");
    } else if (kind == "S:") {
      std::string got = client.Line();
      // Line returns the line with its CR LF, so the text is compared with CR LF appended, and a
      // reply ending in a bare LF counts as a difference.
      if (got != text + "\r\n") {
        mismatches.push_back(where + "expected \"" + text + "\", got \"" + got + "\"");
        return mismatches;
      }
    } else if (kind == "E:") {
      // Rest collects whatever the bridge still sends before it closes; any byte at all is a
      // difference.
      std::string rest = client.Rest();
      if (!rest.empty()) mismatches.push_back(where + "expected the end, got \"" + rest + "\"");
    }
  }
  return mismatches;
}

// The upstream's greeting and the bridge's probe, answered as a server
// with the private extensions.
TScript Pop3Start(const std::string& user, const std::string& password, bool extensions = true) {
  // Before relaying the client's USER, the bridge probes the upstream with ZKXRETR; the client's
  // own scripts never contain it. The flag picks whether the upstream accepts the probe or answers
  // "-ERR unknown".
  return {"S: +OK ready", "C: ZKXRETR", extensions ? "S: +OK" : "S: -ERR unknown",
          "C: USER " + user, "S: +OK", "C: PASS " + password, "S: +OK logged in"};
}

// a is taken by value, so the caller's script is left as it was and the joined copy is returned.
TScript Joined(TScript a, const TScript& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct TPop3Case {
  std::string name;
  // One upstream conversation and one client script per session, in order.
  std::vector<TScript> upstream;
  // The n-th client script runs while the upstream plays its n-th conversation, one connection
  // from the bridge each.
  std::vector<TScript> client;
};

class TBridgeTranscriptTest : public TSpeedupTest {
 protected:
  // Runs the sessions one after another through a local server of `kind`
  // and checks both sides.
  void RunSessions(int kind, const std::vector<TScript>& upstream, const std::vector<TScript>& client,
                   const TBridgeTimeouts* timeouts = nullptr) {
    // One peer plays every upstream conversation in order, one for each connection the bridge
    // opens.
    TTranscriptPeer peer(upstream);
    // The fixture's earlier server is dropped before Serve sets up the bridge for this run.
    server_.reset();
    // The tests pass 1 with POP3 scripts and 0 with SMTP scripts. The timeouts pointer stays null
    // except in the slow-server test.
    int port = Serve(kind, peer.Port(), false, timeouts);
    for (size_t i = 0; i < client.size(); ++i) {
      std::vector<std::string> mismatches = PlayClient(port, client[i]);
      EXPECT_TRUE(mismatches.empty()) << "session " << i + 1 << ":\n" << Describe(mismatches);
      // Each session ends (and leaves the cache) before the next begins.
      EXPECT_TRUE(WaitSessionsRecorded());
    }
    // WaitDone confirms the peer played its conversations; its mismatches then list every byte the
    // bridge sent upstream that differs from the scripts.
    EXPECT_TRUE(peer.WaitDone());
    EXPECT_TRUE(peer.Mismatches().empty()) << Describe(peer.Mismatches());
  }
};

// Every session of a case uses the same account, so the listing caches built in one session meet a
// mailbox that has since changed.
TEST_F(TBridgeTranscriptTest, ListingCachesNeverServeWhatTheMailboxNoLongerHolds) {
  const TScript quit = {"C: QUIT", "S: +OK bye"};
  const TScript clientQuit = {"C: QUIT", "S: +OK bye", "E:"};
  auto login = [](const std::string& user) {
    return TScript{"S: +OK ready", "C: USER " + user, "S: +OK", "C: PASS p", "S: +OK logged in"};
  };
  // Cases: LIST sizes from session one must be fetched again in session three even though "UIDL 2"
  // confirms the ids still hold; after DELE 2 the listings go upstream instead of coming from the
  // cache; after a refused ZKUIDL the bridge lists with plain UIDL, and in later sessions it does
  // so at once.
  std::vector<TPop3Case> cases = {
      {"sizes taken before the ids are checked against them",
       {Joined(Pop3Start("sizes@example.org", "p"),
               Joined({"C: LIST", "S: +OK", "S: 1 100", "S: 2 200", "S: ."}, quit)),
        // Elsewhere message 1 went and message 3 came: the ids are new.
        Joined(Pop3Start("sizes@example.org", "p"),
               Joined({"C: UIDL", "S: +OK", "S: 1 id2", "S: 2 id3", "S: ."}, quit)),
        // The ids still hold, the sizes of the first session do not.
        Joined(Pop3Start("sizes@example.org", "p"),
               Joined({"C: UIDL 2", "S: +OK 2 id3", "C: LIST", "S: +OK", "S: 1 200", "S: 2 300", "S: ."}, quit))},
       {Joined(login("sizes@example.org"), Joined({"C: LIST", "S: +OK", "S: 1 100", "S: 2 200", "S: ."}, clientQuit)),
        Joined(login("sizes@example.org"), Joined({"C: UIDL", "S: +OK", "S: 1 id2", "S: 2 id3", "S: ."}, clientQuit)),
        Joined(login("sizes@example.org"),
               Joined({"C: LIST", "S: +OK", "S: 1 200", "S: 2 300", "S: ."}, clientQuit))}},
      {"a message deleted earlier in the session",
       {Joined(Pop3Start("dele@example.org", "p"),
               Joined({"C: UIDL", "S: +OK", "S: 1 a", "S: 2 b", "S: 3 c", "S: .", "C: UIDL 3", "S: +OK 3 c",
                       "C: LIST", "S: +OK", "S: 1 10", "S: 2 20", "S: 3 30", "S: ."},
                      quit)),
        // The server leaves message 2 out once it is marked.
        Joined(Pop3Start("dele@example.org", "p"),
               Joined({"C: DELE 2", "S: +OK deleted", "C: LIST", "S: +OK", "S: 1 10", "S: 3 30", "S: .", "C: UIDL",
                       "S: +OK", "S: 1 a", "S: 3 c", "S: .", "C: RSET", "S: +OK"},
                      quit))},
       {Joined(login("dele@example.org"),
               Joined({"C: UIDL", "S: +OK", "S: 1 a", "S: 2 b", "S: 3 c", "S: .", "C: LIST", "S: +OK", "S: 1 10",
                       "S: 2 20", "S: 3 30", "S: ."},
                      clientQuit)),
        Joined(login("dele@example.org"),
               Joined({"C: DELE 2", "S: +OK deleted", "C: LIST", "S: +OK", "S: 1 10", "S: 3 30", "S: .", "C: UIDL",
                       "S: +OK", "S: 1 a", "S: 3 c", "S: .", "C: RSET", "S: +OK"},
                      clientQuit))}},
      {"a server that refuses the incremental listing",
       {Joined(Pop3Start("nozk@example.org", "p"),
               Joined({"C: UIDL", "S: +OK", "S: 1 a", "S: 2 b", "S: .", "C: UIDL 2", "S: +OK 2 b", "C: ZKUIDL b",
                       "S: -ERR unknown command", "C: UIDL", "S: +OK", "S: 1 a", "S: 2 b", "S: .", "C: LIST", "S: +OK",
                       "S: 1 10", "S: 2 20", "S: ."},
                      quit)),
        // Later sessions list the plain way at once.
        Joined(Pop3Start("nozk@example.org", "p"),
               Joined({"C: UIDL", "S: +OK", "S: 1 a", "S: 2 b", "S: 3 c", "S: ."}, quit))},
       {Joined(login("nozk@example.org"),
               Joined({"C: UIDL", "S: +OK", "S: 1 a", "S: 2 b", "S: .", "C: UIDL", "S: +OK", "S: 1 a", "S: 2 b",
                       "S: .", "C: LIST", "S: +OK", "S: 1 10", "S: 2 20", "S: ."},
                      clientQuit)),
        Joined(login("nozk@example.org"),
               Joined({"C: UIDL", "S: +OK", "S: 1 a", "S: 2 b", "S: 3 c", "S: ."}, clientQuit))}},
  };
  // Each case logs in as its own account, so caches kept for one account name do not carry into
  // another case.
  for (const TPop3Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunSessions(1, c.upstream, c.client);
  }
}

// On "+OK" the stored password becomes the typed one; on "-ERR" the stored "good" stays.
// FindAccount must show "typed" exactly when the server took it.
TEST_F(TBridgeTranscriptTest, APasswordIsKeptOnlyWhenTheServerTookIt) {
  struct TCase {
    std::string passReply;
    std::string stored;  // the password kept afterwards
  } cases[] = {{"-ERR invalid user name or password", "good"}, {"+OK logged in", "typed"}};
  const std::string user = "keeper@example.org";
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.passReply);
    store_->SetAccountPassword(user, "good");
    // The replies in the cases start with '+' or '-', so the first character decides acceptance.
    bool accepted = c.passReply[0] == '+';
    TScript upstream = {"S: +OK ready", "C: ZKXRETR", "S: -ERR", "C: USER " + user, "S: +OK", "C: PASS typed",
                        "S: " + c.passReply};
    TScript client = {"S: +OK ready", "C: USER " + user, "S: +OK", "C: PASS typed", "S: " + c.passReply};
    // After a refused PASS both scripts end at once: the bridge closes the client, and the
    // upstream hears no QUIT.
    if (accepted) {
      upstream.insert(upstream.end(), {"C: QUIT", "S: +OK bye"});
      client.insert(client.end(), {"C: QUIT", "S: +OK bye"});
    }
    client.push_back("E:");
    RunSessions(1, {upstream}, {client});
    EXPECT_EQ(store_->GetAccountPassword(user), c.stored);
    std::optional<TAccount> account = FindAccount(user);
    EXPECT_EQ(account.has_value() && account->Password == "typed", accepted);
  }
}

// For POP3 the bridge answers "-ERR" itself, and for SMTP "500". Neither command around the bare
// CR reaches the upstream, and the session continues with the next command.
TEST_F(TBridgeTranscriptTest, ABareCrInACommandIsAnsweredAndNeverForwarded) {
  struct TCase {
    int kind;
    TScript upstream, client;
  } cases[] = {
      {1,
       {"S: +OK ready", "C: ZKXRETR", "S: -ERR", "C: NOOP", "S: +OK", "C: QUIT", "S: +OK bye"},
       {"S: +OK ready", "C= NOOP\rDELE 1\r\n", "S: -ERR bare CR in command", "C: NOOP", "S: +OK", "C: QUIT",
        "S: +OK bye", "E:"}},
      {0,
       {"S: 220 ready", "C: NOOP", "S: 250 OK", "C: QUIT", "S: 221 bye"},
       {"S: 220 ready", "C= MAIL FROM:<a@example.org>\rRCPT TO:<b@example.org>\r\n",
        "S: 500 Error: bare CR in command", "C: NOOP", "S: 250 OK", "C: QUIT", "S: 221 bye", "E:"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.kind);
    RunSessions(c.kind, {c.upstream}, {c.client});
  }
}

TEST_F(TBridgeTranscriptTest, AuthRelaysEveryRoundAndAFailedOrCancelledLoginMayBeTriedAgain) {
  struct TCase {
    std::string name;
    TScript exchange;  // the same on both sides: the bridge passes it through
    std::string listed;  // the user the active-accounts list gets, if any
  } cases[] = {
      {"SCRAM with three answers",
       {"C: AUTH SCRAM-SHA-1", "S: 334 ", "C: biwsbj1zY3JhbUBleGFtcGxlLm9yZyxyPW5vbmNl", "S: 334 cj1ub25jZWFiYyxzPXNhbHQsaT00MDk2",
        "C: Yz1iaXdzLHI9bm9uY2VhYmMscD1wcm9vZg==", "S: 334 dj1zaWduYXR1cmU=", "C: ", "S: 235 2.7.0 Authentication successful"},
       "scram@example.org"},
      {"NTLM with its negotiation",
       {"C: AUTH NTLM", "S: 334 ", "C: TlRMTVNTUAABAAAAB4IIAAAAAAAAAAAAAAAAAAAAAAA=", "S: 334 TlRMTVNTUAACAAAA",
        "C: TlRMTVNTUAADAAAA", "S: 235 2.7.0 Authentication successful"},
       ""},
      {"a refused LOGIN, then PLAIN",
       {"C: AUTH LOGIN", "S: 334 VXNlcm5hbWU6", "C: bG9naW5AZXhhbXBsZS5vcmc=", "S: 334 UGFzc3dvcmQ6", "C: d3Jvbmc=",
        "S: 535 5.7.8 Authentication failed", "C: AUTH PLAIN AGxvZ2luQGV4YW1wbGUub3JnAHJpZ2h0",
        "S: 235 2.7.0 Authentication successful"},
       "login@example.org"},
      {"a cancelled CRAM-MD5, then LOGIN",
       {"C: AUTH CRAM-MD5", "S: 334 PDEyMzQ1QGV4YW1wbGU+", "C: *", "S: 501 5.7.0 Authentication cancelled",
        "C: AUTH LOGIN", "S: 334 VXNlcm5hbWU6", "C: Y3JhbUBleGFtcGxlLm9yZw==", "S: 334 UGFzc3dvcmQ6", "C: cmlnaHQ=",
        "S: 235 2.7.0 Authentication successful"},
       "cram@example.org"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    CreateActiveAccounts();
    // Both sides see the same EHLO reply, so the AUTH line with all five mechanisms reaches the
    // client unchanged.
    TScript upstream = {"S: 220 ready", "C: EHLO me", "S: 250-ready", "S: 250 AUTH LOGIN PLAIN CRAM-MD5 SCRAM-SHA-1 NTLM"};
    TScript client = {"S: 220 ready", "C: EHLO me", "S: 250-ready", "S: 250 AUTH LOGIN PLAIN CRAM-MD5 SCRAM-SHA-1 NTLM"};
    upstream.insert(upstream.end(), c.exchange.begin(), c.exchange.end());
    client.insert(client.end(), c.exchange.begin(), c.exchange.end());
    // The MAIL command after the exchange shows the session goes on normally once authentication
    // has finished.
    for (const char* step : {"C: MAIL FROM:<a@example.org>", "S: 250 OK", "C: QUIT", "S: 221 bye"}) {
      upstream.push_back(step);
      client.push_back(step);
    }
    client.push_back("E:");
    RunSessions(0, {upstream}, {client});
    // The three searched texts are fragments of client answers from the exchanges above.
    std::string log = Log();
    // Neither answers nor passwords reach the log.
    EXPECT_EQ(log.find("d3Jvbmc="), std::string::npos);
    EXPECT_EQ(log.find("AGxvZ2lu"), std::string::npos);
    EXPECT_EQ(log.find("Yz1iaXdz"), std::string::npos);
    std::vector<std::string> accounts;
    // The list must hold just this case's user, or nothing in the NTLM case, where the case names
    // no user; a refused first try adds no name of its own.
    EXPECT_TRUE(ReadActiveAccounts(accounts));
    EXPECT_EQ(accounts, c.listed.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.listed});
  }
  DropActiveAccounts();
}

// The client's EHLO reply leaves out STARTTLS, CHUNKING, BINARYMIME, MAILCOMPRESS and XCLIENT.
// Because the upstream's last line, XCLIENT, is dropped, SMTPUTF8 becomes the final "250 " line.
TEST_F(TBridgeTranscriptTest, TheClientSeesOnlyTheExtensionsTheBridgeCarries) {
  const TScript ehlo = {"C: EHLO me", "S: 250-mail.example.org", "S: 250-PIPELINING", "S: 250-SIZE 10240000"};
  TScript upstream = Joined(Joined({"S: 220 ready"}, ehlo),
                            {"S: 250-STARTTLS", "S: 250-AUTH PLAIN LOGIN", "S: 250-AUTH=PLAIN LOGIN",
                             "S: 250-ENHANCEDSTATUSCODES", "S: 250-8BITMIME", "S: 250-CHUNKING", "S: 250-BINARYMIME",
                             "S: 250-MAILCOMPRESS", "S: 250-DSN", "S: 250-SMTPUTF8", "S: 250 XCLIENT NAME ADDR",
                             "C: QUIT", "S: 221 bye"});
  // What the bridge does not carry it refuses itself: the upstream never
  // hears STARTTLS or BDAT.
  TScript client = Joined(Joined({"S: 220 ready"}, ehlo),
                          {"S: 250-AUTH PLAIN LOGIN", "S: 250-AUTH=PLAIN LOGIN", "S: 250-ENHANCEDSTATUSCODES",
                           "S: 250-8BITMIME", "S: 250-DSN", "S: 250 SMTPUTF8", "C: STARTTLS",
                           "S: 502 Error: command not implemented [STARTTLS]", "C: BDAT 10 LAST",
                           "S: 502 Error: command not implemented [BDAT 10 LAST]", "C: QUIT", "S: 221 bye", "E:"});
  // A single session, so the peer's check also shows that STARTTLS and BDAT were answered by the
  // bridge and never sent upstream.
  RunSessions(0, {upstream}, {client});
}

// The minimums are in milliseconds: 10 minutes for an idle POP3 client, for example, and 2 minutes
// to start DATA. The POP3 idle default must also be what a default TProxyServerSetting carries.
TEST_F(TBridgeTranscriptTest, TheProtocolsTimeOutsAreTheDefaults) {
  TBridgeTimeouts t;
  struct TCase {
    const char* name;
    int value, minimum;
  } cases[] = {
      {"POP3 idle client and replies", t.Pop3Idle, 10 * 60000},
      {"SMTP greeting", t.SmtpGreeting, 5 * 60000},
      {"SMTP MAIL, RCPT and other replies", t.SmtpCommand, 5 * 60000},
      {"SMTP DATA initiation", t.SmtpDataStart, 2 * 60000},
      {"SMTP data block", t.SmtpDataBlock, 3 * 60000},
      {"SMTP reply after the end of the message", t.SmtpDataEnd, 10 * 60000},
      {"SMTP client's next command", t.SmtpClientIdle, 5 * 60000},
  };
  for (const TCase& c : cases) EXPECT_GE(c.value, c.minimum) << c.name;
  EXPECT_EQ(TProxyServerSetting().Timeouts.Pop3Idle, t.Pop3Idle);
}

TEST_F(TBridgeTranscriptTest, ASlowServerIsWaitedForAsLongAsTheStepAllows) {
  // Short time-outs stand for the protocols' minutes: each step's own wait
  // decides, not one wait for all.
  TBridgeTimeouts shortened;
  // Every step waits 500 ms except the reply after the message, which waits 20 s. A 2 s pause
  // after the dot is therefore still answered, while a 3 s pause before the RCPT reply ends the
  // session.
  shortened.SmtpGreeting = shortened.SmtpCommand = shortened.SmtpDataStart = shortened.SmtpDataBlock = 500;
  shortened.SmtpDataEnd = 20000;
  shortened.Pop3Idle = 500;
  // Both SMTP cases open with these steps; the second case reuses them for its upstream script.
  const TScript smtpStart = {"S: 220 ready", "C: MAIL FROM:<a@example.org>", "S: 250 OK", "C: RCPT TO:<b@example.org>"};
  struct TCase {
    std::string name;
    int kind;
    TScript upstream, client;
  } cases[] = {
      {"the reply after the message comes late but within its own wait", 0,
       Joined(smtpStart, {"S: 250 OK", "C: DATA", "S: 354 go on", "C: Subject: slow", "C: ", "C: body", "C: .",
                          "W: 2000", "S: 250 queued", "C: QUIT", "S: 221 bye"}),
       Joined({"S: 220 ready", "C: MAIL FROM:<a@example.org>", "S: 250 OK", "C: RCPT TO:<b@example.org>"},
              {"S: 250 OK", "C: DATA", "S: 354 go on", "C= Subject: slow\r\n\r\nbody\r\n.\r\n", "S: 250 queued",
               "C: QUIT", "S: 221 bye", "E:"})},
      {"a RCPT reply later than its wait ends the session", 0, Joined(smtpStart, {"W: 3000", "E:"}),
       {"S: 220 ready", "C: MAIL FROM:<a@example.org>", "S: 250 OK", "C: RCPT TO:<b@example.org>", "E:"}},
      {"a POP3 client idle past its wait is logged out without QUIT", 1,
       {"S: +OK ready", "C: ZKXRETR", "S: -ERR", "C: USER u", "S: +OK", "C: PASS p", "S: +OK", "E:"},
       {"S: +OK ready", "C: USER u", "S: +OK", "C: PASS p", "S: +OK", "E:"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    RunSessions(c.kind, {c.upstream}, {c.client}, &shortened);
  }
  // The POP3 idle time-out is logged with the step that was waiting and the user name, "u".
  EXPECT_NE(Log().find("while waiting for a command, login: u"), std::string::npos);
}

}  // namespace

namespace {

// The transcript peer itself: it must see every byte that differs.
TEST(TranscriptPeerTest, ReportsEveryDifferenceFromTheScript) {
  struct TCase {
    std::string name;
    // sent may break the script on purpose: a bare CR, a bare LF, extra lines, or nothing at all.
    std::string sent;  // what the client sends after reading the greeting, then it closes
    size_t mismatches;
  } cases[] = {
      {"as written", "NOOP\r\n", 0},
      {"another line", "NOOQ\r\n", 1},
      {"a bare CR inside", "NO\rOP\r\n", 1},
      {"a bare LF for CR LF", "NOOP\n", 1},
      {"more after the script", "NOOP\r\nQUIT\r\n", 1},
      {"nothing", "", 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh peer for each case plays one short conversation, so earlier cases cannot add to its
    // count.
    TTranscriptPeer peer({{"S: +OK ready", "C: NOOP", "S: +OK"}});
    TRawClient client;
    ASSERT_TRUE(client.Connect(peer.Port()));
    EXPECT_EQ(client.Line(), "+OK ready\r\n");
    // In the "nothing" case no bytes are sent, and the missing NOOP must still count as one
    // difference.
    if (!c.sent.empty()) client.Send(c.sent);
    // Only a matching NOOP earns the scripted "+OK"; in the other cases that reply is not read.
    if (c.mismatches == 0) {
      EXPECT_EQ(client.Line(), "+OK\r\n");
    }
    // Closing lets the peer see the end of the client's input, so missing or extra bytes are
    // reported before WaitDone returns.
    client.Close();
    ASSERT_TRUE(peer.WaitDone());
    EXPECT_EQ(peer.Mismatches().size(), c.mismatches) << Describe(peer.Mismatches());
  }
}

}  // namespace
