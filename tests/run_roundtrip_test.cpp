// Decompiled programs run like their originals. Random programs that end
// are run as source, as the chunks ixoc writes (plain, with debug
// information, optimized) and as deixo's text of each of those chunks; every
// run must write the same output, report the same errors at the same points
// of the output and end with the same status. A difference is a fault of the
// compiler, the chunk writer or reader, the optimizer, the decompiler or the
// VM.
//
// The seeds are run in process, each run in a fresh state; a few of them go
// through the built programs too, as a user runs them.
//
// IXO_RUNTRIP_SEEDS=n       with IXO_RUNTRIP_FIRST_SEED=s: run seeds s.. s+n-1
// IXO_RUNTRIP_SOURCE=path   run one source file instead (a reduced case)
// IXO_RUNTRIP_VERBOSE=1     print each seed before running it
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "compiler/dump.h"
#include "compiler/opt.h"
#include "core/bytecode/undump.h"
#include "core/frontend/codegen.h"
#include "core/frontend/parser.h"
#include "core/frontend/stream.h"
#include "core/lib/iolib.h"
#include "core/lib/mathlib.h"
#include "core/lib/strlib.h"
#include "core/runtime/hostapi.h"
#include "core/runtime/run.h"
#include "core/runtime/state.h"
#include "core/runtime/task.h"
#include "decompiler/decompiler.h"
#include "tests/program_generator.h"
#include "tests/support.h"

namespace fs = std::filesystem;

namespace {

// Fewer programs where every run is many times slower.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

long environmentNumber(const char* name, long fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtol(text, nullptr, 10) : fallback;
}

ProgramSize sizeForSeed(uint32_t seed) {
  uint32_t r = seed % 10;
  return r < 3 ? ProgramSize::Small : r < 8 ? ProgramSize::Medium : ProgramSize::Large;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string readStream(FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::string bytes;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) bytes.append(buffer, n);
  return bytes;
}

// Sends standard output to a temporary file while it lives. Standard error
// is left alone, so that a sanitizer's report still shows.
class StdoutCapture {
 public:
  StdoutCapture() : file_(std::tmpfile()) {
    std::fflush(stdout);
    saved_ = dup(1);
    if (file_ != nullptr) dup2(fileno(file_), 1);
  }
  ~StdoutCapture() { finish(); }
  // The bytes written so far.
  long position() {
    std::fflush(stdout);
    return long(lseek(1, 0, SEEK_CUR));
  }
  std::string finish() {
    if (saved_ < 0) return text_;
    std::fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
    saved_ = -1;
    if (file_ != nullptr) {
      text_ = readStream(file_);
      std::fclose(file_);
    }
    return text_;
  }

