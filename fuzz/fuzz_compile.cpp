// Compiles the input bytes as one source file, the way ixoc does: first
// plainly, then (when that succeeds) with debug information, through the
// optimizer, both times writing the chunk.
#include <cstddef>
#include <cstdint>

#include "compiler/dump.h"
#include "compiler/opt.h"
#include "core/frontend/codegen.h"
#include "core/frontend/parser.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  silenceOutput();
  return 0;
}

static int compileOnce(const uint8_t* data, size_t size, bool debug, bool optimize) {
  FILE* sink = silenceOutput();
  // Pragmas switch debug information for the rest of the process; every
  // compile starts from the driver's setting.
  generateDebugInfo = debug;
  InputStream stream;
  openInput(&stream, data, size, "fuzz.ixo");
  return runProtected([&] {
    FunctionProto* main = parseChunk(&stream);
    if (optimize) optimizeProto(main);
    dumpChunk(main, sink);
  });
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FreshState state;
  if (compileOnce(data, size, false, false) == 0) compileOnce(data, size, true, true);
  return 0;
}
