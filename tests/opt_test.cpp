/*
 * Checks optimizeProto, which merges equal constants, shortens the instructions that name them,
 * removes line records, adjusts jumps and prints what it saved to standard output. It is tried on
 * fixed byte sequences with known results, on random functions and raw bytes, and on compiled
 * programs with and without debug information. Several tests run it again and expect an empty
 * report and unchanged code. It changes the function in place, so whatever is compared with the
 * earlier form must be saved before the first run.
 */
#include "compiler/opt.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/compile_support.h"
#include "tests/protobuild.h"
#include "tests/support.h"
#include "tests/tool_programs.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Google Test allows one stdout capture at a time, so this must not be called while another is
// open.
std::string optimizeReporting(FunctionProto* f) {
  CaptureStdout();
  optimizeProto(f);
  return GetCapturedStdout();
}

class OptTest : public StateTest {};

// In these rows the first two bytes of code precede the first instruction and count in the
// reported lengths.
struct OptCase {
  const char* what;
  Bytes code;
  std::vector<Value> consts;
  Bytes expectedCode;
  std::vector<Value> expectedConsts;
  std::string report;
  const char* name = "t.ixo";
  int32_t line = 0;
};

TEST_F(OptTest, RewritesAndReports) {
  Value s = str("s"), a = str("a"), b = str("b"), c = str("c"), d = str("d");
  std::vector<Value> nine = {a, b, c, a, b, c, a, b, c, d};  // constant 9 moves to 3
  // Jump distances are counted from the byte after the operand. In the second row constant 9
  // becomes 3, GETGLOBAL 9 shrinks to GETGLOBAL3, and the jump of 2 over it becomes 1. In the
  // third, IFTUPJMP 5 goes back from offset 7 to 2; once the two SETLINE bytes are gone it goes
  // from 5 to 2, a distance of 3. The reported length ends with ENDCODE: 5, not 7, where bytes
  // follow it.
  const OptCase cases[] = {
      {"duplicate string merges into the lower index",
       {2, 0, PUSHCONSTANT2, ENDCODE}, {s, num(1), s},
       {2, 0, PUSHCONSTANT0, ENDCODE}, {s, num(1)},
       "\t\"t.ixo\":0 reduced constants from 3 to 2\n"},
      {"byte form becomes a short form; the jump over it shrinks",
       {2, 0, JMP, 2, GETGLOBAL, 9, ENDCODE}, nine,
       {2, 0, JMP, 1, GETGLOBAL3, ENDCODE}, {a, b, c, d},
       "\t\"t.ixo\":4 reduced constants from 10 to 4\n\t\"t.ixo\":4 reduced code from 7 to 6\n", "t.ixo", 4},
      {"backward jump over a SETLINE",
       {2, 0, SETLINE, 5, PUSHNIL0, IFTUPJMP, 5, ENDCODE}, {},
       {2, 0, PUSHNIL0, IFTUPJMP, 3, ENDCODE}, {},
       "\t\"t.ixo\":0 reduced code from 8 to 6\n"},
      {"forward jump onto a removed SETLINEW lands on the next instruction",
       {2, 0, IFFJMP, 1, PUSHNIL0, SETLINEW, 1, 2, PUSHNIL0, ENDCODE}, {},
       {2, 0, IFFJMP, 1, PUSHNIL0, PUSHNIL0, ENDCODE}, {},
       "\t\"t.ixo\":0 reduced code from 10 to 7\n"},
      {"forward jump across SETLINEs",
       {2, 0, SETLINEW, 1, 2, IFFJMP, 3, SETLINE, 1, PUSHNIL0, ENDCODE}, {},
       {2, 0, IFFJMP, 1, PUSHNIL0, ENDCODE}, {},
       "\t\"t.ixo\":0 reduced code from 11 to 6\n"},
      {"a NOP byte of the input is squeezed out",
       {2, 0, JMP, 1, 200, ENDCODE}, {},
       {2, 0, JMP, 0, ENDCODE}, {},
       "\t\"t.ixo\":0 reduced code from 6 to 5\n"},
      {"nils are never duplicates",
       {2, 0, PUSHCONSTANT3, PUSHCONSTANT1, ENDCODE}, {makeNil(), makeNil(), a, a},
       {2, 0, PUSHCONSTANT2, PUSHCONSTANT1, ENDCODE}, {makeNil(), makeNil(), a},
       "\t\"t.ixo\":0 reduced constants from 4 to 3\n"},
      {"0 and -0 differ",
       {2, 0, PUSHCONSTANT2, PUSHCONSTANT1, ENDCODE}, {num(0), num(-0.0f), num(0)},
       {2, 0, PUSHCONSTANT0, PUSHCONSTANT1, ENDCODE}, {num(0), num(-0.0f)},
       "\t\"t.ixo\":0 reduced constants from 3 to 2\n"},
      {"operands outside the table stay as they are",
       {2, 0, PUSHCONSTANT, 9, GETGLOBALW, 0x2C, 0x01, PUSHCONSTANT1, ENDCODE}, {a, a},
       {2, 0, PUSHCONSTANT, 9, GETGLOBALW, 0x2C, 0x01, PUSHCONSTANT0, ENDCODE}, {a},
       "\t\"t.ixo\":0 reduced constants from 2 to 1\n"},
      {"no ENDCODE: jumps out of the code are left alone, the walk stays inside",
       {2, 0, SETLINE, 1, IFFUPJMP, 250, JMP, 200}, {},
       {2, 0, IFFUPJMP, 248, JMP, 200}, {},
       "\t\"t.ixo\":0 reduced code from 8 to 6\n"},
      {"code after ENDCODE is dropped when the code is compacted",
       {2, 0, SETLINE, 1, ENDCODE, SETLINE, 7}, {},
       {2, 0, ENDCODE}, {},
       "\t\"t.ixo\":0 reduced code from 5 to 3\n"},
      {"nothing to do: no report, same code",
       {2, 0, PUSHCONSTANT1, GETGLOBAL0, ENDCODE}, {a, num(1)},
       {2, 0, PUSHCONSTANT1, GETGLOBAL0, ENDCODE}, {a, num(1)},
       ""},
      {"a function without a name reports \"?\"",
       {2, 0, PUSHCONSTANT1, ENDCODE}, {a, a},
       {2, 0, PUSHCONSTANT0, ENDCODE}, {a},
       "\t\"?\":7 reduced constants from 2 to 1\n", nullptr, 7},
  };
  for (const OptCase& t : cases) {
    SCOPED_TRACE(t.what);
    FunctionProto* f = buildProto(t.code, t.consts, t.line, t.name);
    f->localVarInfo = static_cast<LocalVarInfo*>(reallocBlock(nullptr, sizeof(LocalVarInfo)));
    // Gives each function a list holding just the end mark, so that the check for null below shows
    // the optimizer dropped it.
    f->localVarInfo[0] = {nullptr, -1};
    EXPECT_EQ(optimizeReporting(f), t.report);
    EXPECT_EQ(codeOf(f), t.expectedCode);
    expectSameConstants(constsOf(f), t.expectedConsts);
    EXPECT_EQ(f->localVarInfo, nullptr);
    // A second run finds nothing more to do.
    EXPECT_EQ(optimizeReporting(f), "");
    EXPECT_EQ(codeOf(f), t.expectedCode);
  }
}

