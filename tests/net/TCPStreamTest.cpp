/*
 * Exercises the buffered line stream from CreateTCPStream over a socket handler, while the test
 * writes from the other end of a loopback pair. ReadLine splits at line feeds, drops a carriage
 * return just before one, waits for more bytes and fails past kMaxStreamLineLength. Read takes
 * read-ahead and Unread bytes before the socket. Replacing the socket or dropping the stream hands
 * read-ahead back to the handler, while Reset discards it.
 */
#include "TCPStream.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "HTTPTestPeers.h"

namespace {

// A stream over a real socket handler on one end of a loopback connection;
// the test plays the peer on the other end.
class TCPStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int clientFd = -1;
    ASSERT_TRUE(MakeLoopbackPair(clientFd, peerFd_));
    socket_ = CreateSocketHandler(clientFd);
    // Five seconds bounds every blocking read, so a broken test fails instead of hanging.
    socket_->SetTimeout(5000);
    stream_ = CreateTCPStream(socket_);
  }
  void TearDown() override {
    // The stream is released before the handler it wraps, because releasing it pushes read-ahead
    // back into that handler.
    stream_.reset();
    socket_.reset();
    if (peerFd_ >= 0) close(peerFd_);
  }
  void ClosePeer() {
    close(peerFd_);
    // Closing gives the reader end-of-stream, and -1 keeps TearDown from closing the descriptor
    // again.
    peerFd_ = -1;
  }

  int peerFd_ = -1;
  TRefPtr<ISocketHandler> socket_;
  TRefPtr<ITCPStream> stream_;
};

TEST_F(TCPStreamTest, ReadLineSplitsAtLineFeedsAndDropsTheCarriageReturn) {
  ASSERT_TRUE(WriteAll(peerFd_, "first\r\nsecond\nthird\rstill third\r\n\r\n" + std::string(5000, 'L') + "\nend"));
  ClosePeer();
  std::vector<std::string> lines;
  std::string line;
  while (stream_->ReadLine(line)) lines.push_back(line);
  // A lone \r inside a line is kept, "\r\n\r\n" yields an empty line, and the 5000-byte line comes
  // back whole.
  EXPECT_EQ(lines, (std::vector<std::string>{"first", "second", "third\rstill third", "", std::string(5000, 'L')}));
  // The unfinished last line is not returned as a line, and stays readable.
  char rest[16] = {};
  EXPECT_EQ(stream_->Read(rest, sizeof rest), 3);
  EXPECT_EQ(std::string(rest, 3), "end");
}

TEST_F(TCPStreamTest, ReadLineWaitsForLinesArrivingInPieces) {
  std::thread peer([this] {
    // "tial\r" and "\nnext" split a CRLF across writes, and the CR is still dropped.
    for (const char* piece : {"par", "tial\r", "\nnext", " line\n"}) {
      WriteAll(peerFd_, piece);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // separate segments on purpose
    }
  });
  std::string line;
  EXPECT_TRUE(stream_->ReadLine(line));
  EXPECT_EQ(line, "partial");
  EXPECT_TRUE(stream_->ReadLine(line));
  EXPECT_EQ(line, "next line");
  peer.join();
}

TEST_F(TCPStreamTest, ALineLongerThanTheLimitFailsWithoutGrowingWithoutBound) {
  std::thread peer([this] {
    // More than the limit and never a line end; the writer stops when the reader gives up.
    std::string piece(64 * 1024, 'x');
    for (size_t sent = 0; sent < 3 * kMaxStreamLineLength; sent += piece.size())
      if (!WriteAll(peerFd_, piece)) break;
    shutdown(peerFd_, SHUT_WR);
  });
  std::string line;
  EXPECT_FALSE(stream_->ReadLine(line));
  // An over-long line sets error text, and Reset then drops what the stream buffered before the
  // socket is closed.
  EXPECT_EQ(stream_->GetLastErrorText(), "line longer than 1048576 bytes");
  stream_->Reset();
  // Unblock the writer: drop our end.
  socket_->Close();
  peer.join();
}

TEST_F(TCPStreamTest, ALineOfExactlyTheLimitIsRead) {
  std::thread peer([this] { WriteAll(peerFd_, std::string(kMaxStreamLineLength, 'y') + "\r\nafter\n"); });
  std::string line;
  ASSERT_TRUE(stream_->ReadLine(line)) << stream_->GetLastErrorText();
  // A line of exactly kMaxStreamLineLength bytes, not counting its \r\n, is still accepted.
  EXPECT_EQ(line.size(), kMaxStreamLineLength);
  EXPECT_TRUE(stream_->ReadLine(line));
  EXPECT_EQ(line, "after");
  peer.join();
}

