// deixo: prints the first chunk of a binary chunk file as Ixo source.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/bytecode/undump.h"
#include "core/frontend/stream.h"
#include "core/runtime/state.h"
#include "decompiler/decompiler.h"

static const char kUsage[] = "Usage: deixo file.ixo\n";

// Text cut short by a full disk is no success.
static int finishStandardOutput() {
  if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return 0;
  int error = errno;
  std::fprintf(stderr, "deixo: cannot write standard output: %s\n", std::strerror(error));
  return 1;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs(kUsage, stderr);
    return 1;
  }
  const char* path = argv[1];
  if (std::strcmp(path, "--help") == 0) {
    std::fputs(kUsage, stdout);
    return finishStandardOutput();
  }
  if (std::strcmp(path, "--version") == 0) {
    std::printf("%s\n", kIxoVersion);
    return finishStandardOutput();
  }
  bool fromStdin = std::strcmp(path, "-") == 0;
  if (fromStdin) path = "(stdin)";
  FILE* file = fromStdin ? stdin : std::fopen(path, "rb");
  if (file == nullptr) {
    std::perror(path);
    return 1;
  }
  openState();
  InputStream stream;
  openFileStream(&stream, file, path);
  // Errors in the chunk are raised with no protected point: they end the run.
  FunctionProto* proto = nullptr;
  try {
    proto = loadChunk(&stream);
  } catch (const ReadError& e) {
    // Reported like a file that cannot be opened: the chunk is never cut short.
    std::fprintf(stderr, "%s: %s\n", path, std::strerror(e.code));
    return 1;
  }
  if (!fromStdin) std::fclose(file);
  if (proto == nullptr) {
    std::fprintf(stderr, "%s isn't a valid ixo script\n", path);
    return 1;
  }
  // The expression tree and the printed text live in C++ containers:
  // exhausted memory there is reported as the core reports its own.
  try {
    printFunctionBody("", nullptr, 0, stdout, proto);
  } catch (const std::bad_alloc&) {
    std::fflush(stdout);
    raiseError("not enough memory");
  }
  int status = finishStandardOutput();
  closeState();
  return status;
}
