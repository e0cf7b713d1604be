// The bytecode verifier: everything the compiler writes passes; hand-made
// faults are refused with a message naming the chunk and the fault.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "compiler/dump.h"
#include "compiler/opt.h"
#include "compiler/rebase.h"
#include "core/bytecode/undump.h"
#include "core/bytecode/verify.h"
#include "core/frontend/codegen.h"
#include "core/frontend/parser.h"
#include "core/frontend/stream.h"
#include "tests/program_generator.h"
#include "tests/protobuild.h"
#include "tests/support.h"

namespace {

// Runs the verifier on a prototype and gives back the text of the error it raises, or "<no error>"
// when it accepts the prototype, so the tests below compare plain strings for both outcomes.
std::string verifyMessage(const FunctionProto* f) {
  return raisedMessage([&] { verifyProto(f); });
}

// ------------------------------------------------------------ compiled code

class VerifyCompiled : public StateTest {
 protected:
  // chunkOf leaves generateDebugInfo at whatever its last mode used. The flag is global, so it is
  // put back here, or later tests in the same process would start with it changed.
  void TearDown() override {
    generateDebugInfo = false;
    StateTest::TearDown();
  }

  // Compiles source as ixoc would (debug information, optimizer, rebase on
  // `base`), writes the chunk and reads it back, as the run path gets it.
  FunctionProto* chunkOf(const std::string& source, bool debug, bool optimize, const FunctionProto* base,
                         std::string* error) {
    generateDebugInfo = debug;
    // Stays null when any step inside the lambda raises, so a caller must look at *error before
    // using the returned prototype.
    FunctionProto* loaded = nullptr;
    FILE* file = std::tmpfile();
    // Errors raised below are turned into a string by raisedMessage, so control still reaches the
    // matching GetCapturedStdout call and the capture does not stay open.
    testing::internal::CaptureStdout();  // the optimizer's reports
    *error = raisedMessage([&] {
      InputStream in;
      FunctionProto* f = parseChunk(openStringStream(&in, source.c_str(), "verify.ixo"));
      if (base != nullptr) rebaseProto(f, base);
      if (optimize) optimizeProto(f);
      dumpChunk(f, file);
      // The file is written and then read through the same handle. C requires a repositioning call
      // between the two, and reading has to start at the first byte of the chunk.
      std::rewind(file);
      InputStream back;
      loaded = loadChunk(openFileStream(&back, file, "verify.out"));
    });
    // The text is dropped; the call is needed to end the capture, because googletest allows only
    // one stdout capture at a time and the next mode starts another.
    testing::internal::GetCapturedStdout();
    std::fclose(file);
    return loaded;
  }

  // Every way of compiling the source gives a chunk that passes.
  void expectAllPass(const std::string& source, const std::string& what) {
    struct Mode {
      const char* name;
      bool debug, optimize, rebase;
    };
    // The order of the rows matters: the "-d" pass stores its chunk in previous_, and the "-d -b"
    // pass takes that chunk as its rebase base, so it has to come later.
    const Mode modes[] = {{"plain", false, false, false}, {"-d", true, false, false}, {"-O", false, true, false},
                          {"-d -O", true, true, false},   {"-d -b", true, false, true}};
    for (const Mode& m : modes) {
      std::string error;
      FunctionProto* f = chunkOf(source, m.debug, m.optimize, m.rebase ? previous_ : nullptr, &error);
      // A refused rebase is the rebase's business, not the verifier's.
      if (m.rebase && error.rfind("cannot rebase", 0) == 0) continue;
      // Must be fatal: after an error f is null and must not reach the verifier. ASSERT_EQ only
      // leaves this helper, not the test that called it, so a caller that wants to stop has to
      // check HasFatalFailure itself.
      ASSERT_EQ(error, "<no error>") << what << " " << m.name;
      EXPECT_EQ(verifyMessage(f), "<no error>") << what << " " << m.name;
      // Building a std::string makes this compare characters; two const char pointers would
      // compare addresses.
      if (m.name == std::string("-d")) previous_ = f;
    }
  }