TEST_F(OptTest, WordAndByteFormsKeepTheirLength) {
  // 0..99 distinct, 100..199 repeat them, 200..399 distinct: index i >= 100 moves to i - 100.
  std::vector<Value> consts;
  for (int i = 0; i < 400; i++) consts.push_back(num(float(i < 100 ? i : i < 200 ? i - 100 : 1000 + i)));
  // Word operands have the low byte first: 0x2C, 0x01 is 300. The jump covers the 18 bytes up to
  // ENDCODE; three instructions lose one byte each, hence 15 below. Operands whose index stays the
  // same keep their form, even where a shorter one exists.
  Bytes code = {2, 0, JMP, 18,
                PUSHCONSTANTW, 0x2C, 0x01,  // 300 -> 200: byte form and a NOP
                GETDOTTEDW, 0x8F, 0x01,     // 399 -> 299: still a word
                PUSHSELF, 105,              // 105 -> 5: short form and a NOP
                SETGLOBAL, 150,             // 150 -> 50: still a byte
                GETGLOBALW, 5, 0,           // 5 stays: untouched though not canonical
                SETGLOBALW, 103, 0,         // 103 -> 3: byte form (not short) and a NOP
                PUSHCONSTANT, 7,            // 7 stays
                ENDCODE};
  Bytes expected = {2, 0, JMP, 15, PUSHCONSTANT, 200, GETDOTTEDW, 0x2B, 0x01, PUSHSELF5, SETGLOBAL, 50,
                    GETGLOBALW, 5, 0, SETGLOBAL, 3, PUSHCONSTANT, 7, ENDCODE};
  FunctionProto* f = buildProto(code, consts, 3);
  EXPECT_EQ(optimizeReporting(f),
            "\t\"t.ixo\":3 reduced constants from 400 to 300\n\t\"t.ixo\":3 reduced code from 23 to 20\n");
  EXPECT_EQ(codeOf(f), expected);
  // Has to stop the test on failure, since the next lines read up to index 299.
  ASSERT_EQ(f->nconsts, 300);
  EXPECT_EQ(f->consts[200].number, 1300.0f);
  EXPECT_EQ(f->consts[299].number, 1399.0f);
}

