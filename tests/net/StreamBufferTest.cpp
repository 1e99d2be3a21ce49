/*
 * Checks the in-memory stream from CreateStreamBuffer. Reads, writes and seeks all move one shared
 * position, and a write either overwrites bytes or extends the stream. SetSize cuts the stream or
 * zero-fills it, pulling the position back inside. CopyFrom copies a count from the source's
 * position, or the whole source when the count is 0.
 */
#include "StreamBuffer.h"

#include <gtest/gtest.h>

namespace {

TEST(StreamBufferTest, ReadWriteAndSeekMoveOneSharedPosition) {
  TRefPtr<IStream2> s = CreateStreamBuffer();
  EXPECT_EQ(s->Write("hello world", 11), 11);
  EXPECT_EQ(s->GetPosition(), 11);
  EXPECT_EQ(s->Seek(6, soBeginning), 6);
  EXPECT_EQ(s->Write("there", 5), 5);  // overwrites in place
  EXPECT_EQ(s->GetSize(), 11);
  EXPECT_EQ(s->Seek(-11, soCurrent), 0);
  char buffer[32] = {};
  EXPECT_EQ(s->Read(buffer, sizeof buffer), 11);
  EXPECT_EQ(std::string(buffer, 11), "hello there");
  EXPECT_EQ(s->Read(buffer, sizeof buffer), 0);
  // A seek before the start returns -1, and the position stays at 11.
  EXPECT_EQ(s->Seek(-1, soBeginning), -1);
  EXPECT_EQ(s->GetPosition(), 11);
  // soEnd counts from the size: 11 - 5 = 6, where "there" begins.
  EXPECT_EQ(s->Seek(-5, soEnd), 6);
  EXPECT_EQ(s->Read(buffer, 2), 2);
  EXPECT_EQ(std::string(buffer, 2), "th");
  // Writing past the end leaves zeros in the gap.
  EXPECT_EQ(s->Seek(13, soBeginning), 13);
  s->Write("!", 1);
  // Size 14 = 13 + 1; bytes 11 and 12 were never written and read back as zeros.
  EXPECT_EQ(ReadWholeStream(s.get()), std::string("hello there\0\0!", 14));
  EXPECT_EQ(s->GetPosition(), 14);
}

TEST(StreamBufferTest, SetSizeCutsAndKeepsThePositionInside) {
  TRefPtr<IStream2> s = CreateStreamBuffer("0123456789");
  s->Seek(0, soEnd);
  EXPECT_TRUE(s->SetSize(4));
  // The position was 10, past the new size, so it is pulled back to 4.
  EXPECT_EQ(s->GetPosition(), 4);
  EXPECT_EQ(ReadWholeStream(s.get()), "0123");
  EXPECT_TRUE(s->SetSize(6));
  EXPECT_EQ(ReadWholeStream(s.get()), std::string("0123\0\0", 6));
  EXPECT_FALSE(s->SetSize(-1));
}

TEST(StreamBufferTest, CopyFromTakesACountOrTheWholeSource) {
  std::string big(200 * 1024 + 3, 'x');
  for (size_t i = 0; i < big.size(); i += 997) big[i] = static_cast<char>('a' + i % 26);
  TRefPtr<IStream2> source = CreateStreamBuffer(big);
  TRefPtr<IStream2> target = CreateStreamBuffer();

  source->Seek(10, soBeginning);
  // The copy starts at the source's position 10, so the target holds bytes 10 through 70009.
  EXPECT_EQ(target->CopyFrom(source.get(), 70000), 70000);
  EXPECT_EQ(ReadWholeStream(target.get()), big.substr(10, 70000));

  // A count of 0 copies the whole source from its start, whatever its position.
  TRefPtr<IStream2> whole = CreateStreamBuffer();
  EXPECT_EQ(whole->CopyFrom(source.get(), 0), static_cast<int64_t>(big.size()));
  EXPECT_EQ(ReadWholeStream(whole.get()), big);

  // Asking for more than the source holds copies what there is.
  source->Seek(-5, soEnd);
  TRefPtr<IStream2> tail = CreateStreamBuffer();
  // Only 5 of the 100 requested bytes lie past the position, and a null source copies nothing.
  EXPECT_EQ(tail->CopyFrom(source.get(), 100), 5);
  EXPECT_EQ(tail->CopyFrom(nullptr, 10), 0);
}

}  // namespace
