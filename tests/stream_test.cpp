#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/frontend/stream.h"
#include "core/frontend/textbuffer.h"
#include "tests/support.h"

namespace {

// A temporary file holding `size` bytes i % 251, rewound; closed by the caller.
FILE* fileWith(int size) {
  FILE* f = std::tmpfile();
  // 251 does not divide the block size of 256, so the pattern shifts between blocks: byte 0 is 0
  // but byte 256 is 5, and a repeated block would show.
  for (int i = 0; i < size; i++) std::fputc(i % 251, f);
  std::rewind(f);
  return f;
}

// Records how many bytes each fill makes available (0 at the end).
std::vector<int> fills;
int (*realFill)(InputStream*);
int countingFill(InputStream* s) {
  int c = realFill(s);
  // The fill returns the first byte itself and counts only the rest as unread, hence the plus one:
  // a full block gives 255 + 1 = 256.
  fills.push_back(c == END_OF_INPUT ? 0 : s->unreadCount + 1);
  return c;
}

void countFills(InputStream* s) {
  fills.clear();
  realFill = s->fill;
  // Call this once per opened stream: a second call would save countingFill as realFill and
  // recurse without end.
  s->fill = countingFill;
}

TEST(Stream, NoSourceGivesNoStream) {
  InputStream s;
  EXPECT_EQ(openFileStream(&s, nullptr, "f"), nullptr);
  EXPECT_EQ(openBufferStream(&s, nullptr, 3, "b"), nullptr);
  EXPECT_EQ(openStringStream(&s, nullptr, "s"), nullptr);
}

TEST(Stream, EmptyFileEndsAtOnceAndStaysEnded) {
  FILE* f = fileWith(0);
  InputStream s;
  ASSERT_EQ(openFileStream(&s, f, "empty"), &s);
  for (int i = 0; i < 3; i++) EXPECT_EQ(readChar(&s), END_OF_INPUT);
  uint8_t byte = 7;
  // The result is the number of bytes that could not be delivered, so 0 means success.
  EXPECT_EQ(readBlock(&s, &byte, 1), 1);
  EXPECT_EQ(byte, 7);
  std::fclose(f);
}

TEST(Stream, FileReadInBlocksOf256) {
  FILE* f = fileWith(300);
  InputStream s;
  openFileStream(&s, f, "300");
  countFills(&s);
  for (int i = 0; i < 300; i++) ASSERT_EQ(readChar(&s), i % 251) << i;
  EXPECT_EQ(readChar(&s), END_OF_INPUT);
  EXPECT_EQ(readChar(&s), END_OF_INPUT);
  EXPECT_EQ(fills, (std::vector<int>{256, 44, 0, 0}));
  std::fclose(f);
}

TEST(Stream, ReadBlockAcrossFillsAndShortReads) {
  FILE* f = fileWith(300);
  InputStream s;
  openFileStream(&s, f, "300");
  std::vector<uint8_t> got(310, 0xEE);
  EXPECT_EQ(readChar(&s), 0);
  EXPECT_EQ(readBlock(&s, got.data(), 10), 0);
  // readChar took 1 byte and the first block 10, leaving 289 of 300, so a request for 300 falls 11
  // short. The last byte lands in got[298], and got[299] keeps its filler.
  EXPECT_EQ(readBlock(&s, got.data() + 10, 300), 11);
  for (int i = 0; i < 299; i++) ASSERT_EQ(got[size_t(i)], (i + 1) % 251) << i;
  EXPECT_EQ(got[299], 0xEE);
  // Already at the end: the whole count is missing and nothing is written.
  EXPECT_EQ(readBlock(&s, got.data(), 5), 5);
  EXPECT_EQ(got[0], 1);
  std::fclose(f);

  InputStream m;
  openBufferStream(&m, "abcd", 4, "mem");
  char out[10] = {};
  EXPECT_EQ(readBlock(&m, out, 10), 6);
  EXPECT_STREQ(out, "abcd");
  EXPECT_EQ(readChar(&m), END_OF_INPUT);
  EXPECT_EQ(readBlock(&m, out, 3), 3);
  EXPECT_EQ(readBlock(&m, out, 0), 0);
}

// A scanner at the end of a full block keeps the bytes it still needs in one
// piece with the next block's; the fills stay those of plain reads.
TEST(Stream, RefillCarryingKeepsTheTailBeforeTheNextBlock) {
  for (int size : {600, 512, 300, 256}) {
    FILE* f = fileWith(size);
    InputStream s;
    openFileStream(&s, f, "carry");
    countFills(&s);
    for (int i = 0; i < 200; i++) ASSERT_EQ(readChar(&s), i % 251);
    int32_t count;
    const uint8_t* rest = bufferedBytes(&s, &count);
    ASSERT_EQ(count, 56);
    EXPECT_EQ(refillCarrying(&s, rest + count - kStreamCarry - 1), nullptr) << "too many bytes";
    EXPECT_EQ(bufferedBytes(&s, &count), rest);
    const uint8_t* kept = refillCarrying(&s, rest + 16);
    ASSERT_NE(kept, nullptr);
    int more = std::min(size - 256, 256);
    EXPECT_EQ(bufferedBytes(&s, &count), kept);
    EXPECT_EQ(count, 40 + more) << size;
    for (int i = 216; i < 256 + more; i++) ASSERT_EQ(kept[i - 216], i % 251) << i;
    for (int i = 216; i < 256 + more; i++) ASSERT_EQ(readChar(&s), i % 251) << i;
    EXPECT_EQ(fills, (std::vector<int>{256, more})) << size;
    if (size == 300) {
      // A short block is never carried from: the next fill ends the input.
      EXPECT_EQ(refillCarrying(&s, kept + count - 1), nullptr);
      EXPECT_EQ(readChar(&s), END_OF_INPUT);
    }
    std::fclose(f);
  }
  InputStream m;
  openBufferStream(&m, "abcd", 4, "mem");
  int32_t count;
  EXPECT_EQ(refillCarrying(&m, bufferedBytes(&m, &count)), nullptr);
}

// The errno a read of the stream fails with, or 0 when it reaches the end.
int readFailure(InputStream* s, const char* name) {
  try {
    while (readChar(s) != END_OF_INPUT) {
    }
  } catch (const ReadError& e) {
    EXPECT_STREQ(e.name, name);
    return e.code;
  }
  return 0;
}

// A failed read is an error of the stream, never its end: at the first fill,
// or after the bytes read before the failure have been delivered.
TEST(Stream, FailedReadIsNoEndOfInput) {
  FILE* dir = std::fopen("/", "r");
  ASSERT_NE(dir, nullptr);
  InputStream s;
  openFileStream(&s, dir, "root");
  EXPECT_EQ(readFailure(&s, "root"), EISDIR);
  uint8_t byte;
  EXPECT_THROW(readBlock(&s, &byte, 1), ReadError);
  std::fclose(dir);

  FILE* f = fileWith(300);
  openFileStream(&s, f, "300");
  EXPECT_EQ(readChar(&s), 0);
  // The first block is in the stream; the next read of the descriptor fails.
  int writeOnly = open("/dev/null", O_WRONLY);
  ASSERT_GE(dup2(writeOnly, fileno(f)), 0);
  close(writeOnly);
  std::vector<uint8_t> rest(255);
  EXPECT_EQ(readBlock(&s, rest.data(), 255), 0);
  EXPECT_EQ(rest[254], 255 % 251);
  EXPECT_EQ(readFailure(&s, "300"), EBADF);
  std::fclose(f);
}

TEST(Stream, UnreadCharGivesTheSameByteAgain) {
  FILE* f = fileWith(300);
  InputStream s;
  openFileStream(&s, f, "300");
  // First byte of the first block, then the first byte of the second block.
  EXPECT_EQ(readChar(&s), 0);
  unreadChar(&s);
  EXPECT_EQ(readChar(&s), 0);
  // Uses up the first block, so the next read has to fill and the unread after it goes back to the
  // very start of a block.
  for (int i = 1; i < 256; i++) readChar(&s);
  EXPECT_EQ(readChar(&s), 256 % 251);
  unreadChar(&s);
  EXPECT_EQ(readChar(&s), 256 % 251);
  std::fclose(f);

  InputStream m;
  openStringStream(&m, "xy", "str");
  EXPECT_EQ(readChar(&m), 'x');
  unreadChar(&m);
  EXPECT_EQ(readChar(&m), 'x');
  EXPECT_EQ(readChar(&m), 'y');
  EXPECT_EQ(readChar(&m), END_OF_INPUT);
  unreadChar(&m);
  EXPECT_EQ(readChar(&m), END_OF_INPUT);
}

TEST(Stream, BytesAreNeverTheEndMark) {
  const char bytes[] = {'a', '\0', '\xFF', '\0'};
  InputStream s;
  openBufferStream(&s, bytes, 4, "nul");
  EXPECT_STREQ(s.name, "nul");
  EXPECT_EQ(readChar(&s), 'a');
  EXPECT_EQ(readChar(&s), 0);
  EXPECT_EQ(readChar(&s), 255);
  EXPECT_EQ(readChar(&s), 0);
  EXPECT_EQ(readChar(&s), END_OF_INPUT);
}

using TextBufferTest = StateTest;

std::string currentText() { return std::string(textStart(), size_t(textLength())); }

TEST_F(TextBufferTest, GrowsFrom32ByDoubling) {
  TextBuffer& b = currentState->textBuffer;
  resetText();
  ASSERT_EQ(b.capacity, 0);
  // addChar keeps 32 bytes free.
  addChar('a');
  EXPECT_EQ(b.capacity, 32);
  addChar('a');
  EXPECT_EQ(b.capacity, 64);
  while (b.length < 40) addChar('a');
  // The step to 128 came at length 33, where 33 + 32 = 65 no longer fitted in 64.
  EXPECT_EQ(b.capacity, 128);
  openSpace(1000);
  // Twice 128 would be too small for the 1040 bytes needed, so the capacity becomes exactly that.
  EXPECT_EQ(b.capacity, 40 + 1000);
  EXPECT_EQ(textLength(), 40);
}

TEST_F(TextBufferTest, ResetKeepsTheSegmentStart) {
  addChar('a');
  addChar('b');
  char* start = textStart();
  resetText();
  EXPECT_EQ(textLength(), 0);
  EXPECT_EQ(textStart(), start);
  char* space = openSpace(3);
  std::memcpy(space, "xyz", 3);
  addSize(3);
  EXPECT_EQ(currentText(), "xyz");
}

TEST_F(TextBufferTest, NestedTextLeavesTheEnclosingSegmentIntact) {
  for (char c : std::string("outer")) addChar(c);
  // The returned value must be handed to endNestedText, innermost segment first, to bring the
  // enclosing text back.
  int32_t saved = beginNestedText(8);
  EXPECT_EQ(textLength(), 0);
  for (int i = 0; i < 5000; i++) addChar('n');  // grows and moves the storage
  EXPECT_EQ(textLength(), 5000);
  int32_t inner = beginNestedText(0);
  addChar('i');
  EXPECT_EQ(currentText(), "i");
  endNestedText(inner);
  EXPECT_EQ(currentText(), std::string(5000, 'n'));
  endNestedText(saved);
  EXPECT_EQ(currentText(), "outer");
  addChar('!');
  EXPECT_EQ(currentText(), "outer!");
}

}  // namespace
