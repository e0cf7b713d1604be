// The growable text buffer of the running context, with nested segments.
#pragma once

#include <cstdint>

struct TextBuffer {
  char* storage;
  char* segmentStart;  // start of the current segment, inside storage
  int32_t capacity;
  int32_t length;  // bytes in use from storage, all segments
};

void resetText();
void addChar(int c);
// At least `size` free bytes; returns the first free byte (length unchanged).
char* openSpace(int32_t size);
void addSize(int32_t n);
char* textStart();
int32_t textLength();
// Starts a new segment at the end; returns what endNestedText needs.
int32_t beginNestedText(int32_t size);
void endNestedText(int32_t savedOffset);