 private:
  FILE* file_;
  int saved_ = -1;
  std::string text_;
};

// What a user sees of one run: the output, the reported errors with the
// output position at which each was reported, and the exit status.
struct RunResult {
  int status = 0;
  std::string out;
  std::string err;
  std::vector<long> errorsAt;
  bool operator==(const RunResult&) const = default;
};

// The output with each error shown on a line of its own where it happened.
std::string transcript(const RunResult& run) {
  std::string text = "status " + std::to_string(run.status) + "\n";
  size_t from = 0, line = 0;
  for (long at : run.errorsAt) {
    size_t end = run.err.find('\n', line);
    text += run.out.substr(from, size_t(at) - from);
    if (!text.empty() && text.back() != '\n') text += "\\\n";
    text += "[stderr] " + run.err.substr(line, end - line + 1);
    from = size_t(at);
    line = end + 1;
  }
  return text + run.out.substr(from);
}

struct Capture {
  RunResult* run;
  StdoutCapture* out;
};
Capture* activeCapture = nullptr;

// The error method of the runs: the first line of what ixo's writes to
// standard error, kept with the output position it was reported at. (ixo's
// traceback after it names chunks and lines, which differ between versions.)
void captureError() {
  const char* message = getString(getParam(1));
  activeCapture->run->err += "ixo: " + std::string(message != nullptr ? message : "") + "\n";
  activeCapture->run->errorsAt.push_back(activeCapture->out->position());
}

// Runs source or chunk bytes in a fresh state, as ixo runs one file: with the
// libraries ixo opens.
RunResult runProgram(const std::string& bytes) {
  RunResult run;
  openState();
  openStringLibrary();
  openMathLibrary();
  openIoLibrary();
  currentState->errorMethod = makeHostFunction(captureError);
  generateDebugInfo = false;
  StdoutCapture out;
  Capture capture{&run, &out};
  activeCapture = &capture;
  beginBlock();
  run.status = doBuffer(bytes.data(), int32_t(bytes.size()), "program");
  endBlock();
  if (run.status == 0) finishTasks();
  run.out = out.finish();
  activeCapture = nullptr;
  closeState();
  return run;
}

// The ways ixoc compiles a file.
struct ChunkKind {
  const char* name;
  const char* options;  // on ixoc's command line
  bool debug;
  bool optimize;
};
constexpr ChunkKind kChunkKinds[] = {
    {"ixoc", "", false, false},
    {"ixoc -d", "-d", true, false},
    {"ixoc -O", "-O", false, true},
};

// The chunk that ixoc writes for source, or "" and the raised message.
std::string compileChunk(const std::string& source, const ChunkKind& kind, std::string* error) {
  openState();
  currentState->errorMethod = makeNil();
  generateDebugInfo = kind.debug;
  FILE* file = std::tmpfile();
  std::string bytes;
  *error = file == nullptr ? "cannot open a temporary file" : raisedMessage([&] {
    InputStream stream;
    FunctionProto* proto = parseChunk(openStringStream(&stream, source.c_str(), "program.ixo"));
    if (kind.optimize) {
      StdoutCapture reports;  // the optimizer's reports are not the program's
      optimizeProto(proto);
    }
    dumpChunk(proto, file);
  });
  if (file != nullptr) {
    bytes = readStream(file);
    std::fclose(file);
  }
  generateDebugInfo = false;
  closeState();
  return *error == "<no error>" ? bytes : "";
}

// deixo's text of a chunk, or "" and the raised message.
std::string decompileChunk(const std::string& chunk, std::string* error) {
  openState();
  currentState->errorMethod = makeNil();
  std::string text;
  *error = raisedMessage([&] {
    InputStream stream;
    FunctionProto* proto = loadChunk(openBufferStream(&stream, chunk.data(), int32_t(chunk.size()), "program.out"));
    if (proto == nullptr) raiseError("no chunk in the file");
    text = decompileToString(proto);
  });
  closeState();
  return text;
}

// The message compiling source raises, or "<no error>".
std::string compileMessage(const std::string& source) {
  openState();
  currentState->errorMethod = makeNil();
  std::string message = raisedMessage([&] {
    InputStream stream;
    parseChunk(openStringStream(&stream, source.c_str(), "deixo.ixo"));
  });
  closeState();
  return message;
}

struct Version {
  std::string name;
  std::string bytes;
};

// Every version of a program that the tool chain makes, source first; ""
// or a report of the tool that failed.
std::string makeVersions(const std::string& source, std::vector<Version>* versions) {
  versions->push_back({"source", source});
  std::vector<Version> texts;
  for (const ChunkKind& kind : kChunkKinds) {
    std::string error;
    std::string chunk = compileChunk(source, kind, &error);
    if (chunk.empty()) return std::string(kind.name) + " fails: " + error;
    versions->push_back({kind.name, chunk});
    std::string text = decompileChunk(chunk, &error);
    std::string name = std::string("deixo of ") + kind.name;
    if (error != "<no error>") return name + " fails: " + error;
    std::string message = compileMessage(text);
    if (message != "<no error>")
      return name + " does not compile: " + message + "\n---- " + name + " ----\n" + text + "---- end ----\n";
    texts.push_back({name, text});
  }
  versions->insert(versions->end(), texts.begin(), texts.end());
  return "";
}

// Runs every version; "" when all agree with the source, else a report.
std::string compareRuns(const std::string& source, RunResult* sourceRun = nullptr) {
  std::vector<Version> versions;
  std::string failure = makeVersions(source, &versions);
  if (!failure.empty()) return failure;
  RunResult first = runProgram(source);
  if (sourceRun != nullptr) *sourceRun = first;
  std::string report;
  for (size_t k = 1; k < versions.size(); k++) {
    RunResult run = runProgram(versions[k].bytes);
    if (run == first) continue;
    report += "---- " + versions[k].name + " runs differently ----\n" + transcript(run);
    bool text = versions[k].name.rfind("deixo", 0) == 0;
    if (text) report += "---- its text ----\n" + versions[k].bytes;
  }
  if (report.empty()) return "";
  return "---- the source runs as ----\n" + transcript(first) + report;
}

std::string programReport(uint32_t seed, const std::string& source, const std::string& failure) {
  return "seed " + std::to_string(seed) + ":\n---- program ----\n" + source + "---- end ----\n" + failure;
}

// Runs seeds first .. first + count - 1; the first failure is reported in
// full, the others by seed.
void checkSeeds(uint32_t first, uint32_t count) {
  bool verbose = environmentNumber("IXO_RUNTRIP_VERBOSE", 0) != 0;
  std::vector<uint32_t> failed;
  std::string firstReport;
  for (uint32_t seed = first; seed < first + count; seed++) {
    if (verbose) std::fprintf(stderr, "seed %u\n", seed);
    std::string source = generateTerminatingProgram(seed, sizeForSeed(seed));
    std::string failure = compareRuns(source);
    if (failure.empty()) continue;
    if (failed.empty()) firstReport = programReport(seed, source, failure);
    failed.push_back(seed);
  }
  std::string seeds;
  for (uint32_t seed : failed) seeds += " " + std::to_string(seed);
  EXPECT_TRUE(failed.empty()) << failed.size() << " of " << count << " programs run differently (seeds" << seeds
                              << ")\n" << firstReport
                              << "(rerun one with IXO_RUNTRIP_FIRST_SEED=<seed> IXO_RUNTRIP_SEEDS=1)";
}

// A few hundred seeds in blocks, so that ctest runs them side by side.
constexpr uint32_t kBlockSeeds = kSanitized ? 60 : 150;

TEST(RunRoundTrip, SeedBlock1) { checkSeeds(1, kBlockSeeds); }
TEST(RunRoundTrip, SeedBlock2) { checkSeeds(1001, kBlockSeeds); }
TEST(RunRoundTrip, SeedBlock3) { checkSeeds(2001, kBlockSeeds); }
TEST(RunRoundTrip, SeedBlock4) { checkSeeds(3001, kBlockSeeds); }

TEST(RunRoundTrip, ChosenSeeds) {
  long count = environmentNumber("IXO_RUNTRIP_SEEDS", 0);
  if (count <= 0) GTEST_SKIP() << "IXO_RUNTRIP_SEEDS not set";
  checkSeeds(uint32_t(environmentNumber("IXO_RUNTRIP_FIRST_SEED", 1)), uint32_t(count));
}

TEST(RunRoundTrip, SourceFile) {
  const char* path = std::getenv("IXO_RUNTRIP_SOURCE");
  if (path == nullptr || *path == '\0') GTEST_SKIP() << "IXO_RUNTRIP_SOURCE not set";
  ASSERT_TRUE(fs::exists(path)) << "cannot read " << path;
  std::string failure = compareRuns(readFile(path));
  EXPECT_TRUE(failure.empty()) << failure;
}

// The example programs: real code that recurses and loops long. Not
// tables.ixo: it walks tables with string keys, whose order follows the
// strings' addresses and so differs from run to run.
TEST(RunRoundTrip, Examples) {
  for (const char* name : {"hello.ixo", "functions.ixo", "loops.ixo", "config.ixo", "game.ixo"}) {
    std::string source = readFile(fs::path(IXO_SOURCE_DIR) / "examples" / name);
    ASSERT_FALSE(source.empty()) << name;
    std::string failure = compareRuns(source);
    EXPECT_TRUE(failure.empty()) << name << ":\n" << failure;
  }
}

// Standard error of ixo without the traceback that follows each message: the
// line "Active Stack:" and the TAB-indented lines after it.
std::string withoutTracebacks(const std::string& err) {
  std::string kept;
  bool inTrace = false;
  for (size_t start = 0; start < err.size();) {
    size_t end = err.find('\n', start);
    end = end == std::string::npos ? err.size() : end + 1;
    std::string line = err.substr(start, end - start);
    inTrace = line == "Active Stack:\n" || (inTrace && line[0] == '\t');
    if (!inTrace) kept += line;
    start = end;
  }
  return kept;
}

// The same comparison through the built ixoc, deixo and ixo, in a scratch
// directory: each tool's own files, streams and exit statuses. The source's
// run must also match the in-process run, which the other tests trust.
TEST(RunRoundTrip, BuiltTools) {
  char pattern[] = "/tmp/ixo-runtrip-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  struct Scratch {
    fs::path dir;
    ~Scratch() { fs::remove_all(dir); }
  } scratch{pattern};
  // prog.ixo, then for each kind of chunk k<n>.out and deixo's k<n>.ixo.
  std::vector<std::string> files = {"prog.ixo"};
  std::string script = "cd '" + scratch.dir.string() + "' && IXOC='" IXO_BUILD_DIR "/ixoc' DEIXO='" IXO_BUILD_DIR
                       "/deixo' IXO='" IXO_BUILD_DIR "/ixo' && {";
  for (size_t k = 0; k < std::size(kChunkKinds); k++) {
    std::string chunk = "k" + std::to_string(k) + ".out", text = "k" + std::to_string(k) + ".ixo";
    // -O reports on standard output what it reduced.
    script += " \"$IXOC\" " + std::string(kChunkKinds[k].options) + " -o " + chunk + " prog.ixo >/dev/null &&";
    script += " \"$DEIXO\" " + chunk + " >" + text + " &&";
    files.insert(files.begin() + 1 + long(k), chunk);
    files.push_back(text);
  }
  script += " true; } 2>tools.err && for f in";
  for (const std::string& file : files) script += " " + file;
  script += "; do \"$IXO\" $f >$f.stdout 2>$f.stderr; echo $? >$f.status; done";

  for (uint32_t seed = 1; seed <= (kSanitized ? 4u : 12u); seed++) {
    std::string source = generateTerminatingProgram(seed, sizeForSeed(seed));
    std::ofstream(scratch.dir / "prog.ixo", std::ios::binary) << source;
    int status = std::system(script.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << programReport(seed, source, "a tool failed:\n" + readFile(scratch.dir / "tools.err"));
    RunResult inProcess = runProgram(source);
    for (const std::string& file : files) {
      std::string out = readFile(scratch.dir / (file + ".stdout"));
      std::string err = withoutTracebacks(readFile(scratch.dir / (file + ".stderr")));
      int exit = std::atoi(readFile(scratch.dir / (file + ".status")).c_str());
      EXPECT_TRUE(out == inProcess.out && err == inProcess.err && exit == inProcess.status)
          << programReport(seed, source, "") << "ixo " << file << " exits with " << exit << " and writes\n"
          << out << "---- and on standard error ----\n" << err << "---- but the source runs as ----\n"
          << transcript(inProcess);
    }
  }
}

}  // namespace
