// Round trip of the tool chain: random programs are compiled, written as a
// chunk, read back, decompiled and recompiled; the recompiled prototypes must
// hold the same code, constants and nesting as the chunk, apart from line
// information, definition lines and the chunk name.
//
// IXO_ROUNDTRIP_SEEDS=n      run n seeds (default 300)
// IXO_ROUNDTRIP_FIRST_SEED=s start at seed s (default 1)
// IXO_ROUNDTRIP_SOURCE=path  round-trip one source file instead
// IXO_ROUNDTRIP_VERBOSE=1    print each seed before running it (to find a crash)
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "compiler/dump.h"
#include "core/bytecode/opcode.h"
#include "core/bytecode/undump.h"
#include "core/frontend/codegen.h"
#include "core/frontend/parser.h"
#include "core/frontend/stream.h"
#include "core/object/istring.h"
#include "core/object/proto.h"
#include "core/runtime/state.h"
#include "decompiler/decompiler.h"
#include "tests/program_generator.h"
#include "tests/support.h"

namespace {

long environmentNumber(const char* name, long fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtol(text, nullptr, 10) : fallback;
}

ProgramSize sizeForSeed(uint32_t seed) {
  uint32_t r = seed % 10;
  return r < 3 ? ProgramSize::Small : r < 9 ? ProgramSize::Medium : ProgramSize::Large;
}

// Sets the process-wide debug switch for one compilation and restores it.
class DebugSwitch {
 public:
  explicit DebugSwitch(bool on) : saved_(generateDebugInfo) { generateDebugInfo = on; }
  ~DebugSwitch() { generateDebugInfo = saved_; }

