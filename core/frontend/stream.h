// Byte sources over a C file, a memory block or a string.
#pragma once

#include <cstdint>
#include <cstdio>
#include <exception>

constexpr int END_OF_INPUT = -1;

// Thrown by a file stream whose read fails, so that the failure is never
// taken for the end of the input. Each tool reports it in its own words; the
// runtime raises it as an error of the chunk.
struct ReadError : std::exception {
  const char* name;  // the stream's name
  int code;          // errno of the failed read
  ReadError(const char* streamName, int error) : name(streamName), code(error) {}
  const char* what() const noexcept override { return "read error"; }
};

struct InputStream {
  int32_t unreadCount;  // below zero once the block is exhausted
  const uint8_t* cursor;
  int (*fill)(InputStream*);  // refills; returns the next byte or END_OF_INPUT; may throw ReadError
  FILE* fileHandle;
  const char* name;  // chunk name for messages and prototypes
  uint8_t block[256];
};

// Each returns the stream, or nullptr (touching nothing) when given none.
InputStream* openFileStream(InputStream* stream, FILE* file, const char* name);
InputStream* openBufferStream(InputStream* stream, const void* bytes, int32_t size, const char* name);
InputStream* openStringStream(InputStream* stream, const char* text, const char* name);

inline int readChar(InputStream* s) {
  if (--s->unreadCount >= 0) return *s->cursor++;
  return s->fill(s);
}

// Pushes back the byte just read (not after END_OF_INPUT).
inline void unreadChar(InputStream* s) {
  s->unreadCount++;
  s->cursor--;
}

// Copies count bytes; returns how many could not be delivered.
int32_t readBlock(InputStream* stream, void* destination, int32_t count);
