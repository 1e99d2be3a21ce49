/*
 * Tests for the add-in pipe server on its Unix socket: the framed answers to each request type,
 * the records handed to the mail service, and robustness against silent, slow, cut or concurrent
 * clients. They also cover the socket's mode, a second server, Stop, and refusing clients of
 * another user. Each test starts a server over a recording mail service and an account list
 * holding one account with a password and one known without. Answers are frames whose 16-bit
 * little-endian type is the request type negated, followed by a 32-bit length and the payload. For
 * example, a check of a known account gives FD FF, then 01 00 00 00, then 01.
 */
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "OutlookAddinPipeClient.h"
#include "OutlookAddinPipeServer.h"
#include "PipeTestSupport.h"
#include "support/TestSupport.h"

using namespace pipetest;
using namespace std::chrono_literals;

namespace {

const std::string kAlice = "alice@zentra.example";
const std::string kNoPassword = "nopass@zentra.example";

class PipeServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    accounts_.AddAccountPassword(kAlice, "secret");
    // This account is known to the list but has no password. A check on it answers 0, just like an
    // unknown address.
    accounts_.MarkServiceAccount(kNoPassword, 1);
    server_ = std::make_unique<TOutlookAddinPipeServer>(service_, accounts_);
    ASSERT_TRUE(server_->Start());
    ASSERT_TRUE(WaitFor([] { return IsPipeServerReady(0); }));
  }
  void TearDown() override { server_->Stop(); }

  std::string Path() const { return server_->SocketPath(); }
  // A connection as soon as the server listens again after its last client.
  int ConnectReady() {
    int fd = -1;
    WaitFor([&] { return (fd = ConnectTo(Path())) >= 0; });
    return fd;
  }
  // A check that must still be answered: the server is not wedged.
  void ExpectServerAnswers() {
    // Alice has a password, so the check must answer type -3 with the single byte 1.
    EXPECT_EQ(Exchange(Path(), Frame(3, Str(kAlice))), Frame(-3, "\x01"));
  }

  TTestDir dir_;
  TLogCapture log_{dir_.Path() + "pipe.log"};
  TAccountList accounts_;
  TRefPtr<TRecordingMailService> service_ = MakeRef<TRecordingMailService>();
  std::unique_ptr<TOutlookAddinPipeServer> server_;
};

TEST_F(PipeServerTest, AnswersEveryRequestTypeAsTheProtocolSays) {
  const std::string recall0 = Str(kAlice) + Int32(0) + Str("Hi") + Int32(1700000000) + Str("");
  const std::string report = Str(kAlice) + Int32(5) + Int32(1700000001) + Str("mid-1");
  struct TCase {
    const char* name;
    std::string frame;
    std::string answer;  // empty: the connection is closed without an answer
    size_t queued;       // requests handed to the mail service
    const char* logged;
  };
  // A check with trailing bytes gets no answer, while a report with trailing bytes is queued yet
  // still unanswered. A negative recipient count is queued as no recipients. A line break in a
  // recipient is logged as '?', so it cannot start a forged log line. A cut recipient or an
  // oversized count queues nothing, even after earlier fields were logged. Types outside 1 to 3
  // are echoed with the type negated. 8192 bytes is the largest payload echoed; a declared 8193 is
  // refused.
  const TCase cases[] = {
      {"check known account", Frame(3, Str(kAlice)), std::string("\xFD\xFF\x01\x00\x00\x00\x01", 7), 0,
       "mail addr: alice@zentra.example"},
      {"check unknown account", Frame(3, Str("who@zentra.example")), Frame(-3, std::string(1, '\0')), 0,
       "No Password.."},
      {"check account without password", Frame(3, Str(kNoPassword)), Frame(-3, std::string(1, '\0')), 0,
       "No Password.."},
      {"check with trailing bytes", Frame(3, Str(kAlice) + "x"), "", 0, nullptr},
      {"check without payload", Frame(3, ""), "", 0, nullptr},
      {"recall, no recipients, empty id", Frame(1, recall0), std::string("\xFF\xFF\0\0\0\0", 6), 1,
       "reacall packet finish!!"},
      {"recall with a negative count", Frame(1, Str(kAlice) + Int32(-4) + Str("S") + Int32(1) + Str("id")),
       Frame(-1, ""), 1, "messageId: id"},
      {"recall with a line break in a recipient",
       Frame(1, Str(kAlice) + Int32(1) + Str("x\n2026-01-01 [ERROR] forged") + Str("") + Int32(0) + Str("")),
       Frame(-1, ""), 1, "recipient: x?2026-01-01 [ERROR] forged"},
      {"recall cut inside a recipient", Frame(1, Str(kAlice) + Int32(2) + Str("r1@x.example") + "r2@x.exa"), "", 0,
       "recipient: r1@x.example"},
      {"recall count larger than the payload", Frame(1, Str(kAlice) + Int32(0x7FFFFFFF) + Str("a")), "", 0,
       nullptr},
      {"report", Frame(2, report), std::string("\xFE\xFF\0\0\0\0", 6), 1, "x-zk-mid: mid-1"},
      {"report with trailing bytes", Frame(2, report + "zz"), "", 1, "report packet finish!!"},
      {"report cut in the time", Frame(2, Str(kAlice) + Int32(5) + "\1\2"), "", 0, "report type: 5"},
      {"unknown type 7 is echoed", Frame(7, "12345"), std::string("\xF9\xFF\x05\0\0\0" "12345", 11), 0, nullptr},
      {"type 0 is echoed", Frame(0, "ab"), Frame(0, "ab"), 0, nullptr},
      {"negative type is echoed", Frame(-5, "z"), Frame(5, "z"), 0, nullptr},
      {"largest payload is echoed", Frame(9, std::string(8192, 'q')), Frame(-9, std::string(8192, 'q')), 0,
       nullptr},
      {"declared length 8193", FrameWithLength(3, 8193, Str(kAlice)), "", 0, "size is too big"},
  };
  // Tracks the running count so that each case checks only the requests it added itself.
  size_t queuedBefore = 0;
  for (const TCase& c : cases) {
    EXPECT_EQ(Exchange(Path(), c.frame), c.answer) << c.name;
    EXPECT_EQ(service_->Count() - queuedBefore, c.queued) << c.name;
    queuedBefore = service_->Count();
    if (c.logged) {
      EXPECT_TRUE(log_.Contains(c.logged)) << c.name;
    }
  }
}