 private:
  bool saved_;
};

// Compiles source in memory; nullptr and the raised message on failure.
FunctionProto* compile(const std::string& source, bool debug, std::string* error) {
  DebugSwitch debugSwitch(debug);
  FunctionProto* proto = nullptr;
  InputStream stream;
  *error = raisedMessage([&] { proto = parseChunk(openStringStream(&stream, source.c_str(), "roundtrip")); });
  return *error == "<no error>" ? proto : nullptr;
}

// Writes the chunk to a temporary file and reads it back.
FunctionProto* dumpAndLoad(const FunctionProto* proto, std::string* error) {
  FILE* file = std::tmpfile();
  if (file == nullptr) {
    *error = "cannot open a temporary file";
    return nullptr;
  }
  FunctionProto* loaded = nullptr;
  *error = raisedMessage([&] {
    dumpChunk(proto, file);
    std::rewind(file);
    InputStream stream;
    loaded = loadChunk(openFileStream(&stream, file, "roundtrip.out"));
  });
  std::fclose(file);
  if (*error == "<no error>" && loaded == nullptr) *error = "no chunk read back";
  return *error == "<no error>" ? loaded : nullptr;
}

std::string decompile(const FunctionProto* proto, std::string* error) {
  std::string text;
  *error = raisedMessage([&] { text = decompileToString(proto); });
  return text;
}

// One instruction with its jump target given as an index into the list of
// kept instructions, so that code which differs only by line instructions
// compares equal. Line instructions change the sizes of jumps and the
// offsets behind them, but never the stack or other operands, so code with
// them dropped and jumps compared by family and target is the same program.
struct Instruction {
  int32_t offset;
  DecodedInstruction decoded;
  int32_t target;  // jumps: index of the target, or -1 - offset off the list
};

bool isJump(int family) { return isForwardJump(family) || isBackwardJump(family); }

std::vector<Instruction> instructions(const FunctionProto* proto, bool keepLines) {
  std::vector<Instruction> list;
  std::map<int32_t, int32_t> indexAt;  // offset -> index of the instruction kept there or next
  std::vector<int32_t> dropped;
  for (int32_t pc = 2; pc < proto->codeLength;) {
    Instruction in{pc, {}, 0};
    pc += decodeInstruction(proto, pc, &in.decoded);
    if (!keepLines && in.decoded.family == SETLINE) {
      dropped.push_back(in.offset);
      continue;
    }
    for (int32_t offset : dropped) indexAt[offset] = int32_t(list.size());
    dropped.clear();
    indexAt[in.offset] = int32_t(list.size());
    // Offsets count from the end of the jump, forward or back.
    if (isForwardJump(in.decoded.family)) in.target = pc + in.decoded.operand;
    if (isBackwardJump(in.decoded.family)) in.target = pc - in.decoded.operand;
    list.push_back(in);
  }
  for (int32_t offset : dropped) indexAt[offset] = int32_t(list.size());
  indexAt[proto->codeLength] = int32_t(list.size());
  for (Instruction& in : list) {
    if (!isJump(in.decoded.family)) continue;
    auto found = indexAt.find(in.target);
    in.target = found != indexAt.end() ? found->second : -1 - in.target;
  }
  if (keepLines) return list;
  // A JMP over nothing but line instructions is there only because they
  // made its block non-empty (an "else" holding a "do end"): it is line
  // information too. Conditional jumps pop their condition and stay.
  std::vector<int32_t> newIndex(list.size() + 1);
  std::vector<Instruction> kept;
  for (size_t k = 0; k < list.size(); k++) {
    newIndex[k] = int32_t(kept.size());
    bool overNothing = list[k].decoded.family == JMP && list[k].target == int32_t(k) + 1;
    if (!overNothing) kept.push_back(list[k]);
  }
  newIndex[list.size()] = int32_t(kept.size());
  for (Instruction& in : kept)
    if (isJump(in.decoded.family) && in.target >= 0) in.target = newIndex[size_t(in.target)];
  return kept;
}

std::string describe(const Instruction& in) {
  std::ostringstream out;
  out << in.offset << ": " << in.decoded.name;
  if (isJump(in.decoded.family))
    out << " " << in.decoded.operand << " -> "
        << (in.target >= 0 ? "#" + std::to_string(in.target) : "offset " + std::to_string(-1 - in.target));
  else
    out << " " << in.decoded.operand << " " << in.decoded.operand2;
  return out.str();
}

// The instructions around index at.
std::string listing(const std::vector<Instruction>& list, size_t at) {
  std::string text;
  size_t from = at > 12 ? at - 12 : 0;
  for (size_t k = from; k < list.size() && k < at + 8; k++) text += "  #" + std::to_string(k) + " " + describe(list[k]) + "\n";
  return text;
}

bool sameInstruction(const Instruction& a, const Instruction& b, bool exact) {
  const DecodedInstruction& x = a.decoded;
  const DecodedInstruction& y = b.decoded;
  if (isJump(x.family) && !exact) return x.family == y.family && a.target == b.target;
  return x.opcode == y.opcode && x.operand == y.operand && x.operand2 == y.operand2 && a.target == b.target;
}

std::string constantText(const Value& v) {
  char buffer[64];
  switch (v.tag) {
    case IXO_T_NUMBER:
      std::snprintf(buffer, sizeof buffer, "number %.9g", double(v.number));
      return buffer;
    case IXO_T_STRING:
      return "string \"" + std::string(v.string->text(), size_t(v.string->length)) + "\"";
    case IXO_T_FUNCTION:
      return "function";
    default:
      return "tag " + std::to_string(v.tag);
  }
}

// The first difference between two prototype trees, or "" when they match.
// exact compares the code byte for byte; otherwise line instructions are
// dropped and jumps compared by family and target. Definition lines are
// compared only when withLines is set; chunk names never.
std::string firstDifference(const FunctionProto* a, const FunctionProto* b, bool exact, bool withLines,
                            const std::string& path) {
  std::string where = "in " + path + ": ";
  if (withLines && a->definedAtLine != b->definedAtLine)
    return where + "defined at line " + std::to_string(a->definedAtLine) + " vs " + std::to_string(b->definedAtLine);
  // Nested functions first: a name resolved differently inside one changes
  // which string constants its parent reuses, so the parent's difference
  // would only be an echo.
  std::vector<std::pair<int32_t, int32_t>> nested;  // constant indexes in a and b
  for (int32_t k = 0, m = 0; k < a->nconsts; k++) {
    if (a->consts[k].tag != IXO_T_FUNCTION) continue;
    while (m < b->nconsts && b->consts[m].tag != IXO_T_FUNCTION) m++;
    if (m == b->nconsts) break;
    nested.emplace_back(k, m++);
  }
  for (size_t n = 0; n < nested.size(); n++) {
    std::string inner = path + "/function " + std::to_string(n + 1) + " (constant " +
                        std::to_string(nested[n].first) + ")";
    std::string difference = firstDifference(a->consts[nested[n].first].proto, b->consts[nested[n].second].proto,
                                             exact, withLines, inner);
    if (!difference.empty()) return difference;
  }
  if (a->codeLength < 2 || b->codeLength < 2) return where + "code shorter than its header";
  for (int k = 0; k < 2; k++) {
    if (a->code[k] != b->code[k])
      return where + "header byte " + std::to_string(k) + " is " + std::to_string(a->code[k]) + " vs " +
             std::to_string(b->code[k]);
  }
  std::vector<Instruction> x = instructions(a, exact);
  std::vector<Instruction> y = instructions(b, exact);
  // Instructions first, jump targets second: an instruction added or lost
  // further on moves the targets of the jumps before it.
  for (bool targets : {false, true}) {
    for (size_t k = 0; k < x.size() || k < y.size(); k++) {
      if (k < x.size() && k < y.size()) {
        bool jumps = isJump(x[k].decoded.family) && x[k].decoded.family == y[k].decoded.family;
        if (targets ? sameInstruction(x[k], y[k], exact) : jumps || sameInstruction(x[k], y[k], exact)) continue;
      }
      std::string first = k < x.size() ? describe(x[k]) : "end of code";
      std::string second = k < y.size() ? describe(y[k]) : "end of code";
      return where + "instruction #" + std::to_string(k) + " is " + first + " vs " + second + "\n original code:\n" +
             listing(x, k) + " recompiled code:\n" + listing(y, k);
    }
  }
  if (exact && (a->codeLength != b->codeLength || std::memcmp(a->code, b->code, size_t(a->codeLength)) != 0))
    return where + "code bytes differ";
  if (a->nconsts != b->nconsts)
    return where + std::to_string(a->nconsts) + " constants vs " + std::to_string(b->nconsts);
  for (int32_t k = 0; k < a->nconsts; k++) {
    const Value& u = a->consts[k];
    const Value& v = b->consts[k];
    std::string constant = "constant " + std::to_string(k) + " is ";
    if (u.tag != v.tag) return where + constant + constantText(u) + " vs " + constantText(v);
    if (u.tag == IXO_T_NUMBER && std::memcmp(&u.number, &v.number, sizeof u.number) != 0)
      return where + constant + constantText(u) + " vs " + constantText(v);
    if (u.tag == IXO_T_STRING &&
        (u.string->length != v.string->length ||
         std::memcmp(u.string->text(), v.string->text(), size_t(u.string->length)) != 0))
      return where + constant + constantText(u) + " vs " + constantText(v);
  }
  return "";
}

std::string recordText(const LocalVarInfo& r) {
  return (r.name != nullptr ? std::string(r.name->text(), size_t(r.name->length)) : "(end)") + " at " +
         std::to_string(r.line);
}

// The first difference between the local records of two prototype trees
// (what the writer wrote and the reader read), or "". A chunk stores only
// the count of records, so no records and a lone terminator are the same.
std::string recordsDifference(const FunctionProto* a, const FunctionProto* b, const std::string& path) {
  static const LocalVarInfo kNone[] = {{nullptr, -1}};
  const LocalVarInfo* x = a->localVarInfo != nullptr ? a->localVarInfo : kNone;
  const LocalVarInfo* y = b->localVarInfo != nullptr ? b->localVarInfo : kNone;
  for (int32_t k = 0;; k++) {
    bool sameName = (x[k].name == nullptr) == (y[k].name == nullptr) &&
                    (x[k].name == nullptr || (x[k].name->length == y[k].name->length &&
                                              std::memcmp(x[k].name->text(), y[k].name->text(),
                                                          size_t(x[k].name->length)) == 0));
    if (!sameName || x[k].line != y[k].line)
      return "in " + path + ": local record " + std::to_string(k) + " is " + recordText(x[k]) + " vs " +
             recordText(y[k]);
    if (x[k].name == nullptr && x[k].line == -1) break;
  }
  for (int32_t k = 0, n = 0; k < a->nconsts && k < b->nconsts; k++) {
    if (a->consts[k].tag != IXO_T_FUNCTION || b->consts[k].tag != IXO_T_FUNCTION) continue;
    std::string difference =
        recordsDifference(a->consts[k].proto, b->consts[k].proto, path + "/function " + std::to_string(++n));
    if (!difference.empty()) return difference;
  }
  return "";
}

// Whether any function of the tree has line instructions: the "debug"
// pragma gives them to a program compiled without debug information.
bool hasLineInstructions(const FunctionProto* proto) {
  DecodedInstruction d;
  for (int32_t pc = 2; pc < proto->codeLength;) {
    pc += decodeInstruction(proto, pc, &d);
    if (d.family == SETLINE) return true;
  }
  for (int32_t k = 0; k < proto->nconsts; k++)
    if (proto->consts[k].tag == IXO_T_FUNCTION && hasLineInstructions(proto->consts[k].proto)) return true;
  return false;
}

// The first function of the tree whose code does not end with ENDCODE at
// codeLength, or "": ixoc writes that length without walking the code.
std::string codeEndDifference(const FunctionProto* proto, const std::string& path) {
  if (codeSize(proto) != proto->codeLength)
    return "in " + path + ": code of " + std::to_string(proto->codeLength) + " bytes ends after " +
           std::to_string(codeSize(proto));
  for (int32_t k = 0, n = 0; k < proto->nconsts; k++) {
    if (proto->consts[k].tag != IXO_T_FUNCTION) continue;
    std::string difference = codeEndDifference(proto->consts[k].proto, path + "/function " + std::to_string(++n));
    if (!difference.empty()) return difference;
  }
  return "";
}

// Runs one program through the whole chain; "" when it round-trips, else a
// report of the first fault.
std::string roundTrip(const std::string& source, bool debug) {
  std::string mode = debug ? "with debug information" : "without debug information";
  std::string error;
  FunctionProto* original = compile(source, debug, &error);
  if (original == nullptr) return "the program does not compile (" + mode + "): " + error;
  std::string end = codeEndDifference(original, "main");
  if (!end.empty()) return "the compiled code runs past its ENDCODE (" + mode + ") " + end;
  FunctionProto* loaded = dumpAndLoad(original, &error);
  if (loaded == nullptr) return "the chunk cannot be read back (" + mode + "): " + error;
  std::string difference = firstDifference(original, loaded, true, true, "main");
  if (difference.empty()) difference = recordsDifference(original, loaded, "main");
  if (!difference.empty()) return "the chunk read back differs from the one written (" + mode + ") " + difference;
  std::string text = decompile(loaded, &error);
  if (error != "<no error>") return "the decompiler raised (" + mode + "): " + error;
  std::string report = "---- decompiled text (" + mode + ") ----\n" + text + "---- end ----\n";
  FunctionProto* recompiled = compile(text, debug, &error);
  if (recompiled == nullptr) return "the decompiled text does not compile (" + mode + "): " + error + "\n" + report;
  bool exact = !hasLineInstructions(loaded) && !hasLineInstructions(recompiled);
  difference = firstDifference(loaded, recompiled, exact, false, "main");
  if (!difference.empty()) return "the recompiled text differs (" + mode + ") " + difference + "\n" + report;
  return "";
}

// Each program gets a fresh state, so a seed reproduces on its own.
std::string roundTripInFreshState(const std::string& source) {
  openState();
  currentState->errorMethod = makeNil();
  std::string failure = roundTrip(source, false);
  if (failure.empty()) failure = roundTrip(source, true);
  closeState();
  return failure;
}

TEST(RoundTrip, RandomPrograms) {
  long count = environmentNumber("IXO_ROUNDTRIP_SEEDS", 300);
  long first = environmentNumber("IXO_ROUNDTRIP_FIRST_SEED", 1);
  bool verbose = environmentNumber("IXO_ROUNDTRIP_VERBOSE", 0) != 0;
  std::vector<long> failed;
  std::string summary;
  for (long seed = first; seed < first + count; seed++) {
    if (verbose) std::fprintf(stderr, "seed %ld\n", seed);
    std::string source = generateProgram(uint32_t(seed), sizeForSeed(uint32_t(seed)));
    std::string failure = roundTripInFreshState(source);
    if (failure.empty()) continue;
    failed.push_back(seed);
    // The first few failures in full, then one line each.
    if (failed.size() <= 3)
      ADD_FAILURE() << "seed " << seed << ": " << failure << "\n---- program ----\n" << source << "---- end ----";
    if (failed.size() <= 200) summary += "seed " + std::to_string(seed) + ": " + failure.substr(0, failure.find('\n')) + "\n";
  }
  EXPECT_TRUE(failed.empty()) << failed.size() << " of " << count << " seeds fail:\n" << summary
                              << "(rerun one with IXO_ROUNDTRIP_FIRST_SEED=<seed> IXO_ROUNDTRIP_SEEDS=1)";
}

// The smallest programs of faults the random programs found, kept so that
// they stay mended.
TEST(RoundTrip, ReducedPrograms) {
  std::string thirtyLocals = "local a1";
  for (int k = 2; k <= 30; k++) thirtyLocals += ", a" + std::to_string(k);
  const std::string programs[] = {
      // parameter names of the header and the body
      "f = function(a) return a end",
      // a return that does not end its block
      "do return end x = 1",
      "repeat do return 1 end x = 2 until y",
      // declarations that repeat a name
      "local a = 1 local a = 2 local c = a",
      "local a, n, n = 1, 2, 3 local b = n",
      "local a local b, a = 1 local c = a",
      // surplus values of a declaration
      thirtyLocals + "\nlocal x, y = 1, 2, 3",
      "local a = 1, 2\nif a then local b x = c end\nlocal c",
      "local t = 1, 2 if p then local u end local c = 3 x = a local a",
      "local a, b = 1, 2, a",
      "local b, c = 1, 2, c()",
      "f = function() local b, c = 1, 2, %c() end",
      // record keys named like a local further out
      "local a = 1 f = function() return { [\"local1\"] = 1 } end",
      "local x = 1 f = function() return { [\"x\"] = 1 } end",
      // a block's locals after a declaration
      "local a = 1 do local b, c end",
      "local a, b do local c = 1 end",
      "local a, b do local c end",
      "local a, b = f() do local c end",
      "local t = 1, 1 do local t end",
      "local v = 1 do local a, b = f() end",
      "local v = 1 do local a = f() end",
      "local a = 1, 2, f() do local t end",
      // records in a nested function only
      "local a\n$debug\nf = function(local1) return %a end",
      "f = function(k)\n$debug\ng = function(arg1) return %k end\nend",
  };
  for (const std::string& program : programs) {
    std::string failure = roundTripInFreshState(program);
    EXPECT_TRUE(failure.empty()) << "program:\n" << program << "\n" << failure;
  }
}

// Lets a developer round-trip a program of their own, such as a reduced
// failing case.
TEST(RoundTrip, SourceFile) {
  const char* path = std::getenv("IXO_ROUNDTRIP_SOURCE");
  if (path == nullptr || *path == '\0') GTEST_SKIP() << "IXO_ROUNDTRIP_SOURCE not set";
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << "cannot read " << path;
  std::stringstream text;
  text << in.rdbuf();
  std::string failure = roundTripInFreshState(text.str());
  EXPECT_TRUE(failure.empty()) << failure;
}

}  // namespace
