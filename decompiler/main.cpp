// deixo: prints the first chunk of a binary chunk file as Ixo source.
#include <cstdio>
#include <iostream>
#include <new>

#include "core/bytecode/undump.h"
#include "core/frontend/stream.h"
#include "core/runtime/state.h"
#include "decompiler/decompiler.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("Usage: deixo file.ixo\n", stderr);
    return 1;
  }
  const char* path = argv[1];
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    std::perror(path);
    return 1;
  }
  openState();
  InputStream stream;
  openFileStream(&stream, file, path);
  // Errors in the chunk are raised with no protected point: they end the run.
  FunctionProto* proto = loadChunk(&stream);
  std::fclose(file);
  if (proto == nullptr) {
    std::fprintf(stderr, "%s isn't a valid ixo script\n", path);
    return 1;
  }
  // The expression tree and the printed text live in C++ containers:
  // exhausted memory there is reported as the core reports its own.
  try {
    printFunctionBody("", nullptr, 0, std::cout, proto);
  } catch (const std::bad_alloc&) {
    std::cout.flush();
    raiseError("not enough memory");
  }
  std::cout.flush();
  closeState();
  return 0;
}