TEST_F(PipeServerTest, HandsCompleteRecordsWithThePasswordToTheMailService) {
  std::string subject = "Quarterly \xE2\x82\xAC figures <draft>";
  // Send time -1 in a 32-bit field is logged unsigned as 4294967295, but it is handed on as -1.
  Exchange(Path(), Frame(1, Str(kAlice) + Int32(2) + Str("bob@x.example") + Str("carol@y.example") + Str(subject) +
                                Int32(-1) + Str("<id@host>")));
  Exchange(Path(), Frame(1, Str("stranger@zentra.example") + Int32(0) + Str("") + Int32(7) + Str("")));
  Exchange(Path(), Frame(2, Str(kAlice) + Int32(5) + Int32(1700000000) + Str("ZK-42")));
  auto requests = service_->Requests();
  ASSERT_EQ(requests.size(), 3u);

  ASSERT_TRUE(requests[0].recall);
  EXPECT_EQ(requests[0].account, kAlice);
  EXPECT_EQ(requests[0].password, "secret");
  ASSERT_EQ(requests[0].recalls->Count(), 1);
  TMailRecallInfo* recall = requests[0].recalls->Get(0);
  EXPECT_EQ(recall->GetRecipients(), (std::vector<std::string>{"bob@x.example", "carol@y.example"}));
  EXPECT_EQ(recall->GetSubject(), subject);
  EXPECT_EQ(recall->GetSendTime(), -1);
  EXPECT_EQ(recall->GetMessageId(), "<id@host>");
  EXPECT_TRUE(log_.Contains("date: 4294967295"));  // the time is logged unsigned

  // Unknown account: the request still goes on, with the empty password.
  EXPECT_EQ(requests[1].password, "");
  // An empty message id from the client is handed on as "outlook".
  EXPECT_EQ(requests[1].recalls->Get(0)->GetMessageId(), "outlook");
  EXPECT_TRUE(requests[1].recalls->Get(0)->GetRecipients().empty());

  ASSERT_FALSE(requests[2].recall);
  TMailReportInfo* report = requests[2].reports->Get(0);
  EXPECT_EQ(report->GetReportType(), 5);
  EXPECT_EQ(report->GetReceiveTime(), 1700000000);
  EXPECT_EQ(report->GetMailId(), "ZK-42");
  EXPECT_EQ(requests[2].password, "secret");
}

TEST_F(PipeServerTest, ARequestTheServiceCannotQueueGetsNoAnswer) {
  // A service that refuses to queue makes the server close without answering, and the client call
  // then returns false.
  service_->refuse = true;
  EXPECT_EQ(Exchange(Path(), Frame(2, Str(kAlice) + Int32(5) + Int32(1) + Str("m"))), "");
  EXPECT_FALSE(SendRecallRequest(kAlice, {"r@x.example"}, "s", 1, ""));
}

