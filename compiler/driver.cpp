#include "compiler/driver.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "compiler/dump.h"
#include "compiler/opt.h"
#include "compiler/print.h"
#include "compiler/rebase.h"
#include "core/bytecode/undump.h"
#include "core/frontend/codegen.h"
#include "core/frontend/parser.h"
#include "core/frontend/stream.h"
#include "core/object/collector.h"
#include "core/object/istring.h"
#include "core/object/reference.h"
#include "core/runtime/state.h"

namespace {

constexpr const char* kDefaultOutput = "ixoc.out";
constexpr const char* kNotice = "compiler and chunk lister for the Ixo scripting language";
constexpr const char* kCredits = "the Ixo tool chain developers";

constexpr const char* kUsage =
    "usage: ixoc [-c | -u] [-D name] [-d] [-l] [-o output] [-O] [-p] [-q] [-v] [-V] [-b base] [files]\n"
    " -c\tcompile (default)\n"
    " -u\tundump\n"
    " -d\tgenerate debugging information\n"
    " -D\tpredefine symbol for conditional compilation\n"
    " -l\tlist (default for -u)\n"
    " -o\toutput file for -c (default is \"ixoc.out\")\n"
    " -O\toptimize\n"
    " -p\tparse only\n"
    " -q\tquiet (default for -c)\n"
    " -v\tshow version information\n"
    " -V\tverbose\n"
    " -b\tused the specified script as base for compiling (useful for patch, see tweld manual)\n"
    " -\tcompile \"stdin\"\n";

// About a dozen files of tens of KB: their strings and prototypes.
constexpr int32_t kBlocksBetweenCollections = 1 << 14;

CompilerOptions options;
FILE* outputFile = nullptr;
// Loaded once, before the first source file; never freed.
FunctionProto* baseProto = nullptr;

[[noreturn]] void printUsage() {
  std::fputs(kUsage, stderr);
  std::exit(1);
}

// A listing cut short by a full disk is no success. Checked after each file,
// so that a long run stops soon after the disk fills.
void checkStandardOutput() {
  if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return;
  int error = errno;
  std::fprintf(stderr, "ixoc: cannot write standard output: %s\n", std::strerror(error));
  std::exit(1);
}

// After --help or --version: what was asked for is printed, the run is done.
[[noreturn]] void exitPrinted() {
  checkStandardOutput();
  std::exit(0);
}

void printVersion() { std::printf("%s  %s\n(written by %s)\n\n", kIxoVersion, kNotice, kCredits); }

void predefine(const char* name) { setGlobalValue(internString(name), makeNumber(1.0f)); }

// Options are whole arguments; a value is the next argument, whatever it is.
struct Option {
  const char* name;
  bool takesValue;
  void (*apply)(const char* value);
};

const Option kOptions[] = {
    {"-c", false, [](const char*) { options.compile = true; options.undump = false; }},
    {"-u", false, [](const char*) { options.compile = false; options.undump = true; options.list = true; }},
    {"-p", false, [](const char*) { options.compile = false; options.parseOnly = true; }},
    {"-l", false, [](const char*) { options.list = true; }},
    {"-q", false, [](const char*) { options.list = false; }},
    {"-d", false, [](const char*) { options.debugRequested = true; }},
    {"-O", false, [](const char*) { options.optimize = true; }},
    {"-V", false, [](const char*) { options.verbose = true; }},
    {"-v", false, [](const char*) { printVersion(); }},
    {"-o", true, [](const char* v) { options.outputPath = v; }},
    {"-b", true, [](const char* v) { options.basePath = v; }},
    {"-D", true, [](const char* v) { predefine(v); }},
    {"--help", false, [](const char*) { std::fputs(kUsage, stdout); exitPrinted(); }},
    {"--version", false, [](const char*) { std::printf("%s\n", kIxoVersion); exitPrinted(); }},
};

// Reads the options in order; returns the index of the first file argument.
int readOptions(int argc, char** argv) {
  int i = argc > 0 ? 1 : 0;  // a caller may pass no command name at all
  for (; i < argc; i++) {
    const char* arg = argv[i];
    if (arg[0] != '-' || arg[1] == '\0') break;
    const Option* option = nullptr;
    for (const Option& o : kOptions)
      if (std::strcmp(arg, o.name) == 0) option = &o;
    if (option == nullptr) printUsage();
    const char* value = nullptr;
    if (option->takesValue) {
      // A value option given last has nothing to take: treat it as unknown.
      if (i + 1 >= argc) printUsage();
      value = argv[++i];
    }
    option->apply(value);
  }
  return i;
}

// A directory opens for reading but reads as nothing; refuse it like any
// other input that cannot be opened rather than compile it to an empty chunk.
FILE* openFileOrExit(const char* path, const char* mode) {
  FILE* file = std::fopen(path, mode);
  struct stat info;
  if (file != nullptr && fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
    std::fclose(file);
    file = nullptr;
    errno = EISDIR;
  }
  if (file == nullptr) {
    int error = errno;
    std::fprintf(stderr, "ixoc: cannot open %sput file ", mode[0] == 'r' ? "in" : "out");
    std::fprintf(stderr, "%s: %s\n", path, std::strerror(error));
    std::exit(1);
  }
  return file;
}

// Whether an input (nullptr: standard input) is the very file `output` names.
// Only a regular output file can be destroyed by opening it for writing.
bool isSameFile(const char* input, const struct stat& output) {
  struct stat in;
  int status = input == nullptr ? fstat(fileno(stdin), &in) : stat(input, &in);
  return status == 0 && in.st_dev == output.st_dev && in.st_ino == output.st_ino;
}

// Refuses, before the output is truncated, an output that is one of the
// inputs: by spelling, or as the same file under another name or link. The
// base is an input too: it is read after the output has been opened.
void refuseOverwrite(const std::vector<const char*>& files) {
  std::vector<const char*> inputs = files;
  if (options.basePath != nullptr) inputs.push_back(options.basePath);
  struct stat output;
  bool outputExists = stat(options.outputPath, &output) == 0 && S_ISREG(output.st_mode);
  for (const char* input : inputs) {
    bool same = std::strcmp(input, options.outputPath) == 0;
    if (!same && outputExists) same = isSameFile(std::strcmp(input, "-") == 0 ? nullptr : input, output);
    if (same) raiseErrorf("will not overwrite input file \"%s\"", options.outputPath);
  }
}

void loadBase(const char* path) {
  FILE* file = openFileOrExit(path, "rb");
  InputStream stream;
  openFileStream(&stream, file, path);
  baseProto = loadChunk(&stream);
  std::fclose(file);
  // Locked, so the collection after each file keeps it and its strings. An
  // empty base file holds no chunk.
  if (baseProto != nullptr) makeReference(makeProto(baseProto), true);
}

// Chunks already written must reach the disk; a full disk is not success.
void closeOutput() {
  bool failed = std::ferror(outputFile) != 0;
  if (std::fclose(outputFile) != 0) failed = true;
  outputFile = nullptr;
  if (failed) {
    int error = errno;
    std::fprintf(stderr, "ixoc: cannot write output file %s: %s\n", options.outputPath, std::strerror(error));
    std::exit(1);
  }
}

void compileOne(InputStream* stream) {
  if (options.optimize) generateDebugInfo = false;
  if (options.debugRequested) generateDebugInfo = true;
  FunctionProto* proto = parseChunk(stream);
  if (baseProto != nullptr) rebaseProto(proto, baseProto);
  if (options.optimize) optimizeProto(proto);
  if (options.list) listProto(proto);
  if (options.compile) dumpChunk(proto, outputFile, CodeEnd::AtLength);
}

void undumpOne(InputStream* stream) {
  while (FunctionProto* proto = loadChunk(stream)) {
    if (options.optimize) optimizeProto(proto);
    if (options.list) listProto(proto);
  }
}

// Nothing of the chunks compiled so far is needed for the next file: freeing
// their prototypes and the strings that only they used keeps the string
// table at the size of a few files rather than of all of them. Once every
// few files, as a sweep goes through every string; never after the last
// file, where it would free what the exit frees. The output cannot tell: a
// string's constant hint is checked against the function at hand, and no
// string is in any function of a file before it is first used there.
void freeEarlierChunks() {
  if (currentState->blockCount >= currentState->collectThreshold) collectGarbage(kBlocksBetweenCollections);
}

enum class Pass { Compile, Undump };

// path "-" is standard input, which may be read several times in one run.
void processFile(Pass pass, const char* path) {
  FILE* file = stdin;
  const char* name = "(stdin)";
  if (std::strcmp(path, "-") == 0) {
    std::clearerr(stdin);
  } else {
    file = openFileOrExit(path, pass == Pass::Undump ? "rb" : "r");
    // The stream takes 256 bytes at a time; a large buffer of our own turns
    // the reads under it into few system calls and spares the library the
    // stat it makes to size a buffer of its own. One input is open at a time.
    static char readBuffer[1 << 16];
    std::setvbuf(file, readBuffer, _IOFBF, sizeof readBuffer);
    name = path;
  }
  InputStream stream;
  openFileStream(&stream, file, name);
  if (options.verbose) std::fprintf(stderr, "%s\n", name);
  // Held for the whole file, the stream's lock is taken again by each read
  // without an atomic operation: there is one for every 256 bytes otherwise.
  flockfile(file);
  if (pass == Pass::Compile)
    compileOne(&stream);
  else
    undumpOne(&stream);
  funlockfile(file);
  if (file != stdin) std::fclose(file);
  checkStandardOutput();
}

void runPasses(const std::vector<const char*>& files) {
  if (options.compile || options.parseOnly) {
    if (files.empty()) printUsage();
    if (options.compile) {
      refuseOverwrite(files);
      outputFile = openFileOrExit(options.outputPath, "wb");
      if (options.basePath != nullptr) loadBase(options.basePath);
    }
    for (size_t i = 0; i < files.size(); i++) {
      if (i > 0) freeEarlierChunks();
      processFile(Pass::Compile, files[i]);
    }
    if (options.compile) closeOutput();
  }
  if (options.undump) {
    if (files.empty()) processFile(Pass::Undump, kDefaultOutput);
    for (const char* path : files) processFile(Pass::Undump, path);
  }
}

}  // namespace

int runCompiler(int argc, char** argv) {
  openState();
  keepStringsInBlocks();  // and the cache of recent strings it comes with
  int first = readOptions(argc, argv);
  std::vector<const char*> files(argv + first, argv + argc);
  // A read that fails is never the end of the input: nothing is compiled
  // from what was read before it.
  try {
    runPasses(files);
  } catch (const ReadError& e) {
    std::fprintf(stderr, "ixoc: cannot read input file %s: %s\n", e.name, std::strerror(e.code));
    std::exit(1);
  }
  return 0;
}