TEST_F(OptTest, NestedFunctionsInIndexOrderAndIdempotent) {
  Value s = str("s");
  FunctionProto* inner = buildProto({1, 0, SETLINE, 9, PUSHCONSTANT1, ENDCODE}, {s, s}, 9, "t.ixo");
  FunctionProto* second = buildProto({1, 0, ENDCODE}, {}, 12, "t.ixo");
  // The second s merges into constant 0 and the last function moves from 3 to 2. The report gives
  // main first, then inner, reached through main's constants; second has nothing to save and
  // prints nothing.
  FunctionProto* main = buildProto({2, 0, PUSHCONSTANT3, PUSHCONSTANT2, PUSHCONSTANT1, ENDCODE},
                                   {s, proto(inner), s, proto(second)});
  EXPECT_EQ(optimizeReporting(main),
            "\t\"t.ixo\":0 reduced constants from 4 to 3\n"
            "\t\"t.ixo\":9 reduced constants from 2 to 1\n"
            "\t\"t.ixo\":9 reduced code from 6 to 4\n");
  EXPECT_EQ(codeOf(main), (Bytes{2, 0, PUSHCONSTANT2, PUSHCONSTANT0, PUSHCONSTANT1, ENDCODE}));
  EXPECT_EQ(codeOf(inner), (Bytes{1, 0, PUSHCONSTANT0, ENDCODE}));
  Bytes mainCode = codeOf(main), innerCode = codeOf(inner);
  EXPECT_EQ(optimizeReporting(main), "");
  EXPECT_EQ(codeOf(main), mainCode);
  EXPECT_EQ(codeOf(inner), innerCode);
}

// Picks out the source instructions the optimizer is expected to drop. The sign is tested before
// the table lookup because a negative opcode is no valid index.
bool removedByOptimizer(const GenInstr& g) {
  return g.opcode == kRawNop || (g.opcode >= 0 && opcodeTable[g.opcode].family == SETLINE);
}

TEST_F(OptTest, RandomFunctionsKeepTheirMeaning) {
  std::mt19937 rng(20240611);
  // Eight values for up to 39 constants make repeats frequent; 0 and -0 must stay apart, and nil
  // must not be merged.
  Value pool[] = {str("x"), str("y"), str("long name"), num(0), num(-0.0f), num(1), num(0.5f), makeNil()};
  for (int round = 0; round < 300; round++) {
    SCOPED_TRACE(round);
    std::vector<Value> consts;
    int n = int(rng() % 40);
    for (int i = 0; i < n; i++) consts.push_back(pool[rng() % 8]);
    if (round % 10 == 0)  // big tables reach the word forms
      for (int i = 0; i < 300; i++) consts.push_back(rng() % 2 ? pool[rng() % 8] : num(float(i)));
    std::vector<GenInstr> body = randomBody(rng, 1 + int(rng() % (round % 7 == 0 ? 400 : 40)), int(consts.size()), true);
    FunctionProto* f = buildProto(encode(body), consts);
    CaptureStdout();
    optimizeProto(f);
    GetCapturedStdout();
    expectSameMeaning(body, consts, f, removedByOptimizer);
    // No two constants left may be the same unless they are nil, which the optimizer keeps even
    // when repeated.
    for (int32_t i = 0; i < f->nconsts; i++)
      for (int32_t j = i + 1; j < f->nconsts; j++)
        EXPECT_FALSE(f->consts[i].tag != IXO_T_NIL && sameValue(f->consts[i], f->consts[j])) << i << " " << j;
    Bytes once = codeOf(f);
    EXPECT_EQ(optimizeReporting(f), "");
    EXPECT_EQ(codeOf(f), once);
  }
}