TEST_F(PipeServerTest, BadClientsNeverWedgeTheServer) {
  // Connects and leaves at once.
  int fd = ConnectReady();
  ASSERT_GE(fd, 0);
  ::close(fd);
  // A client arriving before the server took this one would find it busy.
  ASSERT_TRUE(WaitFor([&] { return server_->ClientsServed() == 1; }));
  ExpectServerAnswers();
  // "readSize = 0" is what the server logs for a client that closed without sending anything.
  EXPECT_TRUE(WaitFor([&] { return log_.Contains("readSize = 0"); }));

  // Connects and says nothing: dropped after one read time-out.
  fd = ConnectReady();
  ASSERT_GE(fd, 0);
  // The server closes the silent client after one read time-out, so the client reads end-of-file
  // and no bytes.
  EXPECT_EQ(ReadUntilClosed(fd), "");
  ::close(fd);
  ExpectServerAnswers();

  // Sends a byte now and then: each pause longer than a read is allowed ends it.
  fd = ConnectReady();
  ASSERT_GE(fd, 0);
  SendBytes(fd, std::string(1, '\3'));
  // The pause exceeds kPipeReadTimeoutMs by 300 ms, so the server gives up after the first byte
  // and the late second byte gets no answer.
  std::this_thread::sleep_for(std::chrono::milliseconds(kPipeReadTimeoutMs + 300));
  SendBytes(fd, std::string(1, '\0'));
  EXPECT_EQ(ReadUntilClosed(fd), "");
  ::close(fd);
  ExpectServerAnswers();
  EXPECT_TRUE(log_.Contains("ReadFile: no data within"));
}

TEST_F(PipeServerTest, RequestsCutAnywhereGetNoAnswerAndRequestsSplitAnywhereDo) {
  const std::string frame = Frame(1, Str(kAlice) + Int32(1) + Str("bob@x.example") + Str("S") + Int32(9) + Str("id"));
  // Every prefix of a valid frame, followed by shutting down the write side, must get no answer
  // and queue nothing.
  for (size_t cut = 0; cut < frame.size(); ++cut) {
    int fd = ConnectReady();
    ASSERT_GE(fd, 0) << cut;
    SendBytes(fd, frame.substr(0, cut));
    ::shutdown(fd, SHUT_WR);
    EXPECT_EQ(ReadUntilClosed(fd), "") << "cut at " << cut;
    ::close(fd);
  }
  EXPECT_EQ(service_->Count(), 0u);
  // The same request arriving one byte at a time is read whole.
  int fd = ConnectReady();
  ASSERT_GE(fd, 0);
  for (char byte : frame) {
    SendBytes(fd, std::string(1, byte));
    std::this_thread::sleep_for(1ms);
  }
  // Sent with 1 ms between bytes, the same frame is still reassembled and answered with an empty
  // -1 frame.
  EXPECT_EQ(ReadUntilClosed(fd), Frame(-1, ""));
  ::close(fd);
  EXPECT_EQ(service_->Count(), 1u);
}

TEST_F(PipeServerTest, ServesOneClientAtATime) {
  int first = ConnectTo(Path());
  ASSERT_GE(first, 0);
  // The first client trickles its request, a byte well within each read's
  // time-out, so the server stays busy with it for about a second.
  const std::string frame = Frame(3, Str(kAlice));
  std::thread trickle([&] {
    for (char byte : frame) {
      SendBytes(first, std::string(1, byte));
      std::this_thread::sleep_for(40ms);
    }
  });
  // Meanwhile nobody else gets in, and the readiness check says so.
  EXPECT_TRUE(WaitFor([] { return !IsPipeServerReady(0); }));
  // While busy, the server refuses new connections with ECONNREFUSED rather than queuing them.
  // IsAccountValid then returns false and its error says "busy".
  EXPECT_LT(ConnectTo(Path()), 0);
  EXPECT_EQ(errno, ECONNREFUSED);
  EXPECT_FALSE(IsAccountValid(kAlice));
  EXPECT_NE(GetPipeClientLastError().find("busy"), std::string::npos) << GetPipeClientLastError();
  trickle.join();
  EXPECT_EQ(ReadUntilClosed(first), Frame(-3, "\x01"));
  ::close(first);
  // After the trickling client is done, the server is ready again within the given 1000.
  EXPECT_TRUE(IsPipeServerReady(1000));
  EXPECT_TRUE(IsAccountValid(kAlice));
}

