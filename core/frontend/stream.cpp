/*
 * Serves bytes from a file or memory through one cursor and count. Opening a stream installs its
 * fill function, which readers call once the buffered bytes run out. A file fill returns the first
 * new byte and leaves the cursor past it, so code that wants the whole block must step back over
 * it.
 */
#include "core/frontend/stream.h"

#include <cerrno>
#include <cstring>

static uint8_t* blockOf(InputStream* s) { return s->buffer + kStreamCarry; }

static int fillFromFile(InputStream* s) {
  uint8_t* block = blockOf(s);
  // Cleared so that a code left by an earlier call is not reported; EIO stands in when fread sets
  // none.
  errno = 0;
  size_t n = std::fread(block, 1, size_t(kStreamBlock), s->fileHandle);
  if (std::ferror(s->fileHandle)) throw ReadError(s->name, errno != 0 ? errno : EIO);
  if (n == 0) {
    // Below zero, so that an unreadChar after the end still reads as the end.
    s->unreadCount = -1;
    return END_OF_INPUT;
  }
  s->unreadCount = int32_t(n) - 1;
  s->cursor = block + 1;
  return block[0];
}

static int fillFromMemory(InputStream* s) {
  s->unreadCount = -1;
  return END_OF_INPUT;
}

InputStream* openFileStream(InputStream* stream, FILE* file, const char* name) {
  if (file == nullptr) return nullptr;
  stream->unreadCount = 0;
  stream->cursor = blockOf(stream);
  stream->fill = fillFromFile;
  stream->fileHandle = file;
  stream->name = name;
  return stream;
}

InputStream* openBufferStream(InputStream* stream, const void* bytes, int32_t size, const char* name) {
  if (bytes == nullptr) return nullptr;
  stream->unreadCount = size;
  stream->cursor = static_cast<const uint8_t*>(bytes);
  stream->fill = fillFromMemory;
  stream->fileHandle = nullptr;
  stream->name = name;
  return stream;
}

InputStream* openStringStream(InputStream* stream, const char* text, const char* name) {
  if (text == nullptr) return nullptr;
  return openBufferStream(stream, text, int32_t(std::strlen(text)), name);
}

int32_t readBlock(InputStream* s, void* destination, int32_t count) {
  auto* out = static_cast<uint8_t*>(destination);
  while (count > 0) {
    if (s->unreadCount <= 0) {
      int c = s->fill(s);
      if (c == END_OF_INPUT) return count;
      // The fill has already consumed the byte it returned; stepping back puts it into the copy.
      s->unreadCount++;
      s->cursor--;
    }
    int32_t n = count < s->unreadCount ? count : s->unreadCount;
    std::memcpy(out, s->cursor, size_t(n));
    out += n;
    s->cursor += n;
    s->unreadCount -= n;
    count -= n;
  }
  return 0;
}

const uint8_t* refillCarrying(InputStream* s, const uint8_t* from) {
  uint8_t* block = blockOf(s);
  const uint8_t* end = s->cursor + (s->unreadCount > 0 ? s->unreadCount : 0);
  // A short block of 100 bytes ends at block + 100, not block + 256, and is refused.
  if (end != block + kStreamBlock || end - from > kStreamCarry) return nullptr;
  int32_t n = int32_t(end - from);
  // From inside the block to the room before it: the two never overlap.
  std::memcpy(block - n, from, size_t(n));
  s->cursor = end;
  s->unreadCount = 0;
  // The count a fill leaves omits the byte it returned: 10 carried bytes and a full block give 10
  // + 255 + 1 = 266.
  int32_t more = s->fill(s) == END_OF_INPUT ? 0 : s->unreadCount + 1;
  s->cursor = block - n;
  s->unreadCount = n + more;
  return s->cursor;
}