TEST_F(TCPStreamTest, ReadLineFailsWhenThePeerClosesOrGoesSilent) {
  ASSERT_TRUE(WriteAll(peerFd_, "no end"));
  socket_->SetTimeout(200);
  std::string line;
  EXPECT_FALSE(stream_->ReadLine(line));  // the time-out, not a hang
  // A time-out fails ReadLine but, unlike an over-long line, leaves no error text.
  EXPECT_TRUE(stream_->GetLastErrorText().empty());
}

TEST_F(TCPStreamTest, WriteAndWriteLineSendEveryByte) {
  std::string big(300 * 1024, 'b');
  std::string received;
  // The peer waits for 300 KiB + 7 bytes: "hello" plus the \r\n that WriteLine appends.
  std::thread peer([&] { received = ReadSome(peerFd_, big.size() + 7); });
  EXPECT_EQ(stream_->Write(big.data(), static_cast<int>(big.size())), static_cast<int>(big.size()));
  EXPECT_TRUE(stream_->WriteLine("hello"));
  peer.join();
  EXPECT_EQ(received, big + "hello\r\n");
  EXPECT_EQ(stream_->Write("x", 0), 0);
}

TEST_F(TCPStreamTest, ReadTakesBufferedBytesBeforeTheSocket) {
  ASSERT_TRUE(WriteAll(peerFd_, "line\nbuffered"));
  std::string line;
  ASSERT_TRUE(stream_->ReadLine(line));
  char piece[64] = {};
  int n = stream_->Read(piece, 3);
  ASSERT_EQ(n, 3);
  EXPECT_EQ(std::string(piece, 3), "buf");
  // "fered" is still buffered; Unread puts "XY" in front of it.
  stream_->Unread("XY", 2);
  std::string rest;
  while (rest.size() < 7 && (n = stream_->Read(piece, sizeof piece)) > 0) rest.append(piece, static_cast<size_t>(n));
  EXPECT_EQ(rest, "XYfered");
  EXPECT_EQ(stream_->Read(piece, 0), 0);
}

TEST_F(TCPStreamTest, UnreadBytesGoBackToTheSocketWhenTheStreamLetsGo) {
  ASSERT_TRUE(WriteAll(peerFd_, "HTTP/1.1 200 OK\r\n\r\nTUNNEL-BYTES"));
  std::string line;
  ASSERT_TRUE(stream_->ReadLine(line));
  ASSERT_TRUE(stream_->ReadLine(line));
  EXPECT_EQ(line, "");
  // The stream read ahead; replacing its socket hands those bytes back.
  TRefPtr<ISocketHandler> other = CreateSocketHandler(-1);
  // The first two ReadLine calls took only the header lines. The read-ahead "TUNNEL-BYTES" goes
  // back to the old handler, whose next Receive returns it.
  stream_->SetSocket(other);
  EXPECT_EQ(stream_->GetSocket(), other);
  char piece[64] = {};
  int n = socket_->Receive(piece, sizeof piece);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(piece, static_cast<size_t>(n)), "TUNNEL-BYTES");
}

TEST_F(TCPStreamTest, DroppingTheStreamPushesBackToo) {
  ASSERT_TRUE(WriteAll(peerFd_, "one\r\ntwo"));
  std::string line;
  ASSERT_TRUE(stream_->ReadLine(line));
  stream_.reset();
  char piece[64] = {};
  int n = socket_->Receive(piece, sizeof piece);
  ASSERT_GT(n, 0);
  // Only "one" was consumed, so the buffered "two" is what the handler returns after the stream is
  // dropped.
  EXPECT_EQ(std::string(piece, static_cast<size_t>(n)), "two");
}

TEST_F(TCPStreamTest, ResetDropsReadAheadAndPushBack) {
  ASSERT_TRUE(WriteAll(peerFd_, "one\r\ntwo"));
  std::string line;
  ASSERT_TRUE(stream_->ReadLine(line));
  socket_->PushBack("pushed", 6);
  stream_->Reset();
  ASSERT_TRUE(WriteAll(peerFd_, "three\n"));
  ASSERT_TRUE(stream_->ReadLine(line));
  // Reset drops both the read-ahead "two" and the bytes pushed into the handler, so the next line
  // is the one written afterwards.
  EXPECT_EQ(line, "three");
}

TEST(TCPStreamWithoutSocketTest, EverythingFailsQuietly) {
  TRefPtr<ITCPStream> stream = CreateTCPStream(nullptr);
  char piece[4];
  std::string line;
  EXPECT_EQ(stream->Read(piece, sizeof piece), 0);
  EXPECT_EQ(stream->Write("ab", 2), 0);
  EXPECT_FALSE(stream->ReadLine(line));
  EXPECT_FALSE(stream->WriteLine("x"));
  // Without a socket, every call returns 0 or false, yet IsValid still reports true.
  EXPECT_TRUE(stream->IsValid());
  stream->Reset();
}

}  // namespace