// Code as a loaded chunk may hold it: any bytes, any length, jumps and
// constant operands aimed anywhere. Under the sanitizers this shows the
// optimizer stays inside the code block and the constant table.
TEST_F(OptTest, ArbitraryBytesStayInBoundsAndSettle) {
  std::mt19937 rng(7);
  Value pool[] = {str("x"), num(1), makeNil(), str("x"), num(1)};
  for (int round = 0; round < 2000; round++) {
    // Lengths run from 0 to 47, so the code may be empty or end in the middle of an instruction.
    Bytes code(rng() % 48);
    // About a quarter of the bytes are forced to SETLINE or the value after it, so that removal
    // happens often; the others are arbitrary.
    for (uint8_t& byte : code) byte = uint8_t(rng() % 4 == 0 ? SETLINE + rng() % 2 : rng());
    std::vector<Value> consts;
    for (int i = int(rng() % 6); i > 0; i--) consts.push_back(pool[rng() % 5]);
    FunctionProto* f = buildProto(code, consts);
    CaptureStdout();
    optimizeProto(f);
    GetCapturedStdout();
    // Arbitrary bytes have no expected result to compare with, so the test asks that the code does
    // not grow and that a second run changes nothing.
    EXPECT_LE(f->codeLength, int32_t(code.size()));
    Bytes once = codeOf(f);
    EXPECT_EQ(optimizeReporting(f), "") << round;
    EXPECT_EQ(codeOf(f), once) << round;
  }
}

class OptCompiledTest : public CompileTest {
 protected:
  FunctionProto* compileWith(bool debug, const std::string& source) {
    // The flag is global and has to be set before compile; it keeps its value afterwards.
    generateDebugInfo = debug;
    return compile(source);
  }
};

TEST_F(OptCompiledTest, SecondRunReportsAndChangesNothing) {
  for (const ToolProgram& p : toolPrograms()) {
    for (bool debug : {false, true}) {
      SCOPED_TRACE(std::string(p.what) + (debug ? " with debug information" : ""));
      FunctionProto* f = compileWith(debug, p.source);
      ASSERT_NE(f, nullptr);
      std::string report = optimizeReporting(f);
      // Debug information puts line instructions into the code, so there the optimizer must have
      // something to remove.
      if (debug) {
        EXPECT_NE(report.find("reduced code"), std::string::npos);
      }
      checkCodeLength(f);
      std::string picture = treePicture(f);
      EXPECT_EQ(optimizeReporting(f), "");
      EXPECT_EQ(treePicture(f), picture);
    }
  }
}

// With debug information and -O, a program has the code it has without
// debug information: the same with -O, and the same even without -O when
// no constants merged.
TEST_F(OptCompiledTest, DebugInformationLeavesNoTrace) {
  bool anyMerged = false;
  for (const ToolProgram& p : toolPrograms()) {
    SCOPED_TRACE(p.what);
    FunctionProto* plain = compileWith(false, p.source);
    FunctionProto* debug = compileWith(true, p.source);
    ASSERT_TRUE(plain != nullptr && debug != nullptr);
    std::string plainPicture = treePicture(plain);
    // If both forms were equal from the start, the comparison after optimizing would prove
    // nothing.
    EXPECT_NE(treePicture(debug), plainPicture);
    MiniMachine before;
    if (p.numeric) {
      // Has to run before the optimizer changes debug in place; its globals are the reference for
      // the second machine.
      ASSERT_TRUE(before.run(debug));
    }
    optimizeReporting(debug);
    // This optimizes plain as well, which is why its picture was taken earlier.
    bool merged = optimizeReporting(plain).find("reduced constants") != std::string::npos;
    anyMerged = anyMerged || merged;
    EXPECT_EQ(treePicture(debug), treePicture(plain));
    // Merging renumbers constants, so the picture from before the run is a fair comparison only
    // when nothing merged.
    if (!merged) {
      EXPECT_EQ(treePicture(debug), plainPicture);
    }
    if (p.numeric) {
      // A new machine, so that no global left by the first run can hide a difference.
      MiniMachine after;
      ASSERT_TRUE(after.run(debug));
      EXPECT_EQ(after.globals, before.globals);
    }
  }
  // Without this, the case of merged constants could go untested unnoticed.
  EXPECT_TRUE(anyMerged) << "no program exercised merging";
}

}  // namespace
