// Mozilla's native-messaging framing as the host reads and writes it, over a
// real pipe: whole, empty, cut and oversized messages, and input that
// arrives a byte at a time.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "NativeMessagingFrame.h"

namespace {

std::string Header(uint32_t length) { return NativeFrameHeader(length); }

// Feeds `bytes` into a pipe (closing it afterwards) from a thread, `chunk`
// bytes per write, and reads one frame from the other end.
TFrameRead ReadFrom(const std::string& bytes, std::string& message, uint32_t& declared, size_t chunk = 0) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  // The writer runs on its own thread because a pipe holds only a limited buffer. Writing a 1 MiB
  // frame before reading would block, while a concurrent reader drains it. Closing the write end
  // gives end-of-file, so cut input ends the read instead of waiting.
  std::thread writer([&] {
    // chunk 0 means a single write of everything; empty input writes nothing and only closes.
    size_t step = chunk == 0 ? bytes.size() : chunk;
    for (size_t at = 0; at < bytes.size(); at += step) {
      size_t n = std::min(step, bytes.size() - at);
      EXPECT_EQ(::write(fds[1], bytes.data() + at, n), static_cast<ssize_t>(n));
    }
    ::close(fds[1]);
  });
  TFrameRead result = ReadNativeFrame(fds[0], message, declared);
  writer.join();
  ::close(fds[0]);
  return result;
}

TEST(NativeMessagingFrameTest, ReadsEachShapeOfInputAsTheFramingSays) {
  struct TCase {
    const char* name;
    std::string bytes;
    TFrameRead result;
    std::string message;
    uint32_t declared;
  };
  const std::string json = "{\"command\":\"status\"}";
  // declared keeps the header's length whenever four header bytes arrived, even when the body is
  // cut or too large. With fewer than four it is 0. TooLarge is decided from the header alone,
  // before the "{}" body is read.
  const TCase cases[] = {
      {"whole message", Header(json.size()) + json, TFrameRead::Message, json, static_cast<uint32_t>(json.size())},
      {"empty message", Header(0), TFrameRead::Message, "", 0},
      {"nothing at all", "", TFrameRead::End, "", 0},
      {"half a header", std::string("\x05\x00", 2), TFrameRead::Truncated, "", 0},
      {"header, part of the message", Header(10) + "{\"a\"", TFrameRead::Truncated, "", 10},
      {"header only", Header(3), TFrameRead::Truncated, "", 3},
      {"one byte over 1 MiB", Header(kNativeMaxIncoming + 1) + "{}", TFrameRead::TooLarge, "", kNativeMaxIncoming + 1},
      {"largest length the header holds", Header(0xFFFFFFFFu), TFrameRead::TooLarge, "", 0xFFFFFFFFu},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Stale starting values prove every outcome overwrites both outputs.
    std::string message = "stale";
    uint32_t declared = 12345;
    EXPECT_EQ(ReadFrom(c.bytes, message, declared), c.result);
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(declared, c.declared);
  }
}

TEST(NativeMessagingFrameTest, AMessageOfExactlyTheLimitIsReadWholeEvenByteByByte) {
  std::string big(kNativeMaxIncoming, 'x');
  std::string message;
  uint32_t declared = 0;
  // The limit is inclusive: exactly kNativeMaxIncoming bytes is a message. Writes of 4096 bytes,
  // and below of 1 byte, make the reader loop over short reads, including inside the header.
  EXPECT_EQ(ReadFrom(Header(big.size()) + big, message, declared, 4096), TFrameRead::Message);
  EXPECT_EQ(message.size(), big.size());
  const std::string json = "{\"command\":\"report\",\"subject\":\"\xe4\xbd\xa0\"}";
  EXPECT_EQ(ReadFrom(Header(json.size()) + json, message, declared, 1), TFrameRead::Message);
  EXPECT_EQ(message, json);
}

TEST(NativeMessagingFrameTest, WritesHeaderAndMessageAndRefusesAnswersOverTheLimit) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_TRUE(WriteNativeFrame(fds[1], "{\"ok\":true}"));
  // The oversized answer returns false and writes nothing at all, not even its header.
  EXPECT_FALSE(WriteNativeFrame(fds[1], std::string(kNativeMaxOutgoing + 1, 'x')));
  ::close(fds[1]);
  std::string all;
  char buffer[256];
  ssize_t n;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) all.append(buffer, static_cast<size_t>(n));
  ::close(fds[0]);
  // The expected header is the raw memory of the uint32 11, the length of {"ok":true}, so the
  // length is in native byte order.
  uint32_t length = 11;
  std::string expected(reinterpret_cast<const char*>(&length), 4);
  EXPECT_EQ(all, expected + "{\"ok\":true}") << "nothing of the refused answer was written";
}

}  // namespace
