// The ESMTP bridge end to end: swaks and a raw client through the local
// ESMTP server against zentra-sim (with and without MAILCOMPRESS) and a
// scripted upstream that records the compressed transfer.
#include <sys/socket.h>
#include <zlib.h>

#include <filesystem>

#include <regex>

#include "SpeedupFixture.h"

namespace {

// The message as the mail client means it (CRLF lines) and as it goes on
// the wire (dot-stuffed, with the closing line).
std::string Stuff(const std::string& message) {
  std::string out;
  // lineStart begins true, so a dot as the very first character is doubled too. After that it is
  // true only right after an LF, so dots elsewhere in a line stay single. Example: ".a\r\n..b"
  // becomes "..a\r\n...b".
  bool lineStart = true;
  for (char c : message) {
    if (lineStart && c == '.') out += '.';
    out += c;
    lineStart = c == '\n';
  }
  // The closing ".\r\n" is appended straight after the last character. It forms its own line only
  // when the message ends with CRLF, as every TestMessage does.
  return out + ".\r\n";
}

std::string TestMessage(size_t bodyBytes) {
  // Dotted lines, a lone "." line and an empty line come early in the body, so dot-stuffing and
  // end-of-data detection are both exercised before the bulk.
  std::string m = "From: demo@zentra.example\r\nTo: friend@example.org\r\nSubject: speed-up\r\n\r\n"
                  ".a line with one dot\r\n..two dots\r\n.\r\n\r\nlast but one\r\n";
  std::string line(76, 'b');
  while (m.size() < bodyBytes) m += line + "\r\n";
  return m + "end\r\n";
}

TProgramResult Swaks(int port, const std::string& mechanism, const std::string& password,
                     const std::string& dataFile, const std::vector<std::string>& extra = {}) {
  // The data file written by the tests is already the wire form from Stuff, closing line included;
  // any extra options go after the fixed ones.
  std::vector<std::string> argv = {"swaks", "--server", "127.0.0.1", "--port", std::to_string(port), "--auth",
                                   mechanism, "--auth-user", "demo@zentra.example", "--auth-password", password,
                                   "--from", "demo@zentra.example", "--to", "friend@example.org", "-ndf",
                                   "--data", "@" + dataFile, "--timeout", "60"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  return RunProgram(argv, "", 120);
}

TEST_F(TSpeedupTest, SwaksMessagesArriveByteForByteWithEveryLoginMechanism) {
  struct TCase {
    std::string mechanism;
    size_t size;
    bool compress;
  } cases[] = {
      {"LOGIN", 2000, true},   {"PLAIN", 3 * 1024 * 1024, true}, {"CRAM-MD5", 2000, true},
      {"LOGIN", 2000, false},  {"PLAIN", 300000, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.mechanism + (c.compress ? " compressed" : " plain") + " " + std::to_string(c.size));
    // Each case gets a fresh simulator, an emptied simulator data directory and a fresh bridge, so
    // ReceivedMail below holds only this case's message.
    sim_.Stop();
    server_.reset();
    std::filesystem::remove_all(Path("sim"));
    // Only the uncompressed cases pass --no-mailcompress, and the log checks below expect DATAEX
    // upstream exactly when compress is set.
    ASSERT_TRUE(StartSim({}, c.compress ? std::vector<std::string>{} : std::vector<std::string>{"--no-mailcompress"}));
    int port = Serve(0, sim_.SmtpPort(), true);
    // Log checks below look only past this offset, so sessions from earlier cases cannot satisfy
    // them.
    size_t logStart = Log().size();
    std::string message = TestMessage(c.size);
    // The file holds the stuffed wire form while message stays unstuffed, because the stored copy
    // must equal what the client meant, not what it sent.
    WriteFileText(Path("message.eml"), Stuff(message));
    TProgramResult r = Swaks(port, c.mechanism, "demo", Path("message.eml"));
    ASSERT_EQ(r.exitCode, 0) << r.output << r.errors;
    ASSERT_TRUE(WaitSessionsRecorded());
    std::vector<std::string> mail = sim_.ReceivedMail();
    ASSERT_EQ(mail.size(), 1u);
    // EXPECT_TRUE with == keeps a failure report short instead of printing a message of up to 3
    // MiB.
    EXPECT_TRUE(ReadFileText(mail[0]) == message) << "stored message differs";
    std::string log = Log().substr(logStart);
    EXPECT_EQ(log.find("[To   Server]: DATAEX ") != std::string::npos, c.compress);
    EXPECT_EQ(log.find("[To   Server]: DATA\r\n") != std::string::npos, !c.compress);
    EXPECT_EQ(log.find("last but one"), std::string::npos);  // message lines are not logged
    TTrafficCounters totals = Totals(0);
    // Only the 3 MiB compressed case is held to a ratio: its repeated filler lines must shrink to
    // under a tenth upstream. The 300000-byte case goes uncompressed and is skipped.
    if (c.compress && c.size > 100000) {
      EXPECT_LT(totals.ToServer * 10, totals.FromClient);
    }
  }
}

TEST_F(TSpeedupTest, RawEsmtpSessionRefusesUnknownVerbsAndCountsExactly) {
  ASSERT_TRUE(StartSim({}));
  int port = Serve(0, sim_.SmtpPort(), true);
  TRawClient c;
  ASSERT_TRUE(c.Connect(port));
  EXPECT_EQ(c.Line().substr(0, 4), "220 ");
  c.SendLine("EHLO me");
  std::string ehlo;
  // Collects the multi-line EHLO reply. A space after the three-digit code marks its last line,
  // and an empty read ends the loop if the connection closes first.
  for (std::string line = c.Line(); !line.empty(); line = c.Line()) {
    ehlo += line;
    if (line[3] == ' ') break;
  }
  // The private compression word is the bridge's business, not the client's.
  EXPECT_EQ(ehlo, "250-zentra-sim\r\n250-AUTH LOGIN PLAIN CRAM-MD5\r\n250 8BITMIME\r\n");
  c.SendLine("VRFY someone");
  // A refused command is echoed back inside brackets after the error text.
  EXPECT_EQ(c.Line(), "502 Error: command not implemented [VRFY someone]\r\n");
  c.SendLine("STARTTLS");
  EXPECT_EQ(c.Line(), "502 Error: command not implemented [STARTTLS]\r\n");
  c.SendLine("AUTH PLAIN AGRlbW9AemVudHJhLmV4YW1wbGUAZGVtbw==");  // demo@zentra.example / demo
  EXPECT_EQ(c.Line().substr(0, 4), "235 ");
  c.SendLine("MAIL FROM:<demo@zentra.example>");
  EXPECT_EQ(c.Line().substr(0, 4), "250 ");
  c.SendLine("RCPT TO:<friend@example.org>");
  EXPECT_EQ(c.Line().substr(0, 4), "250 ");
  c.SendLine("DATA");
  EXPECT_EQ(c.Line().substr(0, 4), "354 ");
  // The body carries a stuffed "..dot" and a line ending in a bare LF; the stored copy below shows
  // them as ".dot" and a CRLF line.
  c.Send("Subject: raw\r\n\r\n..dot\r\nbare line end\n.\r\n");
  EXPECT_EQ(c.Line().substr(0, 4), "250 ");
  c.SendLine("QUIT");
  EXPECT_EQ(c.Line().substr(0, 4), "221 ");
  // Nothing follows the 221 reply before the bridge closes the connection.
  EXPECT_EQ(c.Rest(), "");
  ASSERT_TRUE(WaitSessionsRecorded());
  TTrafficCounters totals = Totals(0);
  // The counters must match byte for byte what the raw client sent and received, greeting and
  // refused commands included.
  EXPECT_EQ(totals.FromClient, c.Sent());
  EXPECT_EQ(totals.ToClient, c.Received());
  std::vector<std::string> mail = sim_.ReceivedMail();
  ASSERT_EQ(mail.size(), 1u);
  EXPECT_EQ(ReadFileText(mail[0]), "Subject: raw\r\n\r\n.dot\r\nbare line end\r\n");
}

TEST_F(TSpeedupTest, AFailedOrCancelledLoginLeavesTheSessionOpenForAnotherMechanism) {
  ASSERT_TRUE(StartSim({}));
  int port = Serve(0, sim_.SmtpPort(), true);
  TRawClient c;
  ASSERT_TRUE(c.Connect(port));
  c.Line();
  c.SendLine("AUTH LOGIN");
  EXPECT_EQ(c.Line(), "334 VXNlcm5hbWU6\r\n");
  c.SendLine("ZGVtb0B6ZW50cmEuZXhhbXBsZQ==");
  EXPECT_EQ(c.Line(), "334 UGFzc3dvcmQ6\r\n");
  c.SendLine("d3Jvbmc=");  // "wrong"
  EXPECT_EQ(c.Line().substr(0, 4), "535 ");
  c.SendLine("AUTH CRAM-MD5");
  EXPECT_EQ(c.Line().substr(0, 4), "334 ");
  c.SendLine("*");
  // The "*" cancels the CRAM-MD5 exchange; the session must still accept the PLAIN log-in that
  // follows.
  EXPECT_EQ(c.Line().substr(0, 4), "501 ");
  c.SendLine("AUTH PLAIN AGRlbW9AemVudHJhLmV4YW1wbGUAZGVtbw==");  // demo@zentra.example / demo
  EXPECT_EQ(c.Line().substr(0, 4), "235 ");
  c.SendLine("QUIT");
  EXPECT_EQ(c.Line().substr(0, 4), "221 ");
  EXPECT_EQ(c.Rest(), "");
  ASSERT_TRUE(WaitSessionsRecorded());
  EXPECT_NE(Log().find("Finish"), std::string::npos);
  EXPECT_EQ(Log().find("d3Jvbmc="), std::string::npos);  // credentials stay out of the log
  EXPECT_EQ(Log().find("AGRlbW9A"), std::string::npos);
}

TEST_F(TSpeedupTest, CompressedTransferIsTheZlibStreamOfUnstuffedLinesThenTheId) {
  std::string recorded;
  std::string dataexLine;
  // The peer writes recorded and dataexLine through references, and the test reads them only after
  // WaitSessionsRecorded.
  TScriptedPeer upstream([&](int fd) {
    std::string line;
    WriteFd(fd, "220 scripted\r\n");
    while (ReadFdLine(fd, line)) {
      if (line.rfind("EHLO", 0) == 0) {
        // Offers MAILCOMPRESS plus an unknown "OK" line; the client must see neither.
        WriteFd(fd, "250-scripted\r\n250-MAILCOMPRESS\r\n250 OK\r\n");
      } else if (line.rfind("DATAEX ", 0) == 0) {
        dataexLine = line;
        WriteFd(fd, "354 go\r\n");
        // The id is the word after "DATAEX ". For "DATAEX 17 1\r\n" it is "17".
        std::string id = line.substr(7, line.find(' ', 7) - 7);
        // Read until the id closes the transfer.
        char c;
        // Reads byte by byte until the received bytes end with the id, which follows the
        // compressed stream. A failed or closed recv ends the peer.
        while (recorded.size() < id.size() || recorded.compare(recorded.size() - id.size(), id.size(), id) != 0) {
          if (::recv(fd, &c, 1, 0) != 1) return;
          recorded += c;
        }
        WriteFd(fd, "250 stored\r\n");
      } else if (line.rfind("QUIT", 0) == 0) {
        WriteFd(fd, "221 bye\r\n");
        return;
      } else {
        WriteFd(fd, "250 OK\r\n");
      }
    }
  });
  int port = Serve(0, upstream.Port(), false);
  TRawClient c;
  ASSERT_TRUE(c.Connect(port));
  c.Line();
  c.SendLine("EHLO me");
  // Neither MAILCOMPRESS nor the unknown "OK" reaches the client.
  EXPECT_EQ(c.Line(), "250 scripted\r\n");
  // The client sends plain DATA. The bridge sends DATAEX upstream and passes the 354 reply through
  // unchanged.
  c.SendLine("DATA");
  EXPECT_EQ(c.Line(), "354 go\r\n");
  c.Send("Subject: x\r\n\r\n..dot\r\n...two\r\n.\r\n");
  EXPECT_EQ(c.Line(), "250 stored\r\n");
  c.SendLine("QUIT");
  EXPECT_EQ(c.Line(), "221 bye\r\n");
  ASSERT_TRUE(WaitSessionsRecorded());

  std::smatch m;
  ASSERT_TRUE(std::regex_match(dataexLine, m, std::regex("DATAEX ([0-9]+) 1\r\n"))) << dataexLine;
  std::string id = m[1].str();
  ASSERT_GT(recorded.size(), id.size());
  EXPECT_EQ(recorded.substr(recorded.size() - id.size()), id);
  std::string stream = recorded.substr(0, recorded.size() - id.size());
  // A 4096-byte buffer is ample for this short message; uncompress writes the real length into
  // size.
  std::string plain(4096, '\0');
  uLongf size = plain.size();
  ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(plain.data()), &size, reinterpret_cast<const Bytef*>(stream.data()),
                       stream.size()),
            Z_OK);
  plain.resize(size);
  // Upstream got the unstuffed lines ".dot" and "..two", with the closing "." line inside the
  // compressed stream.
  EXPECT_EQ(plain, "Subject: x\r\n\r\n.dot\r\n..two\r\n.\r\n");
  TTrafficCounters totals = Totals(0);
  // Only EHLO, the DATAEX line, the compressed bytes with the id, and QUIT went upstream; the
  // bridge added no command of its own.
  EXPECT_EQ(totals.ToServer, static_cast<int64_t>(std::string("EHLO me\r\n").size() + dataexLine.size() +
                                                  recorded.size() + std::string("QUIT\r\n").size()));
}

}  // namespace