TEST_F(PipeServerTest, ClientCallsReportWhatTheServerAnswered) {
  EXPECT_TRUE(IsAccountValid(kAlice));
  EXPECT_FALSE(IsAccountValid("who@zentra.example"));
  // An "invalid" answer is a successful exchange, so no error text is left behind.
  EXPECT_EQ(GetPipeClientLastError(), "");  // answered: invalid, not a failure
  EXPECT_TRUE(SendRecallRequest(kAlice, {"bob@x.example", ""}, "S", 5, ""));
  EXPECT_TRUE(SendReportRequest(kAlice, 5, 6, "mid"));
  ASSERT_EQ(service_->Count(), 2u);
  EXPECT_EQ(service_->Requests()[0].recalls->Get(0)->GetRecipients(),
            (std::vector<std::string>{"bob@x.example", ""}));

  uint8_t buffer[kPipeMaxPayload] = {'a', 'b', 'c', 'd', 'e'};
  uint32_t answerLength = 0;
  // Type 7 is not a request the server knows, so the payload comes back unchanged in the same
  // buffer.
  EXPECT_TRUE(PipeTransact(7, buffer, 5, answerLength));
  EXPECT_EQ(answerLength, 5u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 5), "abcde");

  int served = server_->ClientsServed();
  // Types 0 and -1 are refused by the client without connecting, as the unchanged ClientsServed
  // count below shows.
  EXPECT_FALSE(PipeTransact(0, buffer, 1, answerLength));
  EXPECT_FALSE(PipeTransact(-1, buffer, 1, answerLength));
  // A recall that does not fit in 8192 bytes fails before anything is sent.
  std::vector<std::string> many(400, std::string(30, 'r'));
  EXPECT_FALSE(SendRecallRequest(kAlice, many, "S", 1, ""));
  EXPECT_EQ(server_->ClientsServed(), served);
  EXPECT_EQ(service_->Count(), 2u);
}

TEST_F(PipeServerTest, SocketIsPrivateAndASecondServerCannotTakeIt) {
  struct stat st {};
  ASSERT_EQ(::lstat(Path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  TOutlookAddinPipeServer second(service_, accounts_);
  // Start still returns true for the second server. Its socket setup then fails and it stops
  // serving, logging the error code from that step.
  ASSERT_TRUE(second.Start());
  EXPECT_TRUE(WaitFor([&] { return !second.IsServing(); }));
  EXPECT_TRUE(log_.Contains("CreateNamedPipe  GetLastError: 98"));
  second.Stop();
  ExpectServerAnswers();  // the first one is untouched
}

TEST_F(PipeServerTest, StopEndsAWaitingServerAndClientsThenFailClearly) {
  // Stop runs on another thread while the server waits for a client. It must return within 5 s,
  // remove the socket file and leave client calls failing with "not running".
  auto stopped = std::async(std::launch::async, [&] { return server_->Stop(); });
  ASSERT_EQ(stopped.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(stopped.get());
  EXPECT_FALSE(server_->IsServing());
  EXPECT_FALSE(FileExists(Path()));
  EXPECT_FALSE(IsPipeServerReady());
  EXPECT_FALSE(IsAccountValid(kAlice));
  EXPECT_NE(GetPipeClientLastError().find("not running"), std::string::npos) << GetPipeClientLastError();
  EXPECT_FALSE(SendReportRequest(kAlice, 5, 1, "m"));
  EXPECT_TRUE(server_->Stop());  // again: nothing to do
}

TEST_F(PipeServerTest, ClientsOfAnotherUserAreRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
  // Let the other user reach the socket at all; the server must still refuse it.
  ASSERT_EQ(::chmod(dir_.Path().c_str(), 0711), 0);
  ASSERT_EQ(::chmod((dir_.Path() + "run").c_str(), 0711), 0);
  ASSERT_EQ(::chmod(Path().c_str(), 0666), 0);
  std::string frame = Frame(3, Str(kAlice));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, Path().c_str(), sizeof address.sun_path - 1);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only system calls here: the parent has other threads.
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) ::_exit(2);
    (void)!::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    // A 5 s receive time-out keeps the child from hanging. A timed-out or closed recv counts as
    // refused (exit 0), and only received bytes give exit 1.
    timeval fiveSeconds{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &fiveSeconds, sizeof fiveSeconds);
    char answer[16];
    ::_exit(::recv(fd, answer, sizeof answer, 0) <= 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: answered, 2: could not connect, 3: could not change user";
  // The server logs the refused peer's uid, 65534, and must then still answer its own user.
  EXPECT_TRUE(log_.Contains("client of another user refused: uid 65534"));
  ExpectServerAnswers();
}

}  // namespace
