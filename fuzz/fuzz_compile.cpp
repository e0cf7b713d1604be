// Compiles the input bytes as one source file, the way ixoc does: first
// plainly, then (when that succeeds, and after a collection) with debug
// information, through the optimizer, both times writing the chunk. Whatever compiles must pass the
// bytecode verifier.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "compiler/dump.h"
#include "compiler/opt.h"
#include "core/bytecode/verify.h"
#include "core/frontend/codegen.h"
#include "core/frontend/parser.h"
#include "core/object/collector.h"
#include "core/object/istring.h"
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
  FunctionProto* main = nullptr;
  int failed = runProtected([&] {
    main = parseChunk(&stream);
    if (optimize) optimizeProto(main);
    dumpChunk(main, sink);
  });
  if (failed == 0 && runProtected([&] { verifyProto(main); }) != 0) std::abort();
  return failed;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FreshState state;
  // The string table as ixoc keeps it; the second compile goes into the rooms
  // the collection between them frees, as ixoc's next file does.
  keepStringsInBlocks();
  if (compileOnce(data, size, false, false) == 0) {
    collectGarbage(0);
    compileOnce(data, size, true, true);
  }
  return 0;
}
