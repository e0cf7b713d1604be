#include "compiler/dump.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/bytecode/chunk.h"
#include "core/bytecode/opcode.h"
#include "core/object/istring.h"
#include "core/object/proto.h"
#include "core/runtime/state.h"

namespace {

// The bytes of one chunk, gathered in a block and handed to the file a block
// at a time rather than a byte at a time. Whatever was gathered reaches the
// file before an error is raised, as it would byte by byte.
struct ChunkWriter {
  static constexpr size_t kBlock = 1 << 16;
  FILE* file;
  size_t used = 0;
  uint8_t bytes[kBlock];

  explicit ChunkWriter(FILE* f) : file(f) {}

  void flush() {
    if (used > 0) std::fwrite(bytes, 1, used, file);
    used = 0;
  }
  // Room for n more bytes (n at most kBlock).
  uint8_t* room(size_t n) {
    if (used + n > kBlock) flush();
    return bytes + used;
  }
  void put(int byte) {
    *room(1) = uint8_t(byte);
    used++;
  }
  void putBytes(const void* data, size_t n) {
    if (n > kBlock / 2) {
      flush();
      std::fwrite(data, 1, n, file);
      return;
    }
    std::memcpy(room(n), data, n);
    used += n;
  }
  void putWord(int32_t w) {
    uint8_t* p = room(2);
    p[0] = uint8_t((w >> 8) & 0xFF);
    p[1] = uint8_t(w & 0xFF);
    used += 2;
  }
  void putLong(uint32_t n) {
    uint8_t* p = room(4);
    for (int i = 0; i < 4; i++) p[i] = uint8_t((n >> (24 - 8 * i)) & 0xFF);
    used += 4;
  }
  void putNumber(float x) {
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    uint8_t* p = room(4);
    for (int i = 0; i < 4; i++) p[i] = uint8_t((bits >> (8 * i)) & 0xFF);
    used += 4;
  }
  // Most names and literals: 4 to 16 bytes, masked as two overlapping words
  // from each end rather than byte by byte.
  template <class Word>
  static void maskEnds(const uint8_t* from, size_t n, uint8_t* to) {
    Word mask;
    std::memset(&mask, stringMask, sizeof mask);
    Word head, tail;
    std::memcpy(&head, from, sizeof head);
    std::memcpy(&tail, from + n - sizeof tail, sizeof tail);
    head ^= mask;
    tail ^= mask;
    std::memcpy(to, &head, sizeof head);
    std::memcpy(to + n - sizeof tail, &tail, sizeof tail);
  }
  void putShortMasked(const uint8_t* from, size_t n) {
    uint8_t* p = room(n);
    if (n >= 8)
      maskEnds<uint64_t>(from, n, p);
    else
      maskEnds<uint32_t>(from, n, p);
    used += n;
  }
  // Masked bytes, the terminating NUL included.
  void putString(const InternedString* s) {
    if (s == nullptr) {
      putWord(0);
      return;
    }
    int32_t n = s->length + 1;
    if (n > 65535) {
      flush();
      raiseErrorf("string too long (%d bytes): \"%.32s...\"", n, s->text());
    }
    putWord(n);
    const auto* text = reinterpret_cast<const uint8_t*>(s->text());
    if (n >= 4 && n <= 16) {
      putShortMasked(text, size_t(n));
      return;
    }
    static_assert(65535 <= kBlock, "a string fits in the room of one block");
    uint8_t* p = room(size_t(n));
    for (int32_t i = 0; i < n; i++) p[i] = uint8_t(text[i] ^ stringMask);
    used += size_t(n);
  }
};

void dumpFunction(const FunctionProto* f, ChunkWriter& out, CodeEnd end) {
  out.putWord(f->definedAtLine);
  out.putString(f->sourceName);
  int32_t size = end == CodeEnd::AtLength ? f->codeLength : codeSize(f);
  if (size > 65535)
    std::fprintf(stderr, "ixoc: warning: \"%s\":%d code too long for 16-bit machines (%d bytes)\n",
                 f->sourceName ? f->sourceName->text() : "?", f->definedAtLine, size);
  out.putLong(uint32_t(size));
  if (size > 0) out.putBytes(f->code, size_t(size));

  out.putWord(f->nconsts);
  // The records of the strings are asked for a few constants ahead: most
  // were made while the file was read and have left the cache since. Any
  // constant's payload is asked for, as a test of its tag would be a branch
  // that strings and numbers in turn mispredict; a prefetch never faults.
  constexpr int32_t kAhead = 4;
  for (int32_t i = 0; i < f->nconsts; i++) {
    if (i + kAhead < f->nconsts) __builtin_prefetch(f->consts[i + kAhead].pointer);
    const Value& k = f->consts[i];
    switch (k.tag) {
      case IXO_T_NIL: out.put(kConstNil); break;
      case IXO_T_FUNCTION: out.put(kConstFunction); break;
      case IXO_T_STRING:
        out.put(kConstString);
        out.putString(k.string);
        break;
      case IXO_T_NUMBER:
        out.put(kConstNumber);
        out.putNumber(k.number);
        break;
      default:
        out.flush();
        raiseErrorf("cannot dump constant #%d: type=%d [%s]", i, k.tag, typeName(k.tag));
    }
  }

  int32_t nlocals = 0;
  if (f->localVarInfo != nullptr)
    while (f->localVarInfo[nlocals].line >= 0) nlocals++;
  out.putWord(nlocals);
  for (int32_t i = 0; i < nlocals; i++) {
    out.putWord(f->localVarInfo[i].line);
    out.putString(f->localVarInfo[i].name);
  }

  for (int32_t i = 0; i < f->nconsts; i++) {
    if (f->consts[i].tag != IXO_T_FUNCTION) continue;
    out.put(kSubFunction);
    out.putWord(i);
    dumpFunction(f->consts[i].proto, out, end);
  }
  out.put(kSubFunctionsEnd);
}

}  // namespace

void dumpChunk(const FunctionProto* proto, FILE* file, CodeEnd end) {
  // Too large for the machine stack of every caller; one per chunk.
  auto out = std::make_unique<ChunkWriter>(file);
  out->put(kChunkMark);
  out->putBytes(kChunkSignature, std::strlen(kChunkSignature));
  out->put(kChunkVersion);
  out->put(kChunkNumberSize);
  out->put(kChunkNumberFormat);
  out->putBytes(kChunkTestBytes, sizeof kChunkTestBytes);
  dumpFunction(proto, *out, end);
  out->flush();
}
