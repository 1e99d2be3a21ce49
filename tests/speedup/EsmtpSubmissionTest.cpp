// The ESMTP bridge in front of a real submission server (dovecot's), which
// offers STARTTLS, CHUNKING and BURL and log-ins of several rounds: swaks
// and curl send through the bridge with each mechanism, see only the
// extensions the bridge carries, and may try again after a refused log-in.
#include <mutex>

#include "SpeedupFixture.h"
#include "SubmissionPeer.h"

namespace {

// The server the submission server relays to: takes any message and keeps
// what it got.
class TRelaySink {
 public:
  TRelaySink()
      : peer_([this](int fd) { Serve(fd); }) {}
  int Port() const { return peer_.Port(); }
  // Returns a copy taken under the lock, because Serve may append while a test reads.
  std::vector<std::string> Messages() {
    std::lock_guard<std::mutex> lock(lock_);
    return messages_;
  }

 private:
  void Serve(int fd) {
    std::string line;
    WriteFd(fd, "220 sink ready\r\n");
    while (ReadFdLine(fd, line)) {
      // The first four characters pick the reply, and any command not listed gets a plain 250.
      std::string verb = line.substr(0, 4);
      if (verb == "EHLO") {
        WriteFd(fd, "250-sink\r\n250 8BITMIME\r\n");
      } else if (verb == "DATA") {
        WriteFd(fd, "354 go on\r\n");
        std::string message;
        while (ReadFdLine(fd, line) && line != ".\r\n") message += line;
        {
          std::lock_guard<std::mutex> lock(lock_);
          messages_.push_back(message);
        }
        WriteFd(fd, "250 stored\r\n");
      } else if (verb == "QUIT") {
        WriteFd(fd, "221 bye\r\n");
        return;
      } else {
        WriteFd(fd, "250 OK\r\n");
      }
    }
  }

  std::mutex lock_;
  std::vector<std::string> messages_;
  TScriptedPeer peer_;
};

// The EHLO reply lines swaks printed.
bool SwaksSawExtension(const std::string& output, const std::string& extension) {
  // swaks prefixes server lines with "<-  ". The extension may sit on a continuation line ("250-")
  // or on the last line ("250 ").
  return output.find("<-  250-" + extension) != std::string::npos ||
         output.find("<-  250 " + extension) != std::string::npos;
}

TEST_F(TSpeedupTest, ARealSubmissionServerThroughTheBridgeWithEveryMechanism) {
  TRelaySink sink;
  TSubmissionPeer submission;
  ASSERT_TRUE(submission.Start(Path("submission"), "secret", sink.Port()));
  int port = Serve(0, submission.Port(), false);

  // What the server offers directly, and what the bridge shows of it.
  TProgramResult direct = RunProgram({"swaks", "--server", "127.0.0.1", "--port", std::to_string(submission.Port()),
                                      "--quit-after", "EHLO", "--timeout", "30"});
  TProgramResult bridged = RunProgram({"swaks", "--server", "127.0.0.1", "--port", std::to_string(port),
                                       "--quit-after", "EHLO", "--timeout", "30"});
  // Each of these is offered by the server directly but must be absent from the bridge's EHLO
  // reply.
  for (const char* extension : {"STARTTLS", "CHUNKING", "BURL"}) {
    EXPECT_TRUE(SwaksSawExtension(direct.output, extension)) << extension << "\n" << direct.output;
    EXPECT_FALSE(SwaksSawExtension(bridged.output, extension)) << extension << "\n" << bridged.output;
  }
  // The AUTH line itself reaches the client, with all four mechanisms in the server's order.
  EXPECT_TRUE(SwaksSawExtension(bridged.output, "AUTH PLAIN LOGIN CRAM-MD5 DIGEST-MD5")) << bridged.output;

  struct TCase {
    std::string client, mechanism;
  } cases[] = {{"swaks", "DIGEST-MD5"}, {"swaks", "CRAM-MD5"}, {"swaks", "LOGIN"}, {"curl", "PLAIN"},
               {"curl", "CRAM-MD5"}};
  WriteFileText(Path("body.eml"), "Subject: through the bridge\r\n\r\nhello\r\n");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.client + " " + c.mechanism);
    // Counted before each run, so every case must add exactly one relayed message.
    size_t before = sink.Messages().size();
    TProgramResult r;
    if (c.client == "swaks") {
      r = RunProgram({"swaks", "--server", "127.0.0.1", "--port", std::to_string(port), "--auth", c.mechanism,
                      "--auth-user", "alice", "--auth-password", "secret", "--from", "alice@example.org", "--to",
                      "bob@example.org", "--header", "Subject: " + c.mechanism, "--timeout", "30"});
    } else {
      // curl picks the mechanism through --login-options and uploads body.eml as the message with
      // -T.
      r = RunProgram({"curl", "-sS", "--max-time", "30", "--login-options", "AUTH=" + c.mechanism, "-u",
                      "alice:secret", "--mail-from", "alice@example.org", "--mail-rcpt", "bob@example.org", "-T",
                      Path("body.eml"), "smtp://127.0.0.1:" + std::to_string(port)});
    }
    EXPECT_EQ(r.exitCode, 0) << r.output << r.errors;
    ASSERT_TRUE(WaitSessionsRecorded());
    std::vector<std::string> messages = sink.Messages();
    ASSERT_EQ(messages.size(), before + 1);
    // swaks sends a Subject header naming the mechanism, while curl's message carries the fixed
    // subject of body.eml.
    std::string subject = c.client == "swaks" ? "Subject: " + c.mechanism : "Subject: through the bridge";
    EXPECT_NE(messages.back().find(subject), std::string::npos) << messages.back();
  }
}

