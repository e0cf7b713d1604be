// ixo: runs Ixo scripts, source or binary chunks, with the language core.
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/lib/iolib.h"
#include "core/lib/mathlib.h"
#include "core/lib/strlib.h"
#include "core/runtime/hostapi.h"
#include "core/runtime/run.h"
#include "core/runtime/state.h"
#include "core/runtime/task.h"

static const char kUsage[] =
    "Usage: ixo [-e TEXT | FILE | -] ...\n"
    "       ixo --help | --version\n"
    "Runs each argument in order as a chunk, stopping at the first that fails:\n"
    "  -e TEXT   the text TEXT\n"
    "  FILE      a source or binary chunk file\n"
    "  -         standard input\n"
    "With no arguments, standard input: line by line when it is a terminal.\n";

// Runs one chunk in a block of its own, so that its results do not pile up,
// then lets the tasks it started run to completion.
static int runChunk(const char* text, const char* path, bool fromStdin) {
  beginBlock();
  int status = text != nullptr ? doString(text) : doFile(fromStdin ? nullptr : path);
  endBlock();
  if (status == 2 && path != nullptr) {
    std::fprintf(stderr, "ixo: cannot open %s: %s\n", path, std::strerror(errno));
    return 1;
  }
  if (status == 0) finishTasks();
  return status;
}

static void interactive() {
  std::string line;
  for (;;) {
    std::fputs("> ", stdout);
    std::fflush(stdout);
    line.clear();
    int c;
    while ((c = std::getchar()) != EOF && c != '\n') line.push_back(char(c));
    if (c == EOF && line.empty()) break;
    runChunk(line.c_str(), nullptr, false);
    std::fflush(stdout);
    if (c == EOF) break;
  }
  std::fputs("\n", stdout);
}

int main(int argc, char** argv) {
#ifdef __GLIBC__
  // The collector frees dead objects in large batches. Kept in the C
  // library's fast lists, those blocks are never merged, and the next
  // objects are scattered over them: a program that builds and drops trees
  // of small tables runs a third slower.
  mallopt(M_MXFAST, 0);
#endif
  // The whole command line is checked before anything runs; the text after
  // -e is never an option.
  for (int i = 1; i < argc; i++) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "-e") == 0 && i + 1 < argc) {
      i++;
    } else if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (std::strcmp(arg, "--version") == 0) {
      openState();
      const char* version = getString(rawGetGlobal("_VERSION"));
      std::printf("%s\n", version != nullptr ? version : "");
      closeState();
      return 0;
    } else if (arg[0] == '-' && arg[1] != '\0') {
      std::fputs(kUsage, stderr);
      return 1;
    }
  }
  openState();
  openStringLibrary();
  openMathLibrary();
  openIoLibrary();
  int status = 0;
  if (argc == 1) {
    if (isatty(0))
      interactive();
    else
      status = runChunk(nullptr, "(stdin)", true);
  }
  for (int i = 1; i < argc && status == 0; i++) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "-e") == 0) {
      status = runChunk(argv[++i], nullptr, false);
    } else if (std::strcmp(arg, "-") == 0) {
      status = runChunk(nullptr, "(stdin)", true);
    } else {
      status = runChunk(nullptr, arg, false);
    }
  }
  closeState();
  // Output cut short by a full disk or a closed pipe is no success.
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    std::fprintf(stderr, "ixo: cannot write standard output: %s\n", std::strerror(errno));
    return 1;
  }
  return status;
}
