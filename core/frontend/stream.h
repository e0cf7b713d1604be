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

// A file stream reads its file this many bytes at a time.
constexpr int32_t kStreamBlock = 256;
// The room before the block for the bytes of the block before (see
// refillCarrying).
constexpr int32_t kStreamCarry = 128;

struct InputStream {
  int32_t unreadCount;  // below zero once the block is exhausted
  const uint8_t* cursor;
  int (*fill)(InputStream*);  // refills; returns the next byte or END_OF_INPUT; may throw ReadError
  FILE* fileHandle;
  const char* name;  // chunk name for messages and prototypes
  uint8_t buffer[kStreamCarry + kStreamBlock];  // the room, then the block
};

// Each returns the stream, or nullptr (touching nothing) when given none.
InputStream* openFileStream(InputStream* stream, FILE* file, const char* name);
InputStream* openBufferStream(InputStream* stream, const void* bytes, int32_t size, const char* name);
InputStream* openStringStream(InputStream* stream, const char* text, const char* name);

inline int readChar(InputStream* s) {
  if (--s->unreadCount >= 0) return *s->cursor++;
  return s->fill(s);
}

// The bytes the next reads deliver without a refill: *count of them from the
// pointer returned. Lets a scanner take a whole run of bytes at once.
inline const uint8_t* bufferedBytes(const InputStream* s, int32_t* count) {
  *count = s->unreadCount > 0 ? s->unreadCount : 0;
  return s->cursor;
}

// Consumes n of the buffered bytes (n at most their count).
inline void skipBuffered(InputStream* s, int32_t n) {
  s->cursor += n;
  s->unreadCount -= n;
}

// For a scanner that reached the end of a file stream's full block with the
// bytes from `from` (in the block) to that end still needed: moves them (at
// most kStreamCarry) to just before the block and refills the block, so that
// they and the new bytes lie in one piece; the next reads deliver them, then
// the new bytes. Returns their new place, or nullptr, touching nothing, when
// the block is not a full one of a file or there are too many bytes. May
// throw ReadError as a fill does.
const uint8_t* refillCarrying(InputStream* stream, const uint8_t* from);

// Pushes back the byte just read (not after END_OF_INPUT).
inline void unreadChar(InputStream* s) {
  s->unreadCount++;
  s->cursor--;
}

// Copies count bytes; returns how many could not be delivered.
int32_t readBlock(InputStream* stream, void* destination, int32_t count);