TEST_F(TSpeedupTest, ARefusedLoginAtARealServerMayBeFollowedByAnother) {
  TRelaySink sink;
  TSubmissionPeer submission;
  ASSERT_TRUE(submission.Start(Path("submission"), "secret", sink.Port()));
  // The bridge sits between the raw client and the submission server, which relays to the sink.
  int port = Serve(0, submission.Port(), false);
  TRawClient c;
  ASSERT_TRUE(c.Connect(port));
  EXPECT_EQ(c.Line().substr(0, 4), "220 ");
  struct TStep {
    std::string send, replyStart;
  } steps[] = {
      {"AUTH PLAIN AGFsaWNlAHdyb25n", "535 "},  // alice / wrong
      {"AUTH DIGEST-MD5", "334 "},
      {"*", "501 "},                            // cancelled by the client
      {"AUTH PLAIN AGCosOOtRXHhM2JgsP==", "235 "},  // alice / secret
      {"MAIL FROM:<alice@example.org>", "250 "},
      {"RCPT TO:<bob@example.org>", "250 "},
      {"DATA", "354 "},
      {"Subject: again\r\n\r\nbody\r\n.", "250 "},
      {"QUIT", "221 "},
  };
  // SendLine ends each step with a line end, so the final "." of the message step becomes the lone
  // line that closes the data.
  for (const TStep& s : steps) {
    ASSERT_TRUE(c.SendLine(s.send));
    // Only the reply code and the character after it are compared.
    EXPECT_EQ(c.Line().substr(0, 4), s.replyStart) << s.send;
  }
  EXPECT_EQ(c.Rest(), "");
  ASSERT_TRUE(WaitSessionsRecorded());
  // Only the log-in that followed the refusal and the cancellation delivered a message.
  ASSERT_EQ(sink.Messages().size(), 1u);
  EXPECT_NE(sink.Messages()[0].find("Subject: again"), std::string::npos);
  EXPECT_EQ(Log().find("AGCosOOtRXHhM2JgsP=="), std::string::npos);  // credentials stay out of the log
}

}  // namespace
