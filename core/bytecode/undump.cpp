#include "core/bytecode/undump.h"

#include <cstring>

#include "core/bytecode/chunk.h"
#include "core/frontend/stream.h"
#include "core/frontend/textbuffer.h"
#include "core/limits.h"
#include "core/object/istring.h"
#include "core/object/memory.h"
#include "core/object/proto.h"
#include "core/runtime/state.h"

namespace {

// Code arrives in pieces no larger than what has been read so far (after a
// first piece of this size), so an announced size the stream cannot back
// never turns into an allocation of that size.
constexpr int32_t kFirstCodePiece = 64 * 1024;

struct Reader {
  InputStream* stream;
  const char* name;
  int depth;
};

[[noreturn]] void unexpectedEnd(const Reader& r) { raiseErrorf("unexpected end of file in %s", r.name); }

int readByte(Reader& r) {
  int c = readChar(r.stream);
  if (c == END_OF_INPUT) unexpectedEnd(r);
  return c;
}

void readBytes(Reader& r, void* destination, int32_t count) {
  if (readBlock(r.stream, destination, count) != 0) unexpectedEnd(r);
}

// Words are stored high byte first.
int32_t readWord(Reader& r) {
  int high = readByte(r);
  return (high << 8) | readByte(r);
}

uint32_t readCodeSize(Reader& r) {
  uint32_t n = 0;
  for (int i = 0; i < 4; i++) n = (n << 8) | uint32_t(readByte(r));
  return n;
}

// Numbers are stored least significant byte first.
float readNumber(Reader& r) {
  uint32_t bits = 0;
  for (int shift = 0; shift < 32; shift += 8) bits |= uint32_t(readByte(r)) << shift;
  float x;
  std::memcpy(&x, &bits, sizeof x);
  return x;
}

InternedString* readString(Reader& r) {
  int32_t n = readWord(r);
  if (n == 0) return nullptr;
  char* bytes = openSpace(n);
  readBytes(r, bytes, n);
  for (int32_t i = 0; i < n; i++) bytes[i] = char(uint8_t(bytes[i]) ^ stringMask);
  return internStringLen(bytes, size_t(n - 1));
}

// The block belongs to the prototype from its first byte on, so an error
// part way leaves nothing that the state does not own.
void readCode(Reader& r, FunctionProto* f) {
  uint32_t remaining = readCodeSize(r);
  int32_t capacity = 0;
  while (remaining > 0) {
    if (f->codeLength == capacity) {
      int64_t grown = capacity == 0 ? kFirstCodePiece : int64_t(capacity) * 2;
      if (grown > int64_t(f->codeLength) + remaining) grown = int64_t(f->codeLength) + remaining;
      if (grown > kMaxCount) raiseError("not enough memory");
      f->code = static_cast<uint8_t*>(reallocBlock(f->code, size_t(grown)));
      capacity = int32_t(grown);
    }
    int32_t piece = capacity - f->codeLength;
    if (uint32_t(piece) > remaining) piece = int32_t(remaining);
    readBytes(r, f->code + f->codeLength, piece);
    f->codeLength += piece;
    remaining -= uint32_t(piece);
  }
}

// Tables grow with what has been read, not with the announced count: every
// entry takes at least one byte of the stream.
void readConstants(Reader& r, FunctionProto* f) {
  int32_t n = readWord(r);
  int32_t capacity = 0;
  while (f->nconsts < n) {
    if (f->nconsts == capacity) capacity = growVector(&f->consts, capacity, "not enough memory", n);
    int32_t i = f->nconsts;
    int c = readByte(r);
    Value& k = f->consts[i];
    switch (c) {
      case kConstString:
      case 0x02:
        k = makeString(readString(r));
        // The writer never stores a string constant as no string; one that
        // names none would leave every reader a null string to follow.
        if (k.string == nullptr) {
          k = makeNil();
          raiseErrorf("bad constant #%d in %s: type=%d [%s]", i, r.name, IXO_T_STRING, typeName(IXO_T_STRING));
        }
        break;
      case kConstNumber:
      case 0x01:
        k = makeNumber(readNumber(r));
        break;
      case kConstFunction:
      case 0x04:
        k = makeProto(nullptr);
        break;
      case kConstNil:
        k = makeNil();
        break;
      default:
        raiseErrorf("bad constant #%d in %s: type=%d [%s]", i, r.name, -c, typeName(-c));
    }
    f->nconsts++;
  }
}

void readLocals(Reader& r, FunctionProto* f) {
  int32_t n = readWord(r);
  int32_t capacity = 0;
  for (int32_t count = 0; count < n; count++) {
    // Room for this entry and the terminator after it: the records stay
    // terminated at every step, even when reading stops part way.
    if (count + 1 >= capacity) capacity = growVector(&f->localVarInfo, capacity, "not enough memory", n + 1);
    LocalVarInfo* e = f->localVarInfo + count;
    e[0] = {nullptr, -1};
    int32_t line = readWord(r);
    e[1] = {nullptr, -1};
    e[0].line = line;
    e[0].name = readString(r);
  }
}

FunctionProto* readFunction(Reader& r);

void readSubFunctions(Reader& r, FunctionProto* f) {
  for (;;) {
    int c = readByte(r);
    if (c == kSubFunctionsEnd) break;
    if (c != kSubFunction) raiseErrorf("invalid subfunction type %c", c);
    int32_t k = readWord(r);
    if (k >= f->nconsts) raiseErrorf("bad subfunction index %d in %s", k, r.name);
    if (f->consts[k].tag != IXO_T_FUNCTION)
      raiseErrorf("trying to load function into nonfunction constant (type=%d)", f->consts[k].tag);
    f->consts[k].proto = readFunction(r);
  }
  for (int32_t i = 0; i < f->nconsts; i++)
    if (f->consts[i].tag == IXO_T_FUNCTION && f->consts[i].proto == nullptr)
      raiseErrorf("missing subfunction #%d in %s", i, r.name);
}

FunctionProto* readFunction(Reader& r) {
  if (r.depth >= kMaxNesting) raiseErrorf("too many nested functions in %s", r.name);
  r.depth++;
  FunctionProto* f = newProto();
  f->definedAtLine = readWord(r);
  f->sourceName = readString(r);
  readCode(r, f);
  readConstants(r, f);
  readLocals(r, f);
  readSubFunctions(r, f);
  r.depth--;
  return f;
}

void readHeader(Reader& r) {
  for (int i = 0; i < 3; i++)
    if (readByte(r) != uint8_t(kChunkSignature[i])) raiseErrorf("bad signature in %s", r.name);
  int version = readByte(r);
  if (version > kChunkVersion)
    raiseErrorf("%s too new: version=0x%02x; expected at most 0x%02x", r.name, version, kChunkVersion);
  if (version < kChunkVersion)
    raiseErrorf("%s too old: version=0x%02x; expected at least 0x%02x", r.name, version, kChunkVersion);
  int size = readByte(r);
  int format = readByte(r);
  if (format != kChunkNumberFormat || size != kChunkNumberSize)
    raiseErrorf("unknown number signature in %s: read 0x%02x%02x; expected 0x%02x%02x", r.name, format, size,
                kChunkNumberFormat, kChunkNumberSize);
  for (int i = 0; i < 3; i++) readByte(r);
}

}  // namespace

FunctionProto* loadChunk(InputStream* stream) {
  Reader r{stream, stream->name != nullptr ? stream->name : "?", 0};
  int mark = readChar(stream);
  if (mark == END_OF_INPUT) return nullptr;
  if (mark != kChunkMark) raiseErrorf("%s is not a Ixo binary file", r.name);
  readHeader(r);
  return readFunction(r);
}
