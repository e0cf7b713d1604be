/*
 * Serialises a prototype tree into the binary chunk format, one field after another. After a fixed
 * header, each function goes out as its line and source name, code, constants and local variables,
 * then its nested functions by recursion. The sections carry no names or offsets, so a loader has
 * to read them in this same order. Failed writes are not checked here; they stay in the stream's
 * error flag, which the driver tests when it closes the output.
 */
#include "compiler/dump.h"

#include <cstring>

#include "core/bytecode/chunk.h"
#include "core/bytecode/opcode.h"
#include "core/object/istring.h"
#include "core/object/proto.h"
#include "core/runtime/state.h"

static void putWord(FILE* f, int32_t w) {
  std::fputc((w >> 8) & 0xFF, f);
  std::fputc(w & 0xFF, f);
}

static void putLong(FILE* f, uint32_t n) {
  for (int shift = 24; shift >= 0; shift -= 8) std::fputc(int((n >> shift) & 0xFF), f);
}

// Low byte first, unlike putWord and putLong: 1.0 has the bits 0x3F800000 and is written as 00 00
// 80 3F.
static void putNumber(FILE* f, float x) {
  uint32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  for (int shift = 0; shift < 32; shift += 8) std::fputc(int((bits >> shift) & 0xFF), f);
}

static void putString(FILE* f, const InternedString* s) {
  if (s == nullptr) {
    putWord(f, 0);
    return;
  }
  // The length counts the terminating zero, so an empty string is stored as 1 and stays distinct
  // from a null one, stored as 0.
  int32_t n = s->length + 1;
  if (n > 65535) raiseErrorf("string too long (%d bytes): \"%.32s...\"", n, s->text());
  putWord(f, n);
  for (int32_t i = 0; i < n; i++) std::fputc(static_cast<uint8_t>(s->text()[i]) ^ stringMask, f);
}

static void dumpFunction(const FunctionProto* f, FILE* out) {
  putWord(out, f->definedAtLine);
  putString(out, f->sourceName);
  int32_t size = codeSize(f);
  // The size field has 32 bits, so longer code is still written in full after the warning.
  if (size > 65535)
    std::fprintf(stderr, "ixoc: warning: \"%s\":%d code too long for 16-bit machines (%d bytes)\n",
                 f->sourceName ? f->sourceName->text() : "?", f->definedAtLine, size);
  putLong(out, uint32_t(size));
  if (size > 0) std::fwrite(f->code, 1, size_t(size), out);

  putWord(out, f->nconsts);
  for (int32_t i = 0; i < f->nconsts; i++) {
    const Value& k = f->consts[i];
    switch (k.tag) {
      case IXO_T_NIL: std::fputc(kConstNil, out); break;
      case IXO_T_FUNCTION: std::fputc(kConstFunction, out); break;
      case IXO_T_STRING:
        std::fputc(kConstString, out);
        putString(out, k.string);
        break;
      case IXO_T_NUMBER:
        std::fputc(kConstNumber, out);
        putNumber(out, k.number);
        break;
      default:
        raiseErrorf("cannot dump constant #%d: type=%d [%s]", i, k.tag, typeName(k.tag));
    }
  }

  int32_t nlocals = 0;
  // An entry with a negative line ends the table; a null table, as optimizeProto leaves it, counts
  // as no locals.
  if (f->localVarInfo != nullptr)
    while (f->localVarInfo[nlocals].line >= 0) nlocals++;
  putWord(out, nlocals);
  for (int32_t i = 0; i < nlocals; i++) {
    putWord(out, f->localVarInfo[i].line);
    putString(out, f->localVarInfo[i].name);
  }

  // The constant table holds just a tag for a function, so each body is preceded here by the index
  // of the constant it belongs to.
  for (int32_t i = 0; i < f->nconsts; i++) {
    if (f->consts[i].tag != IXO_T_FUNCTION) continue;
    std::fputc(kSubFunction, out);
    putWord(out, i);
    dumpFunction(f->consts[i].proto, out);
  }
  std::fputc(kSubFunctionsEnd, out);
}

void dumpChunk(const FunctionProto* proto, FILE* file) {
  std::fputc(kChunkMark, file);
  std::fputs(kChunkSignature, file);
  std::fputc(kChunkVersion, file);
  std::fputc(kChunkNumberSize, file);
  std::fputc(kChunkNumberFormat, file);
  std::fwrite(kChunkTestBytes, 1, sizeof kChunkTestBytes, file);
  dumpFunction(proto, file);
}
