/*
 * Checks that rebaseProto reorders a function's constant table to follow that of a base function
 * while the code keeps its meaning. Hand-built cases pin down the table order, operand forms, jump
 * widening, nested functions and refusals; random code then probes the same rules, and compiled
 * programs show the effect on real output. A typical test builds or compiles a base and a
 * function, calls rebaseProto(f, base), which changes f in place, and then decodes f to compare it
 * with what went in. Expected constants are compared by bits or by object, so a value that is
 * merely equal as a number does not pass.
 */
#include "compiler/rebase.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/compile_support.h"
#include "tests/protobuild.h"
#include "tests/support.h"
#include "tests/tool_programs.h"

namespace {

class RebaseTest : public StateTest {};

// Code that pushes each constant once, with the canonical forms.
Bytes pushEach(size_t n) {
  // The two leading entries have opcodes below 0, so encode writes them as plain header bytes, 4
  // and 0. With n = 0 the code is just those two bytes and ENDCODE, which is enough for a base
  // whose constants alone matter to the test.
  std::vector<GenInstr> body = {{kOpStack, 4}, {kOpArgs, 0}};
  for (size_t i = 0; i < n; i++)
    body.push_back(i < 8 ? GenInstr{PUSHCONSTANT0 + int(i), int(i)} : i <= 255 ? GenInstr{PUSHCONSTANT, int(i)}
                                                                                   : GenInstr{PUSHCONSTANTW, int(i)});
  body.push_back({ENDCODE});
  return encode(body);
}

// The constant each PUSHCONSTANT of the code names, in code order.
std::vector<Value> pushedConstants(const FunctionProto* f) {
  // The short, byte and word forms share the family PUSHCONSTANT, so the result does not depend on
  // which form the rebase chose. Operands are looked up in the function's current table: call this
  // after the rebase and it shows whether code and table still agree.
  std::vector<Value> out;
  for (const Located& l : decodeAll(f))
    if (l.d.family == PUSHCONSTANT) out.push_back(f->consts[l.d.operand]);
  return out;
}

// One rebase of the table: `base` and `func` go in, and `expected` is the function's whole table
// afterwards, in index order.
struct TableCase {
  const char* what;
  std::vector<Value> base;
  std::vector<Value> func;
  std::vector<Value> expected;
};

TEST_F(RebaseTest, ConstantsTakeTheBaseIndexes) {
  Value x = str("x"), y = str("y"), z = str("z"), s = str("s"), t = str("t"), a = str("a"), b = str("b");
  Value zero = num(0), minusZero = num(-0.0f), one = num(1), oneText = str("1");
  // Two different payloads, since sameValue compares the bits of numbers: the expected table
  // {nanA, nanB} then also shows which NaN ended at which index.
  Value nanA = num(std::nanf("1")), nanB = num(std::nanf("2"));
  // Built with an explicit length because str() stops at the zero byte; both would come out as "a"
  // and match.
  Value zeroB = makeString(internStringLen("a\0b", 3)), zeroC = makeString(internStringLen("a\0c", 3));
  // In the first case x and y take base indexes 0 and 1, and z, which the base lacks, gets the
  // last one, 2. With an empty base nothing matches and the slots are given out from the end: y
  // gets 2, x gets 1 and z gets 0, hence {z, x, y}.
  const TableCase cases[] = {
      {"matched take the base's indexes, the unmatched the last", {x, y}, {y, z, x}, {x, y, z}},
      {"missing base constants are appended", {a, num(1)}, {b}, {a, num(1), b}},
      {"equal strings pair one to one, first to first", {s, t, s}, {s, s}, {s, t, s}},
      {"numbers match as floats", {num(1), x}, {x, num(1.0f)}, {num(1), x}},
      {"0 matches -0; the function keeps its own", {zero}, {minusZero}, {minusZero}},
      {"a duplicate in the base that nothing needs does no harm", {x, x}, {x, z}, {x, z}},
      {"with nothing matched, the table fills from its end downward", {}, {y, x, z}, {z, x, y}},
      {"a number never matches a string of its text", {oneText, one}, {one, oneText}, {oneText, one}},
      {"a NaN matches nothing, not even a NaN", {nanA}, {nanB}, {nanA, nanB}},
      {"strings are compared past a zero byte", {zeroB}, {zeroC, zeroB}, {zeroB, zeroC}},
  };
  for (const TableCase& c : cases) {
    SCOPED_TRACE(c.what);
    FunctionProto* base = buildProto(pushEach(0), c.base, 0, "base.ixo");
    FunctionProto* f = buildProto(pushEach(c.func.size()), c.func, 3, "new.ixo");
    rebaseProto(f, base);
    expectSameConstants(constsOf(f), c.expected);
    // The code pushed the constants in the order of the old table, so after the renumbering it
    // must still name c.func in that order, whatever the new indexes are.
    expectSameConstants(pushedConstants(f), c.func);
    EXPECT_EQ(f->definedAtLine, 0);
    EXPECT_EQ(f->sourceName, internString("base.ixo"));
  }
}

TEST_F(RebaseTest, FormsFollowTheNewIndex) {
  Value x = str("x"), y = str("y"), z = str("z");
  FunctionProto* base = buildProto(pushEach(0), {x, y});
  // Nine bytes go in. GETGLOBAL with its operand byte loses one and SETGLOBALW with its two
  // operand bytes loses two, as all the new indexes are below 8 and fit the one-byte forms.
  FunctionProto* f = buildProto({2, 0, GETGLOBAL, 1, PUSHCONSTANT2, SETGLOBALW, 0, 0, ENDCODE}, {y, z, x});
  rebaseProto(f, base);
  // z: byte form 1 -> short 2; x: 2 -> 0; y: a word form 0 -> short 1; all canonical now.
  EXPECT_EQ(codeOf(f), (Bytes{2, 0, GETGLOBAL2, PUSHCONSTANT0, SETGLOBAL1, ENDCODE}));
  EXPECT_EQ(f->codeLength, 6);
}

TEST_F(RebaseTest, GrowingOperandWidensJumpsAcrossIt) {
  // Both tables start with the same 255 names. The base then has 45 more, at 255 to 299, which the
  // function lacks, so "target" sits at 255 in the function but at 300 in the base.
  std::vector<Value> baseConsts, funcConsts;
  std::vector<std::string> names;
  for (int i = 0; i < 300; i++) names.push_back((i < 255 ? "c" : "other") + std::to_string(i));
  for (int i = 0; i < 255; i++) funcConsts.push_back(str(names[size_t(i)].c_str()));
  baseConsts = funcConsts;
  for (int i = 255; i < 300; i++) baseConsts.push_back(str(names[size_t(i)].c_str()));
  Value target = str("target");
  funcConsts.push_back(target);  // index 255 in the function, 300 in the base
  baseConsts.push_back(target);

  Bytes fill(253, PUSHNIL0);
  // JMP skips the two-byte PUSHCONSTANT and 253 fill bytes, exactly the 255 a byte operand can
  // hold, and lands on the PUSHNIL0 after the fill. IFFUPJMP goes back 5 bytes (its own 2,
  // PUSHCONSTANT's 2 and PUSHNIL0's 1) to that same instruction.
  Bytes code = {2, 0, JMP, 255, PUSHCONSTANT, 255};
  code.insert(code.end(), fill.begin(), fill.end());
  code.insert(code.end(), {PUSHNIL0, PUSHCONSTANT, 255, IFFUPJMP, 5, ENDCODE});
  // Index 300 is 0x012C, low byte first. The wider push makes the forward distance 3 + 253 = 256,
  // so JMP becomes JMPW with 0x0100; the backward distance grows from 5 to 6 and stays in a byte.
  Bytes expected = {2, 0, JMPW, 0x00, 0x01, PUSHCONSTANTW, 0x2C, 0x01};
  expected.insert(expected.end(), fill.begin(), fill.end());
  expected.insert(expected.end(), {PUSHNIL0, PUSHCONSTANTW, 0x2C, 0x01, IFFUPJMP, 6, ENDCODE});

  FunctionProto* base = buildProto(pushEach(0), baseConsts);
  FunctionProto* f = buildProto(code, funcConsts);
  rebaseProto(f, base);
  EXPECT_EQ(codeOf(f), expected);
  expectSameConstants(constsOf(f), baseConsts);
}

TEST_F(RebaseTest, NestedFunctionsPairByIndex) {
  FunctionProto* baseInner = buildProto(pushEach(0), {str("p"), str("q")}, 5, "base.ixo");
  FunctionProto* base = buildProto(pushEach(0), {proto(baseInner), str("x")}, 0, "base.ixo");
  // The inner functions differ in constants, line and source name, yet they are paired, so the
  // match does not rest on equal contents.
  FunctionProto* inner = buildProto(pushEach(2), {str("q"), str("r")}, 7, "new.ixo");
  FunctionProto* f = buildProto({2, 0, PUSHCONSTANT1, PUSHCONSTANT0, ENDCODE}, {str("y"), proto(inner)}, 0, "new.ixo");
  rebaseProto(f, base);
  // The function's own inner prototype takes index 0, where the base has baseInner; the base's
  // prototype is not copied in. "x" is added because the function lacks it, and "y" goes last.
  expectSameConstants(constsOf(f), {proto(inner), str("x"), str("y")});
  EXPECT_EQ(codeOf(f), (Bytes{2, 0, PUSHCONSTANT0, PUSHCONSTANT2, ENDCODE}));
  // The inner pair is rebased as well: q moves from 0 to the base's index 1, the missing p is
  // added at 0, and r takes the last index, 2.
  expectSameConstants(constsOf(inner), {str("p"), str("q"), str("r")});
  expectSameConstants(pushedConstants(inner), {str("q"), str("r")});
  EXPECT_EQ(inner->definedAtLine, 5);
  EXPECT_EQ(inner->sourceName, internString("base.ixo"));
}

// A rebase that must fail. The code is given as bytes because encode works out jump distances from
// instruction numbers and could not produce these targets; `message` is the whole raised text,
// including the condition that did not hold.
struct RefusalCase {
  const char* what;
  std::vector<Value> base;
  std::vector<Value> func;
  Bytes code;
  const char* message;
};

TEST_F(RebaseTest, RefusesWithoutTouchingTheFunction) {
  Value x = str("x"), y = str("y"), z = str("z");
  Value f1 = proto(buildProto(pushEach(0), {})), f2 = proto(buildProto(pushEach(0), {}));
  Bytes plain = {2, 0, PUSHCONSTANT0, ENDCODE};
  // In the duplicate case y belongs at base index 2, while z, unmatched, would take the last of
  // three slots, also 2. In the jump cases distances count from offset 4, just after the jump: 5
  // leads to 9 in a code of 5 bytes, 1 leads to the operand byte of GETGLOBAL, and a rewind of 9
  // leads to -5.
  const RefusalCase cases[] = {
      {"a nil constant in the base", {x, makeNil()}, {x}, plain,
       "cannot rebase on this base chunk: "
       "ttype(&base->consts[i]) == IXO_T_NUMBER || ttype(&base->consts[i]) == IXO_T_STRING"},
      {"more prototypes in the base than in the function", {f1, f2}, {f1}, plain,
       "cannot rebase on this base chunk: func->nconsts >= base->nconsts"},
      {"a duplicate in the base makes two constants want one index", {x, x, y}, {x, y, z}, plain,
       "cannot rebase on this base chunk: inst[i] != inst[j] for every i != j"},
      {"a forward jump past the end", {x}, {x}, {2, 0, JMP, 5, ENDCODE},
       "cannot rebase on this base chunk: bytesToSkip == 0"},
      {"a forward jump into an instruction", {x}, {x}, {2, 0, JMP, 1, GETGLOBAL, 0, ENDCODE},
       "cannot rebase on this base chunk: bytesToSkip == 0"},
      {"a backward jump before the code", {x}, {x}, {2, 0, IFTUPJMP, 9, ENDCODE},
       "cannot rebase on this base chunk: bytesToRewind == 0"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.what);
    FunctionProto* base = buildProto(pushEach(0), c.base, 1, "base.ixo");
    FunctionProto* f = buildProto(c.code, c.func, 2, "new.ixo");
    EXPECT_EQ(raisedMessage([&] { rebaseProto(f, base); }), c.message);
    // A refusal must leave the function as it was. Base and function have different lines and
    // names, so a header taken over before the failure would show here.
    EXPECT_EQ(codeOf(f), c.code);
    expectSameConstants(constsOf(f), c.func);
    EXPECT_EQ(f->definedAtLine, 2);
    EXPECT_EQ(f->sourceName, internString("new.ixo"));
  }
}

TEST_F(RebaseTest, ConstantTableOverflow) {
  std::vector<Value> many;
  // Whole numbers of this size are exact as floats, so the 65534 constants are all distinct and
  // none matches the base's string. That string would have to be added as entry 65535, which is
  // refused.
  for (int i = 0; i < 65534; i++) many.push_back(num(float(i)));
  FunctionProto* base = buildProto(pushEach(0), {str("missing")});
  FunctionProto* f = buildProto(pushEach(0), many);
  EXPECT_EQ(raisedMessage([&] { rebaseProto(f, base); }), "constant table overflow");
  EXPECT_EQ(f->nconsts, 65534);
}

TEST_F(RebaseTest, RandomFunctionsKeepTheirMeaning) {
  std::mt19937 rng(99);
  Value pool[] = {str("a"), str("b"), str("c"), str("d"), num(1), num(2), num(0.25f), num(7)};
  for (int round = 0; round < 300; round++) {
    SCOPED_TRACE(round);
    std::vector<Value> func, baseConsts;
    // Drawn with repeats, so a function may hold the same constant several times.
    for (int i = int(rng() % 30); i > 0; i--) func.push_back(pool[rng() % 8]);
    if (round % 10 == 0)  // constants past 255 push operands into word forms
      for (int i = 0; i < 300; i++) func.push_back(num(float(100 + i)));
    // Every fourth round rebases onto an identical table, where no index moves.
    bool same = round % 4 == 0;
    if (same) {
      baseConsts = func;
    } else {
      // Takes each pool value at most once. A duplicate in the base could make two constants want
      // one index, and the rebase would refuse instead of succeeding as this test expects.
      for (const Value& v : pool)
        if (rng() % 2) baseConsts.push_back(v);
      std::shuffle(baseConsts.begin(), baseConsts.end(), rng);
    }
    // Every seventh round may have up to 400 instructions, long enough for jumps that need word
    // operands. Rounds with identical tables get no SETLINEs or raw NOP bytes.
    std::vector<GenInstr> body =
        randomBody(rng, 1 + int(rng() % (round % 7 == 0 ? 400 : 40)), int(func.size()), !same);
    Bytes code = encode(body);
    FunctionProto* base = buildProto(pushEach(0), baseConsts);
    FunctionProto* f = buildProto(code, func);
    rebaseProto(f, base);
    // The predicate drops nothing: a rebase must keep every instruction, in order.
    expectSameMeaning(body, func, f, [](const GenInstr&) { return false; });
    ASSERT_GE(f->nconsts, base->nconsts);
    for (int32_t j = 0; j < base->nconsts; j++)
      EXPECT_TRUE(sameValue(f->consts[j], base->consts[j])) << "base index " << j;
    if (same) {
      // randomBody also picks forms wider than an index needs, so this demands that an operand
      // whose index stays the same keeps its form too.
      EXPECT_EQ(codeOf(f), code);
    }
  }
}

// Code and constants as a loaded chunk may hold them. The rebase either
// succeeds with code that decodes to its full length or refuses and leaves
// the function alone; under the sanitizers it stays inside every block.
TEST_F(RebaseTest, ArbitraryInputIsRebasedOrRefused) {
  std::mt19937 rng(5);
  // Holds nil and duplicates on purpose, so that refusals over the constants come up as well as
  // those over the code.
  Value pool[] = {str("x"), num(1), makeNil(), str("y"), num(1), str("x")};
  for (int round = 0; round < 2000; round++) {
    SCOPED_TRACE(round);
    Bytes code(rng() % 40);
    // About a third of the bytes are drawn from 0 to 7, which makes small values more frequent
    // than uniform bytes would.
    for (uint8_t& byte : code) byte = uint8_t(rng() % 3 == 0 ? rng() % 8 : rng());
    std::vector<Value> func, baseConsts;
    for (int i = int(rng() % 6); i > 0; i--) func.push_back(pool[rng() % 6]);
    for (int i = int(rng() % 4); i > 0; i--) baseConsts.push_back(pool[rng() % 6]);
    FunctionProto* base = buildProto(pushEach(0), baseConsts);
    FunctionProto* f = buildProto(code, func);
    std::string message = raisedMessage([&] { rebaseProto(f, base); });
    if (message == "<no error>") {
      int32_t decoded = 0;
      // decodeAll stops at ENDCODE, so the sizes add up to the full length only if nothing follows
      // ENDCODE and no instruction runs past the end.
      for (const Located& l : decodeAll(f)) decoded += l.d.size;
      EXPECT_EQ(decoded, f->codeLength);
      EXPECT_GE(f->nconsts, base->nconsts);
    } else {
      // The tables are far too small to overflow, so a refusal of the base is the one error
      // accepted here.
      EXPECT_EQ(message.rfind("cannot rebase on this base chunk: ", 0), 0u) << message;
      EXPECT_EQ(codeOf(f), code);
      expectSameConstants(constsOf(f), func);
    }
  }
}

class RebaseCompiledTest : public CompileTest {};

TEST_F(RebaseCompiledTest, UnchangedProgramOnItsOwnCompile) {
  for (const ToolProgram& p : toolPrograms()) {
    for (bool debug : {false, true}) {
      SCOPED_TRACE(std::string(p.what) + (debug ? " with debug information" : ""));
      generateDebugInfo = debug;
      FunctionProto* base = compile(p.source);
      FunctionProto* f = compile(p.source);
      ASSERT_TRUE(base != nullptr && f != nullptr);
      rebaseProto(f, base);
      // The two compiles give separate prototype objects, so the trees are compared as text,
      // nested functions included.
      EXPECT_EQ(treePicture(f), treePicture(base));
    }
  }
}

// Bytes of the longer code outside the common prefix and suffix: how much a
// patch from one to the other must carry at least.
int32_t changedBytes(const FunctionProto* a, const FunctionProto* b) {
  int32_t shorter = std::min(a->codeLength, b->codeLength);
  int32_t prefix = 0, suffix = 0;
  while (prefix < shorter && a->code[prefix] == b->code[prefix]) prefix++;
  // The suffix may not reach into the prefix. For codes of 3 and 4 equal bytes the prefix is 3 and
  // the suffix must stay 0, giving 1 changed byte; counted freely it would be 3 and the result -2.
  while (suffix < shorter - prefix && a->code[a->codeLength - 1 - suffix] == b->code[b->codeLength - 1 - suffix])
    suffix++;
  return std::max(a->codeLength, b->codeLength) - prefix - suffix;
}

// An edit of the large program: the first place where `from` occurs is replaced by `to`.
struct EditCase {
  const char* what;
  std::string from;
  std::string to;
};

TEST_F(RebaseCompiledTest, SmallEditKeepsTheBaseConstantOrder) {
  const std::string source = largeProgram(400);
  const EditCase cases[] = {
      {"a new global at the top", "i = 0\n", "zz_new = 1 i = 0\n"},
      {"a new statement and a changed number in the middle", "v200 = i + 200.5\n", "zz_new = 1 v200 = i + 200.75\n"},
      {"a statement removed", "s201 = \"text201\"", "s201 = 1"},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::string edited = source;
    size_t at = edited.find(c.from);
    // Without this check a change to largeProgram could leave the text unedited, or make replace
    // throw.
    ASSERT_NE(at, std::string::npos);
    edited.replace(at, c.from.size(), c.to);
    FunctionProto* base = compile(source);
    // The same edited source, left unrebased, is the yardstick for what the rebase gains.
    FunctionProto* plain = compile(edited);
    FunctionProto* f = compile(edited);
    ASSERT_TRUE(base != nullptr && plain != nullptr && f != nullptr);
    rebaseProto(f, base);

    ASSERT_GE(f->nconsts, base->nconsts);
    int32_t movedWithout = 0;
    for (int32_t j = 0; j < base->nconsts; j++) {
      const Value& b = base->consts[j];
      if (b.tag == IXO_T_FUNCTION) {
        // Function constants are separate objects in each compile and sameValue would compare
        // their pointers, so their contents are compared instead.
        ASSERT_EQ(f->consts[j].tag, IXO_T_FUNCTION) << j;
        EXPECT_EQ(treePicture(f->consts[j].proto), treePicture(b.proto)) << j;
      } else {
        EXPECT_TRUE(sameValue(f->consts[j], b)) << j;
      }
      if (j >= plain->nconsts || !sameValue(plain->consts[j], b)) movedWithout++;
    }
    EXPECT_GT(movedWithout, 0);
    // The pair of limits is the point of the rebase: a small edit alters at most 8 bytes of
    // rebased code, but over 1000 without it, because shifted indexes change operands throughout.
    EXPECT_LE(changedBytes(f, base), 8);
    EXPECT_GT(changedBytes(plain, base), 1000);
  }
}

int wordJumps(const FunctionProto* f) {
  int n = 0;
  for (const Located& l : decodeAll(f))
    if (isJumpFamily(l.d.family) && l.d.size == 3) n++;
  return n;
}

// Constants that move past 255 grow their instructions from one byte to
// three; the loop's jumps must widen and still land where they did.
TEST_F(RebaseCompiledTest, GrowingLoopBodyRunsTheSame) {
  // The base names g0 to g299 in order, so g290 to g299 lie past index 255 there. The tested
  // program uses just those ten and n, so its own compile gives them low indexes.
  std::string baseSource;
  for (int k = 0; k < 300; k++) baseSource += "g" + std::to_string(k) + " = 0\n";
  std::string source;
  for (int k = 290; k < 300; k++) source += "g" + std::to_string(k) + " = 1\n";
  source += "n = 0\nwhile n < 3 do\n";
  // Each of the 45 statements reads one global and writes one. That is 90 instructions growing by
  // one or two bytes each, enough to carry the loop past 255 bytes.
  for (int k = 0; k < 45; k++)
    source += "  g" + std::to_string(290 + k % 10) + " = g" + std::to_string(290 + (k * 7) % 10) + " + 1\n";
  source += "  if n == 1 then g290 = g291 * 2 else g291 = g292 - 1 end\n  n = n + 1\nend\n";
  FunctionProto* base = compile(baseSource);
  FunctionProto* plain = compile(source);
  FunctionProto* f = compile(source);
  ASSERT_TRUE(base != nullptr && plain != nullptr && f != nullptr);
  rebaseProto(f, base);
  // Shows that the loop fitted byte jumps before, so the word jumps counted next come from the
  // rebase.
  EXPECT_EQ(wordJumps(plain), 0);
  EXPECT_GT(wordJumps(f), 0);
  MiniMachine before, after;
  ASSERT_TRUE(before.run(plain));
  ASSERT_TRUE(after.run(f));
  EXPECT_EQ(after.globals, before.globals);
  // Confirms that the loop ran its three rounds, so the equal globals above are not those of two
  // programs that left it early.
  EXPECT_EQ(before.number("n"), 3);
}

}  // namespace
