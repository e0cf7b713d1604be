#include "core/runtime/run.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/bytecode/chunk.h"
#include "core/bytecode/verify.h"
#include "core/bytecode/undump.h"
#include "core/frontend/parser.h"
#include "core/frontend/stream.h"
#include "core/object/collector.h"
#include "core/object/memory.h"
#include "core/object/proto.h"
#include "core/runtime/call.h"
#include "core/runtime/error.h"

static int32_t saturatingAdd(int32_t a, int64_t b) {
  int64_t sum = a + b;
  return sum > kMaxCount ? kMaxCount : sum < -kMaxCount ? -kMaxCount : int32_t(sum);
}

// Loads and runs the chunks of a stream: one for source, every chunk up to
// the end or the first failure for binary.
static int runChunks(InputStream* stream, bool binary) {
  for (;;) {
    // A "gc" method that an earlier chunk set may fail here: that is this
    // chunk's failure, not the end of the process.
    if (runProtected([] { checkCollection(); }) != 0) return 1;
    InterpreterState* S = currentState;
    int32_t before = S->blockCount;
    FunctionProto* main = nullptr;
    // The prototype tree is held by C++ frames alone until it is on the stack.
    int failed = runProtected([&] {
      NoCollection noCollection;
      try {
        main = binary ? loadChunk(stream) : parseChunk(stream);
      } catch (const ReadError& e) {
        raiseErrorf("cannot read %s: %s", e.name, std::strerror(e.code));
      }
      // Code from outside is proved safe before any of it runs; the
      // machine then trusts what a static walk can decide.
      if (binary && main != nullptr) verifyProto(main);
    });
    if (failed != 0) return 1;
    if (main == nullptr) return 0;
    S = currentState;
    adjustTop(S->window.base + 1);
    S->stack[S->window.base] = makeProto(main);
    // The new code is not collected while it runs for the first time.
    int64_t growth = 2 * (int64_t(S->blockCount) - before);
    int32_t threshold = S->collectThreshold;
    S->collectThreshold = saturatingAdd(threshold, growth);
    int status = protectedCall(MULT_RESULTS);
    currentState->collectThreshold = saturatingAdd(currentState->collectThreshold, -growth);
    if (status != 0 || !binary) return status;
  }
}

int doBuffer(const char* bytes, int32_t size, const char* chunkName) {
  char name[64];
  if (chunkName == nullptr) {
    if (bytes == nullptr || (size > 0 && uint8_t(bytes[0]) == kChunkMark)) {
      std::strcpy(name, "(buffer)");
    } else {
      std::snprintf(name, sizeof name, "(dostring) >> \"%.20s\"", bytes);
      if (char* newline = std::strchr(name, '\n')) {
        newline[0] = '"';
        newline[1] = '\0';
      }
    }
    chunkName = name;
  }
  InputStream stream;
  openBufferStream(&stream, bytes != nullptr ? bytes : "", bytes != nullptr ? size : 0, chunkName);
  // Zero bytes are source: an empty chunk.
  return runChunks(&stream, size > 0 && uint8_t(bytes[0]) == kChunkMark);
}

int doString(const char* text) { return doBuffer(text, text != nullptr ? int32_t(std::strlen(text)) : 0, nullptr); }

int doFile(const char* path) {
  FILE* file = path != nullptr ? std::fopen(path, "r") : stdin;
  if (file == nullptr) return 2;
  struct stat info;
  if (path != nullptr && fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
    // A directory opens on this platform, but reads as an error, never as text.
    std::fclose(file);
    errno = EISDIR;
    return 2;
  }
  struct Closer {
    FILE* file;
    ~Closer() {
      if (file != nullptr && file != stdin) std::fclose(file);
    }
  } closer{file};
  int first = std::getc(file);
  if (first != EOF) std::ungetc(first, file);
  bool binary = first == kChunkMark;
  // Standard input reads the same in either mode on this platform.
  if (binary && path != nullptr) {
    closer.file = file = std::freopen(path, "rb", file);
    if (file == nullptr) return 2;
  }
  InputStream stream;
  openFileStream(&stream, file, path != nullptr ? path : "(stdin)");
  return runChunks(&stream, binary);
}