  // Null at the start of each test, since googletest builds a new fixture object per test. chunkOf
  // takes a null base to mean no rebase.
  const FunctionProto* previous_ = nullptr;
};

TEST_F(VerifyCompiled, GeneratedProgramsPassInEveryMode) {
  for (uint32_t seed = 1; seed <= 150; seed++) {
    // The last digit of the seed picks the size: 0 to 2 small, 3 to 8 medium, 9 large. Over seeds
    // 1 to 150 that makes 45 small, 90 medium and 15 large programs.
    ProgramSize size = seed % 10 < 3 ? ProgramSize::Small : seed % 10 < 9 ? ProgramSize::Medium : ProgramSize::Large;
    expectAllPass(generateProgram(seed, size), "seed " + std::to_string(seed));
    // Stops at the first seed with a fatal failure instead of repeating a similar report for the
    // remaining seeds.
    if (HasFatalFailure()) return;
  }
}

TEST_F(VerifyCompiled, ExamplesPassInEveryMode) {
  int count = 0;
  // IXO_SOURCE_DIR has to be a string literal, as it is joined to "/examples" at compile time. The
  // iterator does not enter subdirectories, and it throws if the directory does not exist.
  for (const auto& entry : std::filesystem::directory_iterator(IXO_SOURCE_DIR "/examples")) {
    if (entry.path().extension() != ".ixo") continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    expectAllPass(text.str(), entry.path().filename().string());
    count++;
  }
  // Without this check a directory holding no .ixo files would let the test pass with nothing
  // compiled.
  EXPECT_GT(count, 0);
}

// Shapes the code generator emits around the places the verifier is strict
// about: calls for all results, closures, loops with locals, wide jumps.
TEST_F(VerifyCompiled, EdgeShapesPass) {
  const std::string sources[] = {
      "function f(...) return g(arg, h()) end",
      "function f(a) if a then return (g(a)) else return g() end end",
      "function f(a, b) while a do local x = a return x, g() end repeat local y return h(y) until b end",
      "local a = 1 local f = function(x) return %a + x, function() return %x end end",
      "function o:m(a, ...) return self.x, self:n(a, arg) end",
      "t = {1, 2, 3; x = f(), y = g()} u = {f()} v = {x = f()}",
      "local a, b, c = f() a, b.x, c[1] = g(), h()",
      "if a then x = 1 elseif b then " + std::string(300, ' ') + "x = {" +
          [] {
            // Two hundred calls, each several bytes long, make the branch body longer than a
            // one-byte jump operand can span, so the jump over it needs the wide form.
            std::string items;
            for (int i = 0; i < 200; i++) items += "f(" + std::to_string(i) + "), ";
            return items;
          }() +
          "} else x = 3 end",
      "return f()",
      "return",
  };
  for (const std::string& s : sources) expectAllPass(s, s.substr(0, 60));
}

// ------------------------------------------------------------ bad code

struct BadCase {
  const char* what;
  // The first two bytes are the header: the stack size, then the parameters, which count as the
  // starting depth. Positions in messages include the header, so the first instruction is at 2.
  // Counts in PUSHNIL and POP, as suffix or operand, are one less than the number of values:
  // PUSHNIL 2 pushes three nils and POP1 removes two.
  Bytes code;
  std::vector<Value> consts;
  std::string message;  // after "bad code in chunk `t.ixo': "
};

class VerifyFaults : public StateTest {};

TEST_F(VerifyFaults, EachFaultHasItsMessage) {
  Value f = str("f");
  Value fn = proto(buildProto({1, 0, ENDCODE}, {}));
  // Jump distances count from the byte after the operand. In "jump into an operand", JMP at 2
  // continues from 4, and 4 + 1 = 5 is the operand of PUSHNUMBER. In "jump back into the header",
  // IFFUPJMP at 3 gives 5 - 4 = 1. In "paths of different depths", the jump reaches 6 with depth 0
  // and the fall-through with depth 1. A parameter byte of 66 is 64 for the extra-argument table
  // plus 2 parameters, so it needs three stack slots.
  const BadCase cases[] = {
      {"no code", {}, {}, "missing header bytes"},
      {"one header byte", {2}, {}, "missing header bytes"},
      {"no ENDCODE", {2, 0, PUSHNIL0, POP0}, {}, "code does not end in ENDCODE"},
      {"ENDCODE only as an operand", {2, 0, PUSHNUMBER, ENDCODE}, {}, "code does not end in ENDCODE"},
      {"operand past the block", {2, 0, PUSHCONSTANTW, 1}, {}, "instruction cut off by the end of the code at 2"},
      {"jump past ENDCODE", {2, 0, JMP, 1, ENDCODE, ENDCODE}, {}, "jump outside the code at 2"},
      {"jump back into the header", {2, 0, PUSHNIL0, IFFUPJMP, 4, ENDCODE}, {}, "jump outside the code at 3"},
      {"jump into an operand", {2, 0, JMP, 1, PUSHNUMBER, 7, POP0, ENDCODE}, {},
       "jump into the middle of an instruction at 2"},
      {"unreachable jump outside", {2, 0, JMP, 3, JMPW, 0xFF, 0x7F, ENDCODE}, {}, "jump outside the code at 4"},
      {"constant past the table", {2, 0, PUSHCONSTANT1, POP0, ENDCODE}, {f}, "constant index out of range at 2"},
      {"word constant past the table", {2, 0, GETDOTTEDW, 0x2C, 0x01, ENDCODE}, {f},
       "constant index out of range at 2"},
      {"number as a global name", {2, 0, GETGLOBAL0, POP0, ENDCODE}, {num(1)},
       "global name is not a string constant at 2"},
      {"prototype as a global name", {2, 0, PUSHNIL0, SETGLOBAL0, ENDCODE}, {fn},
       "global name is not a string constant at 3"},
      {"closure first", {2, 0, CLOSURE0, ENDCODE}, {}, "closure without a function prototype before it at 2"},
      {"closure of a string", {2, 0, PUSHCONSTANT0, CLOSURE0, POP0, ENDCODE}, {f},
       "closure without a function prototype before it at 3"},
      {"closure after a NOP", {2, 0, PUSHCONSTANT0, 255, CLOSURE0, POP0, ENDCODE}, {fn},
       "closure without a function prototype before it at 4"},
      {"jump onto a closure",
       {3, 0, PUSHCONSTANT0, PUSHNIL0, IFFJMP, 1, PUSHCONSTANT0, CLOSURE1, POP0, ENDCODE}, {fn},
       "jump between a function prototype and its closure at 7"},
      {"parameters above the stack size", {1, 2, ENDCODE}, {}, "more parameters than the stack size"},
      {"the extra-argument table too", {2, 66, ENDCODE}, {}, "more parameters than the stack size"},
      {"pop of nothing", {2, 0, POP0, ENDCODE}, {}, "stack underflow at 2"},
      {"operator short of an operand", {2, 0, PUSHNIL0, ADDOP, ENDCODE}, {}, "stack underflow at 3"},
      {"call short of arguments", {3, 0, PUSHNIL0, CALLFUNC0, 1, ENDCODE}, {}, "stack underflow at 3"},
      {"list short of items", {3, 0, CREATEARRAY0, PUSHNIL0, SETLIST0, 2, POP0, ENDCODE}, {},
       "stack underflow at 4"},
      {"record with no table", {3, 0, PUSHNIL0, PUSHNIL0, SETMAP0, ENDCODE}, {}, "stack underflow at 4"},
      {"store deeper than the stack", {4, 0, PUSHNIL, 2, SETTABLE, 1, ENDCODE}, {}, "stack underflow at 4"},
      {"return of too many locals", {2, 1, RETCODE, 2, ENDCODE}, {}, "local index out of range at 2"},
      {"pushes past the stack size", {1, 0, PUSHNIL0, PUSHNIL0, POP1, ENDCODE}, {}, "stack size exceeded at 3"},
      {"nils past the stack size", {2, 0, PUSHNIL, 2, POP, 2, ENDCODE}, {}, "stack size exceeded at 2"},
      {"results past the stack size", {2, 0, GETGLOBAL0, CALLFUNC, 3, 0, ENDCODE}, {f}, "stack size exceeded at 3"},
      {"local above the depth", {2, 1, PUSHLOCAL1, POP0, ENDCODE}, {}, "local index out of range at 2"},
      {"local of the value being stored", {1, 0, PUSHNIL0, SETLOCAL0, ENDCODE}, {}, "local index out of range at 3"},
      {"paths of different depths", {2, 0, PUSHNIL0, IFFJMP, 1, PUSHNIL0, ENDCODE}, {},
       "stack depth differs between paths at 6"},
      {"loop that grows the stack", {2, 0, PUSHNIL0, PUSHNIL0, IFFUPJMP, 4, ENDCODE}, {},
       "stack depth differs between paths at 2"},
      // Both paths reach the POP1 with the operand kept, one value.
      {"or that keeps its operand", {2, 0, PUSHNIL0, ONTJMP, 1, PUSHNIL0, POP1, ENDCODE}, {}, "stack underflow at 6"},
      {"all results popped", {3, 0, GETGLOBAL0, CALLFUNC, 255, 0, POP0, ENDCODE}, {f},
       "results of a call for all results not returned at 6"},
      {"all results as arguments", {3, 0, GETGLOBAL0, GETGLOBAL0, CALLFUNC, 255, 0, CALLFUNC1, 1, RETCODE, 0, ENDCODE},
       {f}, "results of a call for all results not returned at 7"},
      {"all results returned from above", {3, 1, GETGLOBAL0, CALLFUNC, 255, 0, RETCODE, 2, ENDCODE}, {f},
       "local index out of range at 6"},
      {"jump onto the return of all results",
       {3, 0, PUSHNIL0, IFFJMP, 4, GETGLOBAL0, CALLFUNC, 255, 0, RETCODE, 0, ENDCODE}, {f},
       "stack depth differs between paths at 9"},
      {"missing prototype", {2, 0, ENDCODE}, {proto(nullptr)}, "missing function prototype in constant #0"},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The whole message is compared, so a case also fails if the verifier reports a different
    // fault first or gives another position.
    EXPECT_EQ(verifyMessage(buildProto(c.code, c.consts)), "bad code in chunk `t.ixo': " + c.message);
  }
}

// The same prototypes made sound: each case above fails for its own fault.
TEST_F(VerifyFaults, SoundNeighboursPass) {
  Value f = str("f");
  Value fn = proto(buildProto({1, 0, ENDCODE}, {}));
  struct GoodCase {
    const char* what;
    Bytes code;
    std::vector<Value> consts;
  };
  // Many rows differ from a refused case by a single value. IFFUPJMP 3 goes back to 5 - 3 = 2 with
  // depth 0, the depth at entry, where a distance of 4 would hit the header. {3, 66} has exactly
  // the three slots that {2, 66} lacks. RETCODE 2 with two parameters returns nothing, but with
  // one parameter its index lies above the depth. A NOP may stand between a call for all results
  // and its RETCODE, though not between a prototype and its CLOSURE. Unreachable POP0 and ADDOP
  // would underflow if they were walked.
  const GoodCase cases[] = {
      {"bytes after ENDCODE", {2, 0, ENDCODE, 0xEE, 0x01}, {}},
      {"NOP bytes anywhere", {2, 0, 200, PUSHNIL0, 255, 129, POP0, ENDCODE}, {}},
      {"unreachable code is not walked", {2, 0, JMP, 2, POP0, ADDOP, ENDCODE}, {}},
      {"any constant for a field name", {2, 0, PUSHNIL0, GETDOTTED0, PUSHSELF1, POP1, ENDCODE}, {num(1), fn}},
      {"closure of a prototype", {3, 0, PUSHNIL0, PUSHCONSTANT0, CLOSURE1, POP0, ENDCODE}, {fn}},
      {"word-form closure push", {3, 0, PUSHNIL0, PUSHCONSTANTW, 0, 0, CLOSURE, 1, POP0, ENDCODE}, {fn}},
      {"parameters fill the stack", {3, 66, SETLOCAL0, ENDCODE}, {}},
      {"or keeps its operand when it jumps", {2, 0, PUSHNIL0, ONTJMP, 1, PUSHNIL0, POP0, ENDCODE}, {}},
      {"return of all results", {3, 0, GETGLOBAL0, CALLFUNC, 255, 0, 255, RETCODE, 0, ENDCODE}, {f}},
      {"return of no values", {2, 2, RETCODE, 2, ENDCODE}, {}},
      {"store below the table and key", {4, 0, PUSHNIL, 3, SETTABLE, 1, POP1, ENDCODE}, {}},
      {"list and record", {4, 0, CREATEARRAY0, PUSHNIL0, SETLIST0, 1, PUSHNIL0, PUSHNIL0, SETMAP0, POP0, ENDCODE}, {}},
      {"loop that keeps the depth", {2, 0, PUSHNIL0, IFFUPJMP, 3, ENDCODE}, {}},
      {"call for two results", {3, 0, GETGLOBAL0, CALLFUNC, 2, 0, POP1, ENDCODE}, {f}},
  };
  for (const GoodCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(verifyMessage(buildProto(c.code, c.consts)), "<no error>");
  }
}

TEST_F(VerifyFaults, NamesTheChunkOfTheFaultyNestedFunction) {
  FunctionProto* bad = buildProto({2, 0, POP0, ENDCODE}, {}, 3, "inner.ixo");
  // The faulty function sits two levels down, and main holds middle at constant 1 behind a string,
  // so the verifier has to descend through the constants at each level. The code of middle and
  // main is sound, which leaves inner.ixo as the only chunk to name.
  FunctionProto* middle = buildProto({1, 0, PUSHCONSTANT0, POP0, ENDCODE}, {proto(bad)}, 2, "middle.ixo");
  FunctionProto* main = buildProto({1, 0, PUSHCONSTANT1, POP0, ENDCODE}, {str("x"), proto(middle)});
  EXPECT_EQ(verifyMessage(main), "bad code in chunk `inner.ixo': stack underflow at 2");
  // A prototype without a chunk name is reported as `?'.
  EXPECT_EQ(verifyMessage(buildProto({2, 0, POP0, ENDCODE}, {}, 0, nullptr)), "bad code in chunk `?': stack underflow at 2");
}

TEST_F(VerifyFaults, RefusesPrototypesThatContainThemselves) {
  FunctionProto* f = buildProto({1, 0, ENDCODE}, {num(0)});
  // The number only reserves a constant slot, because the prototype must exist before it can refer
  // to itself. The nesting limit is what ends the descent here; without one the verifier would
  // recurse until the native stack ran out.
  f->consts[0] = proto(f);
  EXPECT_EQ(verifyMessage(f), "bad code in chunk `t.ixo': functions nested too deeply");
}

TEST_F(VerifyFaults, RefusesAConstantCountWithoutATable) {
  FunctionProto* f = buildProto({1, 0, ENDCODE}, {});
  // Built with no constants, the prototype has no table, and now its count claims three entries.
  // The code uses no constant, so the fault has to be found from the count and the table alone,
  // before any entry is read.
  f->nconsts = 3;
  EXPECT_EQ(verifyMessage(f), "bad code in chunk `t.ixo': missing constant table");
}

// The listing and decompiling tools read chunks without verifying them:
// loading a damaged chunk still works, only verifying refuses it.
TEST_F(VerifyFaults, LoadingDoesNotVerify) {
  FunctionProto* bad = buildProto({2, 0, POP0, ENDCODE}, {}, 0, "bad.ixo");
  FILE* file = std::tmpfile();
  FunctionProto* loaded = nullptr;
  EXPECT_EQ(raisedMessage([&] {
              dumpChunk(bad, file);
              std::rewind(file);
              InputStream in;
              // The result is used after both the stream and the file are gone, so the loaded
              // prototype must not depend on either.
              loaded = loadChunk(openFileStream(&in, file, "bad.out"));
            }),
            "<no error>");
  std::fclose(file);
  // Fatal, so that a null result does not get passed to the verifier below.
  ASSERT_NE(loaded, nullptr);
  // The message names bad.ixo, the name stored in the chunk when it was dumped, and not bad.out,
  // the name given to the stream it was read from.
  EXPECT_EQ(verifyMessage(loaded), "bad code in chunk `bad.ixo': stack underflow at 2");
}

}  // namespace
