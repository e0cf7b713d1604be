// Treats the input bytes as the chunk file given to deixo: the first chunk
// is loaded and decompiled into memory.
#include <cstddef>
#include <cstdint>
#include <sstream>

#include "core/bytecode/undump.h"
#include "decompiler/decompiler.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  silenceOutput();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FreshState state;
  InputStream stream;
  openInput(&stream, data, size, "fuzz.ixo");
  runProtected([&] {
    FunctionProto* proto = loadChunk(&stream);
    if (proto == nullptr) return;
    std::ostringstream out;
    printFunctionBody("", nullptr, 0, out, proto);
  });
  return 0;
}
