/*
 * Keeps text in one block of the current state, split into segments laid end to end. Text is
 * appended at the length, while resetting and measuring concern only the innermost segment.
 * Segments must end in reverse order, since ending one cuts the length back to its start.
 */
#include "core/frontend/textbuffer.h"

#include "core/object/memory.h"
#include "core/runtime/state.h"

static TextBuffer& buffer() { return currentState->textBuffer; }

// Grows by at least `extra` bytes: doubling, or exactly enough if that is more.
static void grow(int32_t extra) {
  TextBuffer& b = buffer();
  // Reallocation may move the storage, so the segment start is carried over as an offset.
  int64_t offset = b.segmentStart - b.storage;
  int64_t capacity = int64_t(b.capacity) * 2;
  if (capacity < int64_t(b.length) + extra) capacity = int64_t(b.length) + extra;
  if (capacity > kMaxCount) raiseError("not enough memory");
  b.storage = static_cast<char*>(reallocBlock(b.storage, size_t(capacity)));
  b.capacity = int32_t(capacity);
  b.segmentStart = b.storage + offset;
}

void resetText() {
  TextBuffer& b = buffer();
  b.length = int32_t(b.segmentStart - b.storage);
}

void addChar(int c) {
  TextBuffer& b = buffer();
  if (int64_t(b.length) + 32 > b.capacity) grow(32);
  b.storage[b.length++] = char(c);
}

// The pointer holds only until the buffer next grows; bytes written there count once addSize is
// called.
char* openSpace(int32_t size) {
  TextBuffer& b = buffer();
  if (int64_t(b.length) + size > b.capacity) grow(size);
  return b.storage + b.length;
}

void addSize(int32_t n) { buffer().length += n; }

char* textStart() { return buffer().segmentStart; }

int32_t textLength() {
  TextBuffer& b = buffer();
  return b.length - int32_t(b.segmentStart - b.storage);
}

int32_t beginNestedText(int32_t size) {
  TextBuffer& b = buffer();
  int32_t saved = int32_t(b.segmentStart - b.storage);
  openSpace(size);
  // Taken after openSpace, which may have moved the storage.
  b.segmentStart = b.storage + b.length;
  return saved;
}

void endNestedText(int32_t savedOffset) {
  TextBuffer& b = buffer();
  b.length = int32_t(b.segmentStart - b.storage);
  b.segmentStart = b.storage + savedOffset;
}
