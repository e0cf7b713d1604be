// Treats the input bytes as a chunk file, the outside input of "ixoc -u"
// and "ixoc -b" and of running a chunk: every chunk is loaded, verified
// (a refusal is an expected outcome), listed, optimized and listed again;
// then the first chunk is rebased on a fixed base, and a fixed function is
// rebased on the first chunk as its base, each result written out.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "compiler/dump.h"
#include "compiler/opt.h"
#include "compiler/print.h"
#include "compiler/rebase.h"
#include "core/bytecode/undump.h"
#include "core/bytecode/verify.h"
#include "core/frontend/codegen.h"
#include "core/frontend/parser.h"
#include "fuzz/fuzz_support.h"

namespace {

// A small script with constants of every kind and nested functions. It is
// compiled once, at start-up; each input loads it afresh from these bytes.
const char kFixedSource[] =
    "local t = {1, 2.5, \"three\"; x = 4, [\"y\"] = \"five\"}\n"
    "function f(a, b, ...)\n"
    "  local s = a .. \"-\" .. b\n"
    "  while a < b do a = a + 1 end\n"
    "  return s, function(c) return %s .. c end\n"
    "end\n"
    "if t.x then g = f(1, 2) else g = nil end\n";

std::vector<uint8_t> fixedChunk;

void compileFixedChunk() {
  FreshState state;
  generateDebugInfo = true;
  char* bytes = nullptr;
  size_t length = 0;
  FILE* memory = open_memstream(&bytes, &length);
  if (memory == nullptr) std::abort();
  InputStream stream;
  openStringStream(&stream, kFixedSource, "base.ixo");
  if (runProtected([&] { dumpChunk(parseChunk(&stream), memory); }) != 0) std::abort();
  std::fclose(memory);
  fixedChunk.assign(bytes, bytes + length);
  std::free(bytes);
}

FunctionProto* loadFixed() {
  InputStream stream;
  openInput(&stream, fixedChunk.data(), fixedChunk.size(), "base.ixo");
  return loadChunk(&stream);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  silenceOutput();
  compileFixedChunk();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* sink = silenceOutput();
  FreshState state;
  InputStream stream;
  openInput(&stream, data, size, "fuzz.ixo");
  runProtected([&] {
    while (FunctionProto* proto = loadChunk(&stream)) {
      runProtected([&] { verifyProto(proto); });
      listProto(proto);
      optimizeProto(proto);
      listProto(proto);
    }
  });

  runProtected([&] {
    openInput(&stream, data, size, "fuzz.ixo");
    FunctionProto* proto = loadChunk(&stream);
    if (proto == nullptr) return;
    rebaseProto(proto, loadFixed());
    optimizeProto(proto);
    listProto(proto);
    dumpChunk(proto, sink);
  });

  runProtected([&] {
    openInput(&stream, data, size, "fuzz.ixo");
    FunctionProto* base = loadChunk(&stream);
    if (base == nullptr) return;
    FunctionProto* proto = loadFixed();
    rebaseProto(proto, base);
    listProto(proto);
    dumpChunk(proto, sink);
  });
  return 0;
}
