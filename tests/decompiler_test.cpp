// The decompiler: whole outputs for small programs, the round trip through
// the compiler, the expression printer on its own, hostile chunks and the
// deixo command line.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <tuple>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/bytecode/opcode.h"
#include "decompiler/decompiler.h"
#include "decompiler/engine.h"
#include "decompiler/expression.h"
#include "decompiler/first_walk.h"
#include "decompiler/linear_walk.h"
#include "decompiler/scope.h"
#include "tests/program_generator.h"
#include "tests/compile_support.h"
#include "tests/proto_support.h"

namespace {

using Code = std::vector<uint8_t>;

// Same code, same constants (strings are interned, so the same objects) and
// the same nesting.
void expectSameProto(const FunctionProto* a, const FunctionProto* b, const std::string& where) {
  // The listings are compared first because they show a mismatch as readable instruction names. An
  // ASSERT here returns from this call only, so a caller goes on after a failed nested prototype.
  ASSERT_EQ(listing(a), listing(b)) << where;
  // Equal lengths are a precondition of the memcmp below, which reads codeLength bytes from both
  // buffers.
  ASSERT_EQ(a->codeLength, b->codeLength) << where;
  // This also covers bytes 0 and 1, which listing() leaves out because instructions() starts
  // decoding at byte 2.
  EXPECT_EQ(std::memcmp(a->code, b->code, size_t(a->codeLength)), 0) << where;
  // The loop indexes both tables with one counter, so a difference in size has to stop the
  // comparison here.
  ASSERT_EQ(a->nconsts, b->nconsts) << where;
  for (int32_t k = 0; k < a->nconsts; k++) {
    const Value &x = a->consts[k], &y = b->consts[k];
    // The tag of x alone picks the member that is read from both values below, so differing tags
    // must end the comparison first.
    ASSERT_EQ(x.tag, y.tag) << where << " constant " << k;
    // Numbers are compared by their bytes, not with ==, so 0 and -0 count as different and a NaN
    // matches an identical NaN. Functions recurse, and `where` grows into a path such as main/2/0
    // that names the failing constant.
    if (x.tag == IXO_T_NUMBER)
      EXPECT_EQ(std::memcmp(&x.number, &y.number, sizeof x.number), 0) << where << " constant " << k;
    else if (x.tag == IXO_T_STRING)
      EXPECT_EQ(x.string, y.string) << where << " constant " << k;
    else if (x.tag == IXO_T_FUNCTION)
      expectSameProto(x.proto, y.proto, where + "/" + std::to_string(k));
  }
}

// Adds the two steps the tests here are built from: source to printed text, and printed text back
// to code. Both work through the global generateDebugInfo, which the base fixture clears before
// and after each test.
class DecompileTest : public CompileTest {
 protected:
  // Prints `source` after compiling it with debug information on or off. The flag is cleared again
  // right after the compile, because callers go on to compile the printed text and that code must
  // hold no line instructions. A failed compile has already been reported by compile(), and the
  // result is then an empty string.
  std::string decompile(const std::string& source, bool debug = false) {
    generateDebugInfo = debug;
    FunctionProto* f = compile(source);
    generateDebugInfo = false;
    return f ? decompileToString(f) : "";
  }

  // The printed source compiles to the code, constants and nesting of the
  // original, compiled with or without debug information (line
  // instructions aside: the text is recompiled without them).
  void expectRoundTrip(const std::string& source) {
    // The reference is compiled while the flag is off and serves both passes of the loop, so the
    // text printed from debug code is also measured against code without line instructions.
    FunctionProto* plain = compile(source);
    ASSERT_NE(plain, nullptr);
    for (bool debug : {false, true}) {
      const std::string text = decompile(source, debug);
      // Attaches the printed text to each failure in this pass, including one raised inside
      // compile() or expectSameProto.
      SCOPED_TRACE((debug ? "with debug information:\n" : "without debug information:\n") + text);
      EXPECT_EQ(text.find("error:"), std::string::npos);
      FunctionProto* again = compile(text);
      // Returns from this helper only. A test that loops over sources continues with its next one.
      ASSERT_NE(again, nullptr);
      // Prototypes are compared by content; string constants can be compared by pointer because
      // both compiles intern their strings in the same state.
      expectSameProto(plain, again, "main");
    }
  }
};

// One row of a table test. The two expected texts mostly differ in names: without local records a
// slot prints as arg1 or local1, with them it prints under the name in the source.
struct Case {
  const char* title;
  const char* source;
  const char* plain;  // printed without debug information
  const char* debug;  // printed with it ("" when the same)
};

// Each construct, printed as the decompiler prints it.
const Case kConstructs[] = {
    {"locals and the two passes", "local a = 1 a = a + 2 print(a)",
     "local local1 = 1\nlocal1 = local1 + 2\nprint(local1)\n", "local a = 1\na = a + 2\nprint(a)\n"},
    {"multiple assignment", "x, y = 1, 2 x, y = y, x z = 3",
     "x, y = 1, 2\nx, y = y, x\nz = 3\n", ""},
    {"table targets take table and key from under the values", "t.x, y = 1, 2 a.b, c[d] = 1, 2 t.e = 0",
     "t.x, y = 1, 2\na.b, c[d] = 1, 2\nt[\"e\"] = 0\n", ""},
    {"local declarations", "local a, b, c local x = f() local p, q = f() local m, n = 1, 2",
     "local local1, local2, local3\nlocal local4 = f()\nlocal local5, local6 = f()\nlocal local7 = 1\n"
     "local local8 = 2\n",
     "local a, b, c\nlocal x = f()\nlocal p, q = f()\nlocal m = 1\nlocal n = 2\n"},
    {"calls", "f() obj:m(1, 2) a, b = f() g(f()) t.f \"s\" t:u{1}",
     "f()\nobj:m(1, 2)\na, b = f()\ng(f())\nt.f(\"s\")\nt:u({ 1 })\n", ""},
    {"returns", "if a then return end if b then return 1, 2 end return f()",
     "if a then\n    return\nend\nif b then\n    return 1, 2\nend\nreturn f()\n", ""},
    {"and, or and priorities",
     "x = a and b or c y = a and (b or c) z = not (a == b) w = -(a + b) v = -a ^ b u = (a .. b) .. c .. (d .. e)",
     "x = a and b or c\ny = a and (b or c)\nz = not (a == b)\nw = -(a + b)\nv = -a ^ b\nu = a .. b .. c .. (d .. e)\n",
     ""},
    {"constructors of both kinds",
     "t = {} u = {1, 2, 3} v = {x = 1, [2] = 5, [\"end\"] = 3, fun = 4, ends = 5} w = {1, {2}; k = {b = 3}}",
     "t = { }\nu = { 1, 2, 3 }\nv = { x = 1, [2] = 5, [\"end\"] = 3, [\"fun\"] = 4, ends = 5 }\n"
     "w = { 1, { 2 }; k = { b = 3 } }\n",
     ""},
    {"numbers with nine significant digits", "x = 0.1 y = 1e10 z = 0.5 w = 65535 v = 1e-5",
     "x = 0.100000001\ny = 1e+10\nz = 0.5\nw = 65535\nv = 9.99999975e-06\n", ""},
    {"string escapes", "s = \"\\t\\\"\\1\\0\\27\\200\\\\\\n\"", "s = \"\\t\\\"\\1\\0\\27\\200\\\\\\n\"\n", ""},
    {"nested functions with upvalues and varargs",
     "function add(a, b) return a + b end\n"
     "function sum(n, ...)\n  local total = n\n  return function(k) return %total + k + %arg end\nend",
     "add = function(arg1, arg2) -- line 1\n    return arg1 + arg2\nend\n"
     "sum = function(arg1, ...) -- line 2\n    local local1 = arg1\n"
     "    return function(arg1) -- line 4\n        return %local1 + arg1 + %arg\n    end\nend\n",
     "add = function(a, b) -- line 1\n    return a + b\nend\n"
     "sum = function(n, ...) -- line 2\n    local total = n\n"
     "    return function(k) -- line 4\n        return %total + k + %arg\n    end\nend\n"},
    {"methods keep self", "function obj:m(x) self.n = x end",
     "obj.m = function(arg1, arg2) -- line 1\n    arg1[\"n\"] = arg2\nend\n",
     "obj.m = function(self, x) -- line 1\n    self[\"n\"] = x\nend\n"},
    {"if, elseif and else",
     "if a then b() elseif c then d() elseif e then f() else g() end\n"
     "if a then b() elseif c then d() end\n"
     "if a then b() else if c then d() end x = 1 end",
     "if a then\n    b()\nelseif c then\n    d()\nelseif e then\n    f()\nelse\n    g()\nend\n"
     "if a then\n    b()\nelseif c then\n    d()\nend\n"
     "if a then\n    b()\nelse\n    if c then\n        d()\n    end\n    x = 1\nend\n",
     ""},
    {"elseif conditions with calls and and/or, and one passing all results",
     "if a then x() elseif f(1) and b then y() end if a then x() elseif f(g()) then y() end",
     "if a then\n    x()\nelseif f(1) and b then\n    y()\nend\n"
     "if a then\n    x()\nelseif f(g()) then\n    y()\nend\n",
     ""},
    {"while and repeat", "while i < 10 and j or k do i = i + 1 end repeat repeat x = x + 1 until x > 5 until y",
     "while i < 10 and j or k do\n    i = i + 1\nend\nrepeat\n    repeat\n        x = x + 1\n    until x > 5\nuntil y\n",
     ""},
    {"locals of blocks", "local z = 3 repeat local w = z z = z - 1 until z == 0 if z then local q = 1 end",
     "local local1 = 3\nrepeat\n    local local2 = local1\n    local1 = local1 - 1\nuntil local1 == 0\n"
     "if local1 then\n    local local2 = 1\nend\n",
     "local z = 3\nrepeat\n    local w = z\n    z = z - 1\nuntil z == 0\nif z then\n    local q = 1\nend\n"},
};

// Each row is checked for its exact text in both modes and then for the round trip. The exact text
// alone would not show that it compiles back to the same code, and the round trip alone would
// accept a change of layout.
TEST_F(DecompileTest, PrintsEachConstruct) {
  for (const Case& c : kConstructs) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(decompile(c.source), c.plain);
    EXPECT_EQ(decompile(c.source, true), *c.debug ? c.debug : c.plain);
    expectRoundTrip(c.source);
  }
}

// Text that read back as something else before the decompiler learnt better.
const Case kMends[] = {
    {"a minus before a minus is no comment", "x = -(-y) z = not -y w = - - -y", "x = - -y\nz = not -y\nw = - - -y\n",
     ""},
    {"list and record parts are separated by a semicolon", "t = {1, 2; x = 3} u = {x = 1; 2}",
     "t = { 1, 2; x = 3 }\nu = { x = 1; 2 }\n", ""},
    {"a vararg header ends with ... and arg names the extra arguments",
     "f = function(a, ...) local n = arg.n return a, n end g = function(...) return arg end",
     "f = function(arg1, ...) -- line 1\n    local local1 = arg.n\n    return arg1, local1\nend\n"
     "g = function(...) -- line 1\n    return arg\nend\n",
     "f = function(a, ...) -- line 1\n    local n = arg.n\n    return a, n\nend\n"
     "g = function(...) -- line 1\n    return arg\nend\n"},
    {"a do block keeps its locals apart", "x = 1 do local a = 2 print(a) end print(a)",
     "x = 1\ndo\n    local local1 = 2\n    print(local1)\nend\nprint(a)\n",
     "x = 1\ndo\n    local a = 2\n    print(a)\nend\nprint(a)\n"},
    {"a do block at the end of a part needs no do", "if c then x = 1 do local a = 2 end end",
     "if c then\n    x = 1\n    local local1 = 2\nend\n", "if c then\n    x = 1\n    local a = 2\nend\n"},
    {"surplus values of an assignment and of a declaration", "a = 1, 2 b, c = 1, 2, 3 local d = 4, 5",
     "a = 1, 2\nb, c = 1, 2, 3\nlocal local1 = 4, 5\n", "a = 1, 2\nb, c = 1, 2, 3\nlocal d = 4, 5\n"},
    {"the local records tell surplus values from a do block",
     "local p = 1, 2 do local b = 3, 4 print(b) end",
     "local local1 = 1, 2\ndo\n    local local2 = 3, 4\n    print(local2)\nend\n",
     "local p = 1, 2\ndo\n    local b = 3, 4\n    print(b)\nend\n"},
    {"a decimal escape before a digit has three digits", "s = \"\\0012\" t = \"\\1a\" u = \"\\0279\"",
     "s = \"\\0012\"\nt = \"\\1a\"\nu = \"\\0279\"\n", ""},
    {"a local closure is declared after its CLOSURE", "local x = 1 local f = function() return %x end",
     "local local1 = 1\nlocal local2 = function() -- line 1\n    return %local1\nend\n",
     "local x = 1\nlocal f = function() -- line 1\n    return %x\nend\n"},
    {"generated names step aside for upvalues and globals",
     "f = function(a) return function(b) return %a, b end end local x = 1 print(local1, x)",
     "f = function(arg1) -- line 1\n    return function(arg1_1) -- line 1\n        return %arg1, arg1_1\n    end\nend\n"
     "local local1_1 = 1\nprint(local1, local1_1)\n",
     "f = function(a) -- line 1\n    return function(b) -- line 1\n        return %a, b\n    end\nend\n"
     "local x = 1\nprint(local1, x)\n"},
    {"generated names step aside for globals that only other functions use",
     "f = function(a) return a end g = function() return function() return arg1, local1 end end "
     "local x = 1 h = function() local y = 2 return y end",
     "f = function(arg1_1) -- line 1\n    return arg1_1\nend\n"
     "g = function() -- line 1\n    return function() -- line 1\n        return arg1, local1\n    end\nend\n"
     "local local1_1 = 1\nh = function() -- line 1\n    local local1_1 = 2\n    return local1_1\nend\n",
     "f = function(a) -- line 1\n    return a\nend\n"
     "g = function() -- line 1\n    return function() -- line 1\n        return arg1, local1\n    end\nend\n"
     "local x = 1\nh = function() -- line 1\n    local y = 2\n    return y\nend\n"},
    {"a generated name keeps a field's and a string's text, which name no global",
     "t.local1 = 1 local x = 2 print(x, \"arg1\")", "t.local1 = 1\nlocal local1 = 2\nprint(local1, \"arg1\")\n",
     "t.local1 = 1\nlocal x = 2\nprint(x, \"arg1\")\n"},
    {"a slot is named by the local active there", "if a then local b = 1 end local c = 2 x = c",
     "if a then\n    local local1 = 1\nend\nlocal local1 = 2\nx = local1\n",
     "if a then\n    local b = 1\nend\nlocal c = 2\nx = c\n"},
    {"an infinite number", "x = 1e39", "x = 1e39\n", ""},
    {"a dropped call keeps its place among the values", "x = g(), f() y = 1, 2, f()",
     "x = g(), f()\ny = 1, 2, f()\n", ""},
    {"padding nils stay implicit", "a, b, c = 1 d, e = nil", "a, b, c = 1\nd, e = nil, nil\n", ""},
    {"initialisers that see the outer names stay in one declaration",
     "local x, y = 1, x local s, f = 2, function() return s end local u, v = 3, f(u), u",
     "local local1 = 1\nlocal local2 = x\nlocal local3 = 2\nlocal local4 = function() -- line 1\n    return s\nend\n"
     "local local5 = 3\nlocal local6 = local4(u), u\n",
     "local x, y = 1, x\nlocal s, f = 2, function() -- line 1\n    return s\nend\nlocal u, v = 3, f(u), u\n"},
    {"a record key naming an enclosing local is bracketed",
     "local x = 1 f = function() return {local1 = 2, y = 3} end",
     "local local1 = 1\nf = function() -- line 1\n    return { [\"local1\"] = 2, y = 3 }\nend\n",
     "local x = 1\nf = function() -- line 1\n    return { local1 = 2, y = 3 }\nend\n"},
    {"a statement starting with % after until", "local t = {} f = function() repeat until 1; %t.y = 2 end",
     "local local1 = { }\nf = function() -- line 1\n    repeat\n    until 1;\n    %local1.y = 2\nend\n",
     "local t = { }\nf = function() -- line 1\n    repeat\n    until 1;\n    %t.y = 2\nend\n"},
    {"a return followed by more code was a do return end", "do return end x = 1",
     "do\n    return\nend\nx = 1\n", ""},
};

// Applies the same checks as PrintsEachConstruct to sources whose obvious printing would change
// meaning. For example, -(-y) printed without the space would give --y, which starts a comment.
TEST_F(DecompileTest, MendsTextThatReadsBackOtherwise) {
  for (const Case& c : kMends) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(decompile(c.source), c.plain);
    EXPECT_EQ(decompile(c.source, true), *c.debug ? c.debug : c.plain);
    expectRoundTrip(c.source);
  }
}

// Chunks that turn the local records on or off midway: a generated name
// meets the recorded names of the functions nested in it. (Their line
// instructions keep them out of expectRoundTrip; the round-trip test
// compares them without.)
const Case kMixedRecords[] = {
    {"a generated local steps aside for a recorded name of a function capturing it",
     "local a\n$debug\nf = function(local1) return %a end",
     "local local1_1\nf = function(local1) -- line 3\n    return %local1_1\nend\n",
     "local a\nf = function(local1) -- line 3\n    return %a\nend\n"},
    {"only the captured slot steps aside", "local a, b\n$debug\nf = function(local1) return %b end",
     "local local1, local2\nf = function(local1) -- line 3\n    return %local2\nend\n",
     "local a, b\nf = function(local1) -- line 3\n    return %b\nend\n"},
    {"a generated parameter steps aside for a recorded one of a function capturing it",
     "f = function(k)\n$debug\ng = function(arg1) return %k end\nend",
     "f = function(arg1_1) -- line 1\n    g = function(arg1) -- line 3\n        return %arg1_1\n    end\nend\n",
     "f = function(k) -- line 1\n    g = function(arg1) -- line 3\n        return %k\n    end\nend\n"},
    {"a generated parameter steps aside for a recorded upvalue",
     "f = function(arg1)\n$nodebug\ng = function(k) return %arg1 end\nend",
     "f = function(arg1) -- line 1\n    g = function(arg1_1) -- line 3\n        return %arg1\n    end\nend\n", ""},
};

// Both modes are run because the $debug and $nodebug lines switch the records partway through a
// chunk, so the initial setting decides which of the outer names were recorded.
TEST_F(DecompileTest, GeneratedNamesStepAsideForRecordedOnes) {
  for (const Case& c : kMixedRecords) {
    SCOPED_TRACE(c.title);
    for (bool debug : {false, true}) {
      const std::string text = decompile(c.source, debug);
      // The && binds tighter than the ?:, so the plain text is expected both when the pass runs
      // without debug information and when the row gives no separate debug text.
      EXPECT_EQ(text, debug && *c.debug ? c.debug : c.plain);
      EXPECT_NE(compile(text), nullptr) << text;
    }
  }
}

// Builds four expressions with 25 nested operators each, to see that the printer breaks up long
// right-nested chains. Only the power chain is matched as text; the others are covered by the
// round trip.
TEST_F(DecompileTest, KeepsChainsWithinTwentyPendingOperators) {
  std::string pow = "x", notChain = "x", minus = "x", concat = "x";
  for (int i = 0; i < 25; i++) {
    // Each pass wraps the previous string, so the nesting grows to the right: (y ^ x), then (y ^
    // (y ^ x)), and so on to 25 operators.
    pow = "(y ^ " + pow + ")";
    notChain = "not (" + notChain + ")";
    minus = "-(" + minus + ")";
    concat = "(y .. " + concat + ")";
  }
  const std::string source = "a = " + pow + " b = " + notChain + " c = " + minus + " d = " + concat;
  const std::string text = decompile(source);
  // The 21st operator of a chain opens a parenthesis of its own.
  std::string expectedPow = "a = ";
  // Twenty operators are printed bare and the remaining five stand inside the added parentheses,
  // 20 + 5 = 25. The source had parentheses around every level, so the bare part also shows that
  // needless ones are dropped.
  for (int i = 0; i < 20; i++) expectedPow += "y ^ ";
  expectedPow += "(y ^ y ^ y ^ y ^ y ^ x)\n";
  // A search is used because the text also holds the statements for b, c and d. The newline at the
  // end of the expected string makes sure nothing follows the closing parenthesis.
  EXPECT_NE(text.find(expectedPow), std::string::npos) << text;
  expectRoundTrip(source);
}

// Source allows chains of any length: operators that group from the left,
// "and"/"or", and fields, indexes and calls on what comes before them. Each
// kind at lengths past the point where the printer used to give up, and at
// one whose code comes near the 64K a jump can cross.
TEST_F(DecompileTest, RoundTripsLongChainsOfEveryKind) {
  struct Chain {
    const char* title;
    const char* start;
    std::vector<std::string> links;  // taken in turn
    const char* end;
  };
  const Chain chains[] = {
      {"arithmetic of both priorities", "x = a", {" + a", " - b", " * c", " / d"}, ""},
      {"comparisons", "x = a", {" == b", " < c", " >= d", " ~= e", " <= f", " > g"}, ""},
      {"concatenation", "s = a", {" .. b", " .. \"s\"", " .. 1"}, ""},
      {"and and or", "x = a", {" and b", " or c"}, ""},
      {"alternatives of an if", "if a == 0", {" or a == 1", " or a == b"}, " then y = 1 end"},
      {"a while condition", "while a < 1", {" and b", " and c ~= 2"}, " do y = 1 end"},
      {"fields", "x = a", {".b"}, ""},
      {"indexes", "x = a", {"[1]", "[b]", "[\"s\"]"}, ""},
      {"calls", "f", {"()", "(1)", " \"s\"", "{ }"}, ""},
      {"method calls", "a", {":m()", ":n(1, 2)"}, ""},
      {"all postfix forms", "x = a", {".b", "[c]", "(d)", ":m(e)", " \"s\"", "{ 1 }"}, ""},
      {"an assignment target", "a", {".b", "[1]"}, " = 1"},
      {"a call argument and a list item", "f(1, { a", {" + a", " * 2"}, " }, 3)"},
      {"a record value and a key", "t = { k = a", {" - a", ".b"}, ", [a.b.c .. d] = 1 }"},
      {"a return value in a nested function", "function f(v) return %a", {" + v", ":m(v)", "[%b]"}, " end"},
      // The initialiser reads the global v, not the local it declares.
      {"the initialiser of a local of a name it reads", "local v = v", {" .. v", ".v"}, " return v"},
  };
  for (const Chain& chain : chains) {
    auto source = [&](int length) {
      std::string s = chain.start;
      for (int i = 0; i < length; i++) s += chain.links[size_t(i) % chain.links.size()];
      return s + chain.end;
    };
    const FunctionProto* sample = compile(source(2000));
    ASSERT_NE(sample, nullptr) << chain.title;
    int64_t code = sample->codeLength;
    for (int32_t k = 0; k < sample->nconsts; k++)
      if (sample->consts[k].tag == IXO_T_FUNCTION) code += sample->consts[k].proto->codeLength;
    const int nearLimit = int(2000 * int64_t(60000) / code);
    for (int length : {400, 2000, nearLimit}) {
      SCOPED_TRACE(std::string(chain.title) + ", " + std::to_string(length) + " links");
      expectRoundTrip(source(length));
    }
  }
}

// The deepest nesting a source can have prints without meeting the guard
// that stops hostile chunks. Prefix operators hold no value on the stack, so
// every level of parentheses can hold as many as the operator stack takes;
// a binary operator holds its left operand, which bounds the other forms by
// the frame's 255 values instead.
TEST_F(DecompileTest, RoundTripsTheDeepestNestingASourceCanHave) {
  std::string prefixes, powers;
  for (int i = 0; i < kMaxPendingOperators; i++) prefixes += i % 2 ? "not " : "- ";
  for (int i = 1; i < kMaxPendingOperators; i++) powers += "a ^ ";
  struct Nesting {
    const char* title;
    std::string open, close;
    int fewestLevels;  // that compile
  };
  const Nesting nestings[] = {
      {"prefix operators in parentheses", prefixes + "(", ")", kMaxNesting - 2},
      {"prefix operators in call arguments", prefixes + "f(", ")", kMaxNesting - 2},
      {"powers before a prefix operator", powers + "-(", ")", 10},
      {"operators of every priority before a parenthesis", "a or b == c .. d + e * f ^ -(", ")", 40},
      {"index keys", "b .. t[1 + ", "]", 100},
      {"constructors", "c * { k = - ", " }", 80},
  };
  for (const Nesting& n : nestings) {
    SCOPED_TRACE(n.title);
    auto source = [&](int levels) {
      std::string s = "x = ";
      for (int i = 0; i < levels; i++) s += n.open;
      s += "a";
      for (int i = 0; i < levels; i++) s += n.close;
      return s;
    };
    int levels = kMaxNesting;
    while (levels > 0 && compileMessage(source(levels)) != "<no error>") levels--;
    EXPECT_GE(levels, n.fewestLevels);
    expectRoundTrip(source(levels));
  }
}

// These sources mix blocks, surplus values and calls whose leftover stack slots could be read in
// more than one way. They are checked by round trip alone, so the layout chosen for them may
// change as long as the code comes back the same.
TEST_F(DecompileTest, LocalsInDoBlocksInsideLoopsAndBranches) {
  for (const char* source : {
           "while c do local a = 1 do local b = a end x = a end",
           "repeat local a = 1 do local b = 2 end until a",
           "repeat x = 1 do local b = 2 end until x",
           "if c then local a = 1, 2 end",
           "local a = 1, 2, f()",
           "local a, b = f(), 1, 2",
           "do local a = 1 return a end x = 1",
           "function f(a) do local b = a, a end return a end",
           "local a = 1 do local b = 2 do local c = 3 end end print(a, b, c)",
           "local x = 1 do local b = 2 local c, d, e f() end",
           "local x = 1 do local q = f()() end",
           "local x = 1 do local q = x, 2 print(q) end",
           "local x, y = 1, 2, 3 do local b = 4 end",
           "local a, b, c do local d, e = 2, 3 end",
           "local a, b = f() do local d = 2 end",
       }) {
    SCOPED_TRACE(source);
    expectRoundTrip(source);
  }
}

TEST_F(DecompileTest, RoundTripsAtTheLanguageLimits) {
  std::string items, records, params, locals, upvalues;
  // Gives "0, 1, ..., 129", 130 list items. The separator goes before each item except the first,
  // and the strings below are built the same way.
  for (int i = 0; i < 130; i++) items += (i ? ", " : "") + std::to_string(i);
  // Gives 40 record fields, "k0 = 0, k1 = 1" up to "k39 = 39".
  for (int i = 0; i < 40; i++) records += (i ? ", k" : "k") + std::to_string(i) + " = " + std::to_string(i);
  for (int i = 0; i < 5; i++) params += (i ? ", v" : "v") + std::to_string(i);
  // Continues the numbering of the parameters v0 to v4 with v5 to v31, which makes 5 + 27 = 32
  // named slots in f.
  for (int i = 5; i < 32; i++) locals += "  local v" + std::to_string(i) + " = v0\n";
  // The inner function reads v0 to v15. That takes in the five parameters and eleven of the
  // locals, 16 distinct upvalues in one expression.
  for (int i = 0; i < 16; i++) upvalues += (i ? " + %v" : "%v") + std::to_string(i);
  // The constructors cover a list alone, records alone, and both orders of list and records, where
  // the semicolon divides the two parts. The last statement puts a long list into an elseif
  // condition.
  const std::string source = "t = {" + items + "}\nu = {" + records + "}\nv = {" + items + "; " + records +
                             "}\nw = {" + records + "; " + items + "}\nfunction f(" + params + ")\n" + locals +
                             "  return function() return " + upvalues + " end\nend\n" +
                             "if x then y = 1 elseif {" + items + "} then y = 2 end\n";
  expectRoundTrip(source);
  // A constructor flushed with SETLIST is no elseif condition.
  EXPECT_NE(decompile(source).find("else\n    if { 0, 1, 2"), std::string::npos);
}

// With local records the first reading tried keeps its text when it is short
// and becomes the output; a longer text is dropped on the way and the body
// printed by a last pass. Either way every statement appears once.
TEST_F(DecompileTest, BodiesWithRecordsPrintOnceShortOrLong) {
  for (int statements : {10, 30000}) {
    std::string body;
    for (int i = 0; i < statements; i++) body += "  x = " + std::to_string(i % 7) + "\n";
    const std::string source = "local a = 1\ndo local b = a end\nf = function()\n" + body + "end\n";
    SCOPED_TRACE(statements);
    expectRoundTrip(source);
    const std::string text = decompile(source, true);
    size_t lines = 0;
    for (size_t at = text.find("    x = "); at != std::string::npos; at = text.find("    x = ", at + 1)) lines++;
    EXPECT_EQ(lines, size_t(statements));
    EXPECT_EQ(text.rfind("local a = 1\ndo\n    local b = a\nend\nf = function() -- line 3\n", 0), 0u) << text.substr(0, 80);
  }
}

// A long body with records keeps its first try's text in a scratch file
// rather than in memory: that text is the body's when the try fits; when
// only a later reading fits, the body is printed again with it. Short and
// long bodies read alike either way.
TEST_F(DecompileTest, LongBodiesWithRecordsTakeTheReadingThatFits) {
  struct Reading {
    const char* what;
    const char* start;  // the body's first statements
    const char* text;   // as printed in the function
  };
  const Reading readings[] = {
      {"the first try fits", "local p = 1 do local b = 3 end\n",
       "    local p = 1\n    do\n        local b = 3\n    end\n"},
      {"the second try fits", "local p = 1, 2 do local b = 3, 4 print(b) end\n",
       "    local p = 1, 2\n    do\n        local b = 3, 4\n        print(b)\n    end\n"},
  };
  for (const Reading& r : readings) {
    for (int statements : {10, 30000}) {
      std::string body = std::string("  ") + r.start;
      for (int i = 0; i < statements; i++) body += "  x = " + std::to_string(i % 7) + "\n";
      const std::string source = "f = function()\n" + body + "end\n";
      SCOPED_TRACE(std::string(r.what) + ", " + std::to_string(statements) + " statements");
      const std::string text = decompile(source, true);
      EXPECT_EQ(text.rfind(std::string("f = function() -- line 1\n") + r.text + "    x = 0\n", 0), 0u)
          << text.substr(0, 120);
      size_t lines = 0;
      for (size_t at = text.find("    x = "); at != std::string::npos; at = text.find("    x = ", at + 1)) lines++;
      EXPECT_EQ(lines, size_t(statements));
      const std::string end = "\n    x = " + std::to_string((statements - 1) % 7) + "\nend\n";
      EXPECT_EQ(text.substr(text.size() - std::min(text.size(), end.size())), end);
    }
  }
}

// The body of a function without locals is walked once, with locals twice;
// either way its messages appear once.
TEST_F(DecompileTest, MessagesAppearOnceWithOrWithoutLocals) {
  // The upvalue instruction refers to an upvalue while none is supplied, so it yields one message
  // and a placeholder that is then assigned to x.
  FunctionProto* noLocals = buildProto({2, 0, PUSHUPVALUE0, SETGLOBAL0, ENDCODE}, {str("x")});
  EXPECT_EQ(decompileToString(noLocals), "error: invalid upvalue #0\nx = <invalid upvalue>\n");
  // The extra PUSHNUMBER1 is never consumed before ENDCODE, so its value stays on the stack and
  // prints as a local. That makes this body one that is walked twice, yet the message must not be
  // doubled.
  FunctionProto* withLocal = buildProto({2, 0, PUSHUPVALUE0, SETGLOBAL0, PUSHNUMBER1, ENDCODE}, {str("x")});
  EXPECT_EQ(decompileToString(withLocal), "error: invalid upvalue #0\nx = <invalid upvalue>\nlocal local1 = 1\n");
}

// Checks the side effect on the caller's stream as well as the text, since the precision stays
// changed after the call returns.
TEST_F(DecompileTest, SetsNineDigitsOnTheStream) {
  FunctionProto* f = compile("f = function() return 0.1 end");
  std::ostringstream out;
  printFunctionBody("", nullptr, 0, out, f);
  // A new stream starts with precision 6, so reading 9 here shows that the call set it.
  EXPECT_EQ(out.precision(), 9);
  EXPECT_EQ(out.str(), "f = function() -- line 1\n    return 0.100000001\nend\n");
  // Upvalue text is built with the default precision.
  std::vector<ExprPtr> upvalues;
  // The same 0.1f that prints as 0.100000001 above is expected as %0.1 below, which tells the two
  // precisions apart.
  upvalues.push_back(std::make_unique<NumberExpr>(0, 0.1f));
  FunctionProto* g = buildProto({2, 0, PUSHUPVALUE0, RETCODE, 0, ENDCODE});
  std::ostringstream nested;
  // The vector keeps the upvalue expressions and only its data pointer and count are passed, so it
  // has to outlive the call. The first argument is the indent that opens each printed line.
  printFunctionBody("  ", upvalues.data(), 1, nested, g);
  EXPECT_EQ(nested.str(), "  return %0.1\n");
}

// Slots beyond the parameters are numbered from 1 again. With two parameters, slot 2 becomes
// local1, because 2 - 2 + 1 = 1.
TEST_F(DecompileTest, NamesSlots) {
  FunctionProto* plain = buildProto({2, 2, ENDCODE});
  EXPECT_EQ(localName(plain, 0), "arg1");
  EXPECT_EQ(localName(plain, 1), "arg2");
  EXPECT_EQ(localName(plain, 2), "local1");
  // With 65 as the second byte, one named parameter is expected and the slot after it is arg. That
  // slot counts as a parameter slot, so slot 2 is local1 here as well.
  FunctionProto* vararg = buildProto({2, 65, ENDCODE});
  EXPECT_EQ(localName(vararg, 0), "arg1");
  EXPECT_EQ(localName(vararg, 1), "arg");
  EXPECT_EQ(localName(vararg, 2), "local1");
  // Records are indexed by slot; an end-of-scope entry falls back.
  FunctionProto* recorded = buildProto({2, 1, ENDCODE}, {}, {{"a", 1}, {"b", 2}, {nullptr, 3}, {"c", 4}});
  EXPECT_EQ(localName(recorded, 0), "a");
  EXPECT_EQ(localName(recorded, 1), "b");
  // The record for slot 2 has no name, so the generated one is used: with one parameter, 2 - 1 + 1
  // gives local2. The nameless entry still takes up an index, which is why slot 3 finds "c".
  EXPECT_EQ(localName(recorded, 2), "local2");
  EXPECT_EQ(localName(recorded, 3), "c");
  // Slot 9 lies past the four records and falls back in the same way, 9 - 1 + 1 = 9.
  EXPECT_EQ(localName(recorded, 9), "local9");
}

TEST_F(DecompileTest, HeaderShowsDefinitionLineAndParameters) {
  EXPECT_EQ(decompile("\n\n\n\n\n\n\n\n\n\n\nf = function(a, b) end g = function() end", true),
            "f = function(a, b) -- line 12\nend\ng = function() -- line 12\nend\n");
  // A function printed inside an indented body ends at that indent.
  EXPECT_EQ(decompile("function f() return function() end end"),
            "f = function() -- line 1\n    return function() -- line 1\n    end\nend\n");
}

TEST_F(DecompileTest, PrintsBreak) {
  // while c do break end: the JMP lands after the loop's IFTUPJMP.
  FunctionProto* f = buildProto({2, 0, JMP, 2, JMP, 3, GETGLOBAL0, IFTUPJMP, 5, ENDCODE}, {str("c")});
  // Traced by offset: the JMP at 2 ends at 4 and lands on the condition at 6, the JMP at 4 ends at
  // 6 and lands on ENDCODE at 9, and the IFTUPJMP at 7 ends at 9 and goes back 5 to the body at 4.
  EXPECT_EQ(decompileToString(f), "while c do\n    break\nend\n");
  // repeat if c then break x = 1 end until d
  FunctionProto* g = buildProto(
      {2, 0, GETGLOBAL0, IFFJMP, 4, JMP, 5, PUSHNUMBER1, SETGLOBAL2, GETGLOBAL1, IFFUPJMP, 10, ENDCODE},
      {str("c"), str("d"), str("x")});
  // The IFFJMP ends at 5 and skips 4 bytes to the until condition at 9. The JMP at 5 ends at 7 and
  // lands on ENDCODE at 12, past the loop, which makes it a break. The IFFUPJMP ends at 12 and
  // goes back 10 to the start at 2. Code after the break must still be printed.
  EXPECT_EQ(decompileToString(g), "repeat\n    if c then\n        break\n        x = 1\n    end\nuntil d\n");
}

// The text of a malformed chunk: each fault gets its "error: " line and the
// walk goes on; nothing is read outside the code, constants or upvalues.
struct HostileCase {
  const char* title;
  // Includes the two leading bytes that come before the first instruction, so instruction offsets
  // start at 2.
  Code code;
  std::vector<Value> consts;
  const char* text;
};

TEST_F(DecompileTest, ReportsFaultsOfMalformedCode) {
  Value nil = makeNil();
  const HostileCase cases[] = {
      {"invalid constant type", {2, 0, PUSHCONSTANT0, PUSHNUMBER1, SETGLOBAL1, ENDCODE}, {nil, str("x")},
       "error: invalid constant type -7\nx = 1\n"},
      {"constant index past the table", {2, 0, GETGLOBAL3, PUSHCONSTANT, 9, SETGLOBAL0, ENDCODE}, {str("x")},
       "error: invalid constant #3\nerror: invalid constant #9\nx = <invalid name>\n"},
      {"a field and a global named by no string, a table read from an empty stack",
       {2, 0, GETGLOBAL0, GETDOTTED1, SETGLOBAL0, GETTABLE, GETGLOBAL1, SETGLOBAL0, ENDCODE}, {str("x"), nil},
       "error: invalid constant type -7\nx = x.\nlocal local1 = <empty>[<empty>]\nerror: invalid constant type -7\n"
       "x = <invalid name>\n"},
      {"setlist and setmap without a table",
       {2, 0, PUSHNUMBER1, PUSHNUMBER2, SETLIST0, 1, PUSHNUMBER0, PUSHNUMBER1, SETMAP0, ENDCODE},
       {},
       "local local1 = 1\nerror: attempt to setlist a non-array object\n"
       "error: attempt to setmap a non-array object\n"},
      {"closure without a function", {2, 0, PUSHNUMBER1, CLOSURE0, SETGLOBAL0, ENDCODE}, {str("x")},
       "error: closure requires a function\nx = <closure>\n"},
      {"values taken from an empty stack", {2, 0, CALLFUNC0, 2, ADDOP, RETCODE, 0, ENDCODE}, {},
       "<empty>(<empty>, <empty>)\nreturn <empty> + <empty>\n"},
      {"a jump that is neither loop nor break", {2, 0, JMP, 2, PUSHNUMBER1, SETGLOBAL0, ENDCODE}, {str("x")},
       "error: JMP not in break, while, if/else\nwhile <empty> do\n    x = 1\nend\n"},
      {"such a jump inside a block",
       {2, 0, GETGLOBAL0, IFFJMP, 4, JMP, 0, PUSHNUMBER1, SETGLOBAL1, ENDCODE},
       {str("c"), str("x")},
       "if c then\n    error: JMP not in break, while, if/else\n    x = 1\n    while <empty> do\n    end\nend\n"},
      {"no ENDCODE and a cut-off instruction", {2, 0, PUSHNUMBER1, SETGLOBAL0, PUSHNIL}, {str("x")}, "x = 1\n"},
      {"an upward jump of distance 0 in an if", {2, 0, GETGLOBAL0, IFFJMP, 2, IFFUPJMP, 0, ENDCODE}, {str("c")},
       "if c then\nend\n"},
      {"upward jumps met alone are stepped over", {2, 0, IFTUPJMP, 5, SETGLOBAL0, ENDCODE}, {str("x")},
       "x = 1\n"},
  };
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(decompileToString(buildProto(c.code, c.consts)), c.text);
  }
}

TEST_F(DecompileTest, SurvivesDeepAndRepeatedStructures) {
  // Thousands of nested ifs, a long chain of operators and one function
  // constant pushed many times: bounded output, no crash.
  Code ifs{2, 0};
  for (int i = 0; i < 5000; i++) ifs.insert(ifs.end(), {PUSHNUMBER1, IFFJMPW, 0x60, 0xEA});
  ifs.push_back(ENDCODE);
  std::string text = decompileToString(buildProto(ifs));
  EXPECT_NE(text.find("error: nesting too deep"), std::string::npos);

  Code nots{2, 0, GETGLOBAL0};
  nots.insert(nots.end(), 100000, NOTOP);
  nots.insert(nots.end(), {SETGLOBAL0, ENDCODE});
  text = decompileToString(buildProto(nots, {str("x")}));
  EXPECT_NE(text.find("error: expression too deep"), std::string::npos);

  // Right under the bound, a prefix chain (each operand a level of printing,
  // minus the costliest) inside blocks nested as deep as they may be prints
  // in full; one operator more and the expression is refused.
  for (int minuses : {kMaxExpressionHeight - 2, kMaxExpressionHeight - 1}) {
    Code code{2, 0};
    for (int i = 0; i < 999; i++) code.insert(code.end(), {PUSHNUMBER1, IFFJMPW, 0x60, 0xEA});
    code.push_back(GETGLOBAL0);
    code.insert(code.end(), size_t(minuses), MINUSOP);
    code.insert(code.end(), {SETGLOBAL0, ENDCODE});
    text = decompileToString(buildProto(code, {str("x")}));
    const bool fits = minuses < kMaxExpressionHeight - 1;
    EXPECT_EQ(text.find("error:"), fits ? std::string::npos : text.find("error: expression too deep")) << minuses;
    EXPECT_EQ(std::count(text.begin(), text.end(), '-'), fits ? minuses : 0) << minuses;
  }

  // Values past the expression stack's room are dropped, each with an error.
  Code heap{2, 0};
  heap.insert(heap.end(), kMaxStack + 3, PUSHNUMBER1);
  heap.push_back(ENDCODE);
  text = decompileToString(buildProto(heap));
  size_t overflows = 0;
  for (size_t at = text.find("error: expression stack overflow"); at != std::string::npos;
       at = text.find("error: expression stack overflow", at + 1))
    overflows++;
  EXPECT_EQ(overflows, 3u);

  FunctionProto* inner = buildProto({2, 0, PUSHNUMBER1, ENDCODE}, {}, {}, 3);
  Code pushes{2, 0};
  for (int i = 0; i < 3; i++) pushes.insert(pushes.end(), {PUSHCONSTANT0, SETGLOBAL1});
  pushes.push_back(ENDCODE);
  EXPECT_EQ(decompileToString(buildProto(pushes, {makeProto(inner), str("f")})),
            "f = function() -- line 3\n    local local1 = 1\nend\n"
            "f = function() -- line 3\n    error: function printed before\nend\n"
            "f = function() -- line 3\n    error: function printed before\nend\n");

  // Each body with locals is walked twice, not once per pass of every
  // enclosing body: sixty nested levels print at once.
  FunctionProto* level = buildProto({2, 0, PUSHNUMBER1, ENDCODE});
  for (int i = 0; i < 60; i++) level = buildProto({2, 0, PUSHNUMBER1, PUSHCONSTANT0, ENDCODE}, {makeProto(level)});
  text = decompileToString(level);
  EXPECT_NE(text.find("\n" + std::string(60 * 4, ' ') + "local local1 = 1\n"), std::string::npos);
}

TEST_F(DecompileTest, SurvivesRandomCode) {
  // The fixed seed gives the same sequence on every run, so a failing round can be reproduced.
  std::mt19937 random(7);
  for (int round = 0; round < 3000; round++) {
    // Values in a braced list are evaluated from left to right, so the draws come in a fixed
    // order. The second byte ranges from 0 to 69, which includes the 65 that NamesSlots uses for a
    // vararg function.
    Code code{uint8_t(random()), uint8_t(random() % 70)};
    const int length = int(random() % 40);
    // Up to 39 bytes with values 0 to 130 follow, and no ENDCODE is appended. The code may
    // therefore end in the middle of an instruction or without a final one.
    for (int i = 0; i < length; i++) code.push_back(uint8_t(random() % 131));
    // The nested function is malformed as well: it reads upvalue 1 whether or not the outer code
    // supplies one, pops more values than it can hold, and has no ENDCODE.
    FunctionProto* inner = buildProto({2, uint8_t(random() % 3), PUSHUPVALUE1, POP, 3, RETCODE, 0});
    // The four constants have four different types, nil being the unsupported one, and larger
    // indices miss the table. The nameless record among the locals exercises the fallback of
    // localName.
    FunctionProto* f = buildProto(code, {str("x"), makeNumber(1.5f), makeProto(inner), makeNil()},
                                  {{"a", 1}, {nullptr, 2}, {"b", 3}});
    // Nothing is asserted about the text. A round passes when the call returns, so this test gains
    // most from a build with memory checking.
    std::string text = decompileToString(f);
    (void)text;
  }
}

// The first walk of a body on value shapes must leave the second walk the
// facts the walk on trees leaves: the declaration points, the POPs that close
// do blocks with what their values read and use, where those blocks start.
// Loop heads asked for by blocks that start anywhere and in any order (the
// search for a block's first loop starts where the last block's ended),
// against a scan of the code.
TEST_F(DecompileTest, LoopHeadsOfBlocksStartedInAnyOrderMatchAScan) {
  std::string source = "local a = 0\n";
  for (int i = 0; i < 30; i++)
    source += "repeat a = a + 1 repeat a = a - 1 until a < " + std::to_string(i) + " until a > " +
              std::to_string(i % 7) + "\n";
  FunctionProto* f = compile(source);
  ASSERT_NE(f, nullptr);
  const CodeIndex code(f);
  std::vector<int32_t> starts;
  std::vector<std::pair<int32_t, int32_t>> loops;  // (head, IFFUPJMP)
  for (int32_t p = kBodyStart; p < f->codeLength;) {
    DecodedInstruction d;
    const int size = decodeCode(f->code, f->codeLength, p, &d);
    starts.push_back(p);
    if (d.family == IFFUPJMP && d.operand >= size) loops.emplace_back(p + size - d.operand, p);
    p += size;
  }
  ASSERT_GE(loops.size(), 60u);
  std::mt19937 random(3);
  for (int block = 0; block < 400; block++) {
    const size_t first = random() % starts.size();
    const int32_t stop = starts[first + random() % (starts.size() - first)];
    CodeIndex::LoopHeads heads(code, starts[first]);
    for (size_t i = first; i < starts.size(); i++) {
      int32_t expected = -1;
      for (const auto& [head, jump] : loops)
        if (head == starts[i] && jump < stop) expected = std::max(expected, jump);
      ASSERT_EQ(heads.loopJump(starts[i], stop), expected)
          << "block " << block << " from " << starts[first] << " at " << starts[i] << " stop " << stop;
    }
  }
}

// The code index over code of several thousand bytes (read in pieces, with
// instructions across their ends and one cut short by the end), against a
// scan that decodes every instruction.
TEST_F(DecompileTest, CodeIndexMatchesAScanOfLongCode) {
  std::mt19937 random(5);
  for (int round = 0; round < 40; round++) {
    Code code{uint8_t(random()), uint8_t(random() % 70)};
    const int length = round < 4 ? 4094 + round : int(random() % 20000);
    for (int i = 0; i < length; i++) code.push_back(uint8_t(random()));
    FunctionProto* f = buildProto(code, {});
    const CodeIndex index(f);
    std::vector<bool> starts(size_t(f->codeLength) + 1, false);
    starts[0] = starts[1] = true;
    std::vector<int32_t> endcodes, whileEnds;
    for (int32_t p = kBodyStart; p < f->codeLength;) {
      DecodedInstruction d;
      const int size = decodeCode(f->code, f->codeLength, p, &d);
      starts[size_t(p)] = true;
      if (d.opcode == ENDCODE) endcodes.push_back(p);
      if (d.family == IFTUPJMP) whileEnds.push_back(p);
      p += size;
    }
    starts[size_t(f->codeLength)] = true;
    for (int32_t p = 0; p <= f->codeLength; p++)
      ASSERT_EQ(index.startsInstruction(p), starts[size_t(p)]) << "round " << round << " at " << p;
    for (int32_t p = kBodyStart; p < f->codeLength; p += 97) {
      const auto firstFrom = [&](const std::vector<int32_t>& list) {
        auto at = std::lower_bound(list.begin(), list.end(), p);
        return at == list.end() ? f->codeLength : *at;
      };
      ASSERT_EQ(index.endcodeFrom(p), firstFrom(endcodes)) << "round " << round << " from " << p;
      ASSERT_EQ(index.whileEndFrom(p), firstFrom(whileEnds)) << "round " << round << " from " << p;
    }
  }
}

class FirstWalkTest : public DecompileTest {
 protected:
  struct Tally {
    int compared = 0;
    int gaveUp = 0;
    // Bodies by whether the linear walk went through.
    int linearCompared = 0;
    int linearGaveUp = 0;
    // The names the block POPs of those bodies use, by VarKind.
    std::map<int, int> linearNames;
  };

  // Both walks over every body of the chunk of `proto`.
  static void compareWalks(const FunctionProto* proto, Tally& tally, const std::string& where) {
    std::vector<ExprPtr> upvalues;
    // As many upvalues as a nested body may read.
    for (int i = 0; i < 256; i++) upvalues.push_back(std::make_unique<VarExpr>(kNoAddress, "up"));
    std::vector<const FunctionProto*> pending{proto};
    std::set<const FunctionProto*> seen;
    while (!pending.empty()) {
      const FunctionProto* f = pending.back();
      pending.pop_back();
      if (f == nullptr || !seen.insert(f).second) continue;
      for (int32_t k = 0; k < f->nconsts; k++)
        if (f->consts[k].tag == IXO_T_FUNCTION) pending.push_back(f->consts[k].proto);
      const CodeIndex code(f);
      FunctionScope treeScope(f, code, nullptr, upvalues.data(), int(upvalues.size()));
      FunctionScope shapeScope(f, code, nullptr, upvalues.data(), int(upvalues.size()));
      FunctionScope linearScope(f, code, nullptr, upvalues.data(), int(upvalues.size()));
      BodyState trees(&treeScope, code), shapes(&shapeScope, code), linear(&linearScope, code);
      SourceOutput discarded(SourceOutput::Mode::Discard);
      DecompileContext treeWalk{&discarded, &trees.stack, f, "", kNoAddress, upvalues.data(), int(upvalues.size()),
                                &trees.localDecls, &trees};
      DecompileContext shapeWalk{&discarded, &shapes.stack, f, "", kNoAddress, upvalues.data(),
                                 int(upvalues.size()), &shapes.localDecls, &shapes};
      DecompileContext linearWalk{&discarded, &linear.stack, f, "", kNoAddress, upvalues.data(),
                                  int(upvalues.size()), &linear.localDecls, &linear};
      const std::string body = where + " line " + std::to_string(f->definedAtLine);
      firstWalkOnTrees(treeScope, trees, treeWalk);
      // The linear walk answers only where the walk on shapes does, and
      // then alike; else it leaves the body as it found it.
      const bool linearWent = firstWalkLinear(linearScope, linear, linearWalk);
      (linearWent ? tally.linearCompared : tally.linearGaveUp)++;
      if (!linearWent) expectNoFacts(linear, f->codeLength, body + " (linear walk)");
      if (!firstWalkOnShapes(shapeScope, shapes, shapeWalk)) {
        tally.gaveUp++;
        EXPECT_FALSE(linearWent) << body;
        continue;
      }
      tally.compared++;
      expectSameFacts(trees, shapes, f->codeLength, body);
      if (!linearWent) continue;
      expectSameFacts(shapes, linear, f->codeLength, body + " (linear walk)");
      for (const auto& [at, pop] : linear.blockPops)
        for (const NameUse& use : pop.nameUses) tally.linearNames[int(use.kind)]++;
    }
  }

  static void expectNoFacts(const BodyState& body, int32_t codeLength, const std::string& where) {
    for (int32_t pos = -1; pos <= codeLength + 1; pos++)
      ASSERT_EQ(body.localDecls.count(pos), 0u) << where << " declarations at " << pos;
    EXPECT_TRUE(body.doStarts.empty()) << where;
    EXPECT_TRUE(body.poppedBy.empty()) << where;
    EXPECT_TRUE(body.blockPops.empty()) << where;
  }

  static void expectSameFacts(const BodyState& trees, const BodyState& shapes, int32_t codeLength,
                              const std::string& where) {
    for (int32_t pos = -1; pos <= codeLength + 1; pos++)
      ASSERT_EQ(trees.localDecls.count(pos), shapes.localDecls.count(pos)) << where << " declarations at " << pos;
    EXPECT_EQ(trees.doStarts, shapes.doStarts) << where;
    EXPECT_EQ(trees.poppedBy, shapes.poppedBy) << where;
    ASSERT_EQ(trees.blockPops.size(), shapes.blockPops.size()) << where;
    for (const auto& [at, pop] : trees.blockPops) {
      auto other = shapes.blockPops.find(at);
      ASSERT_NE(other, shapes.blockPops.end()) << where << " POP at " << at;
      const BlockPop& shape = other->second;
      EXPECT_EQ(pop.count, shape.count) << where << " POP at " << at;
      EXPECT_EQ(pop.firstLocal, shape.firstLocal) << where << " POP at " << at;
      EXPECT_EQ(pop.lastValueIsCall, shape.lastValueIsCall) << where << " POP at " << at;
      EXPECT_EQ(pop.highestSlotRead, shape.highestSlotRead) << where << " POP at " << at;
      // The names are asked about as a whole: their order does not matter.
      EXPECT_EQ(sortedUses(pop.nameUses), sortedUses(shape.nameUses)) << where << " POP at " << at;
    }
  }

  using Use = std::tuple<int, int, std::string, const FunctionProto*>;
  static std::vector<Use> sortedUses(const std::vector<NameUse>& uses) {
    std::vector<Use> sorted;
    for (const NameUse& u : uses) sorted.emplace_back(int(u.kind), u.slot, u.text, u.function);
    std::sort(sorted.begin(), sorted.end());
    return sorted;
  }
};

TEST_F(FirstWalkTest, ShapesLearnWhatTreesLearnOnValidPrograms) {
  // Generated programs, with and without records: the walk on shapes never
  // gives up on them, as deixo relies on for its speed.
  Tally tally;
  for (bool records : {false, true}) {
    for (uint32_t seed = 1; seed <= 40; seed++) {
      const ProgramSize size = seed % 4 == 0 ? ProgramSize::Medium : ProgramSize::Small;
      generateDebugInfo = records;
      FunctionProto* f = compile(generateProgram(seed, size));
      generateDebugInfo = false;
      ASSERT_NE(f, nullptr);
      compareWalks(f, tally, "seed " + std::to_string(seed) + (records ? " with records" : ""));
    }
  }
  EXPECT_EQ(tally.gaveUp, 0);
  EXPECT_GT(tally.compared, 80);
  // Nor does the linear walk, with records or without.
  EXPECT_EQ(tally.linearGaveUp, 0);
  EXPECT_GT(tally.linearCompared, 80);
  // Do blocks, surplus values of local statements and calls before POPs.
  Tally blocks;
  for (bool records : {false, true}) {
    generateDebugInfo = records;
    FunctionProto* f = compile(
        "local a = 1\n"
        "do local b, c = g(a), {a, h(2); k = a} local d = function() do local z = %a end return %a end f(b) end\n"
        "do local e = x.y:z(a) .. 2 end\n"
        "do local w = f(a) end do local m, n = 1, f() end\n"
        "local p, q = 1 local r = q, f()\n"
        "if a then local s = a + 1 f(s) else local t = not a end\n"
        "while a do local u = a a = nil end\n"
        "repeat local v = -a until v\n");
    generateDebugInfo = false;
    ASSERT_NE(f, nullptr);
    compareWalks(f, blocks, records ? "blocks with records" : "blocks");
  }
  EXPECT_EQ(blocks.gaveUp, 0);
  EXPECT_EQ(blocks.linearGaveUp, 0);
  EXPECT_GT(blocks.linearCompared, 0);
  // With records its POPs have names of every kind to compare: locals,
  // globals, upvalues and nested functions.
  for (VarKind kind : {VarKind::Local, VarKind::Global, VarKind::Upvalue, VarKind::Plain})
    EXPECT_GT(blocks.linearNames[int(kind)], 0) << "names of kind " << int(kind);
}

TEST_F(FirstWalkTest, ShapesLearnWhatTreesLearnOrGiveUpOnDamagedCode) {
  // Generated programs with bytes of their code altered, and random code:
  // wherever the walk on shapes goes through, its facts are the trees'.
  std::mt19937 random(11);
  Tally tally;
  for (uint32_t seed = 1; seed <= 30; seed++) {
    generateDebugInfo = seed % 2 == 0;
    FunctionProto* f = compile(generateProgram(seed, ProgramSize::Small));
    generateDebugInfo = false;
    ASSERT_NE(f, nullptr);
    for (int round = 0; round < 8; round++) {
      for (int i = 0; i < 3 && f->codeLength > 3; i++)
        f->code[2 + random() % uint32_t(f->codeLength - 3)] = uint8_t(random() % 131);
      compareWalks(f, tally, "altered seed " + std::to_string(seed));
    }
  }
  for (int round = 0; round < 2000; round++) {
    Code code{uint8_t(random()), uint8_t(random() % 70)};
    const int length = int(random() % 40);
    for (int i = 0; i < length; i++) code.push_back(uint8_t(random() % 131));
    FunctionProto* inner = buildProto({2, uint8_t(random() % 3), PUSHUPVALUE1, POP, 3, RETCODE, 0});
    const bool records = round % 2 == 0;
    FunctionProto* f = buildProto(code, {str("x"), makeNumber(1.5f), makeProto(inner), makeNil()},
                                  records ? std::vector<LocalRecord>{{"a", 1}, {nullptr, 2}, {"b", 3}}
                                          : std::vector<LocalRecord>{});
    compareWalks(f, tally, "random code " + std::to_string(round));
  }
  EXPECT_GT(tally.compared, 1000);
  EXPECT_GT(tally.gaveUp, 100);
  EXPECT_GT(tally.linearCompared, 300);
  EXPECT_GT(tally.linearGaveUp, 100);
}

// Where the linear walk cannot tell that its facts would be the shape
// walk's, it declines and leaves the body as it found it, also where the
// walk on shapes goes through, which then gives the body its facts.
TEST_F(FirstWalkTest, LinearWalkDeclinesWhatItCannotAnswer) {
  Code tooHigh{2, 0, PUSHNIL0};
  tooHigh.insert(tooHigh.end(), size_t(kMaxExpressionHeight), NOTOP);
  tooHigh.push_back(ENDCODE);
  struct Fallback {
    const char* title;
    Code code;
    bool records;      // the body keeps local records
    int blocksHeld;    // nested blocks already under way around the body
    bool shapesAnswer;  // whether the walk on shapes goes through
  };
  const Fallback cases[] = {
      // JMP +1 over a body of one PUSHNIL0, the condition, IFTUPJMP back.
      {"a while body that leaves a value", {2, 0, JMP, 1, PUSHNIL0, PUSHNIL0, IFTUPJMP, 4, ENDCODE}, false, 0, true},
      {"the same in a body with local records", {2, 0, JMP, 1, PUSHNIL0, PUSHNIL0, IFTUPJMP, 4, ENDCODE}, true, 0,
       true},
      // The body trades the value below it for another, which the
      // condition, walked first by the shape walk, drops at a POP of its own.
      {"a while body that takes a value from before the loop",
       {2, 0, PUSHNIL0, JMP, 2, POP0, PUSHNIL0, POP0, PUSHNIL0, PUSHNIL0, IFTUPJMP, 7, ENDCODE}, false, 0, true},
      {"a while condition that leaves two values", {2, 0, JMP, 0, PUSHNIL0, PUSHNIL0, IFTUPJMP, 4, ENDCODE}, false,
       0, true},
      {"a JMP into no while loop", {2, 0, JMP, 0, ENDCODE}, false, 0, false},
      // The then part ends inside the PUSHNUMBER after it.
      {"an instruction that runs past the end of its part", {2, 0, PUSHNIL0, IFFJMP, 1, PUSHNUMBER, 5, ENDCODE},
       false, 0, true},
      {"a backward jump outside a loop", {2, 0, PUSHNIL0, IFTUPJMP, 0, ENDCODE}, false, 0, true},
      {"a value at the height limit", tooHigh, false, 0, false},
      // The body's block the last the budget allows: an and/or operand is one too many.
      {"blocks nested past the limit", {2, 0, PUSHNIL0, PUSHNIL0, ONTJMP, 0, ENDCODE}, false, 999, false},
  };
  std::vector<ExprPtr> upvalues;
  for (const Fallback& c : cases) {
    SCOPED_TRACE(c.title);
    FunctionProto* f = buildProto(c.code, {}, c.records ? std::vector<LocalRecord>{{"a", 1}} : std::vector<LocalRecord>{});
    const CodeIndex code(f);
    FunctionScope linearScope(f, code, nullptr, upvalues.data(), 0);
    FunctionScope shapeScope(f, code, nullptr, upvalues.data(), 0);
    BodyState linear(&linearScope, code), shapes(&shapeScope, code);
    SourceOutput discarded(SourceOutput::Mode::Discard);
    DecompileContext linearWalk{&discarded, &linear.stack, f, "", kNoAddress, upvalues.data(), 0,
                                &linear.localDecls, &linear};
    DecompileContext shapeWalk{&discarded, &shapes.stack, f, "", kNoAddress, upvalues.data(), 0,
                               &shapes.localDecls, &shapes};
    std::vector<std::unique_ptr<RecursionGuard>> held;
    for (int i = 0; i < c.blocksHeld; i++) held.push_back(std::make_unique<RecursionGuard>());
    EXPECT_FALSE(firstWalkLinear(linearScope, linear, linearWalk));
    expectNoFacts(linear, f->codeLength, c.title);
    EXPECT_EQ(firstWalkOnShapes(shapeScope, shapes, shapeWalk), c.shapesAnswer);
  }
}

// Expressions print by priority and their own rules.
class ExpressionTest : public StateTest {
 protected:
  static ExprPtr var(const char* name) { return std::make_unique<VarExpr>(0, name); }
  // Builds a binary node from operands in reading order. The operator text carries its own spaces,
  // and `prio` with `rightAssoc` decides where parentheses appear, so a test has to pass values
  // that agree with the operator.
  static ExprPtr bin(ExprPtr l, const char* op, int prio, ExprPtr r, bool rightAssoc = false) {
    return std::make_unique<BinaryExpr>(0, std::move(l), std::move(r), prio, rightAssoc, op);
  }
  // The operator text is printed directly before the operand, which is why "not " ends with a
  // space and "-" does not.
  static ExprPtr un(const char* op, ExprPtr e) { return std::make_unique<UnaryExpr>(0, std::move(e), op); }
  static std::string text(const Expression& e) {
    std::ostringstream out;
    // A new stream would print six significant digits. Outside these tests printFunctionBody sets
    // nine, so the helper has to do it itself.
    out.precision(9);
    e.printSource(out);
    return out.str();
  }
  // Takes the length explicitly so that a string with a zero byte inside keeps its full contents.
  static ExprPtr string(const char* bytes, size_t n) {
    return std::make_unique<StringExpr>(0, internStringLen(bytes, n));
  }
};

TEST_F(ExpressionTest, ParenthesesFollowPriorities) {
  // With equal priorities the right operand needs parentheses unless the operator is
  // right-associative. The next line has the same priorities on the left side, where none are
  // needed.
  EXPECT_EQ(text(*bin(var("a"), " - ", 3, bin(var("b"), " - ", 3, var("c")))), "a - (b - c)");
  EXPECT_EQ(text(*bin(bin(var("a"), " - ", 3, var("b")), " - ", 3, var("c"))), "a - b - c");
  // Right associativity turns the rule round: equal priority is bare on the right, and the next
  // line shows it parenthesised on the left.
  EXPECT_EQ(text(*bin(var("a"), " ^ ", 6, bin(var("b"), " ^ ", 6, var("c"), true), true)), "a ^ b ^ c");
  EXPECT_EQ(text(*bin(bin(var("a"), " ^ ", 6, var("b"), true), " ^ ", 6, var("c"), true)), "(a ^ b) ^ c");
  // Concatenation is treated as left-associative here, so the grouping on the right is kept.
  // Dropping it would change the order of operations when the text is compiled again.
  EXPECT_EQ(text(*bin(var("a"), " .. ", 2, bin(var("b"), " .. ", 2, var("c")))), "a .. (b .. c)");
  EXPECT_EQ(text(*un("-", bin(var("a"), " + ", 3, var("b")))), "-(a + b)");
  // The power operator binds tighter than the unary minus, so its operand stays bare, while the
  // sum above and the comparison below need parentheses.
  EXPECT_EQ(text(*un("-", bin(var("a"), " ^ ", 6, var("b"), true))), "-a ^ b");
  EXPECT_EQ(text(*un("not ", bin(var("a"), " == ", 1, var("b")))), "not (a == b)");
  // Both operators share priority 0 and group to the left, so "a or b and c" already means (a or
  // b) and c. The mirrored tree on the next line needs its parentheses.
  EXPECT_EQ(text(*bin(bin(var("a"), " or ", 0, var("b")), " and ", 0, var("c"))), "a or b and c");
  EXPECT_EQ(text(*bin(var("a"), " and ", 0, bin(var("b"), " or ", 0, var("c")))), "a and (b or c)");
}

// Numbers print as printf's general format at the output's precision (nine
// digits for code, six for upvalue text): whole numbers, which take a short
// path, and the rest, over special values and bit patterns spread across
// every exponent.
TEST_F(ExpressionTest, NumbersPrintAsThePrintfGeneralFormat) {
  std::vector<float> values = {0.0f, -0.0f, 1.0f, -1.0f, 0.1f, 123456792.0f, 999999936.0f, 1e9f, 16777216.0f,
                               999999.0f, 1000000.0f, -999999.0f, 1e-5f, 2.5f, -0.5f, std::nanf(""),
                               -std::nanf(""), 3.4028235e38f, 1.17549435e-38f, 1.4e-45f};
  for (uint64_t bits = 0; bits < (uint64_t(1) << 32); bits += 65521) {
    float f;
    const uint32_t b = uint32_t(bits);
    std::memcpy(&f, &b, sizeof f);
    values.push_back(f);
  }
  for (int precision : {9, 6}) {
    for (float f : values) {
      if (std::isinf(f)) continue;  // written as 1e39, see below
      SourceOutput out(SourceOutput::Mode::String, nullptr, precision);
      NumberExpr(0, f).printSource(out);
      char expected[64];
      std::snprintf(expected, sizeof expected, "%.*g", precision, double(f));
      EXPECT_EQ(out.takeString(), expected) << "precision " << precision;
    }
  }
  EXPECT_EQ(text(NumberExpr(0, INFINITY)), "1e39");
  EXPECT_EQ(text(NumberExpr(0, -INFINITY)), "-1e39");
}

// Text kept in a scratch file comes back as it was written, into a string
// or a stream: lines longer than the buffer, a text of many buffers, and one
// left after an "until" line whose break is still open.
TEST_F(ExpressionTest, ScratchTextPassesOnUnchanged) {
  const std::string longLine(200000, 'a');
  std::string many;
  for (int i = 0; i < 40000; i++) many += "x = " + std::to_string(i) + "\n";
  for (const std::string* text : {&longLine, static_cast<const std::string*>(&many)}) {
    for (bool toStream : {false, true}) {
      SourceOutput scratch(SourceOutput::Mode::Scratch);
      ASSERT_FALSE(scratch.discarding());
      // The text goes in as pieces of every size, in lines.
      for (size_t at = 0, step = 1; at < text->size(); at += step, step = step % 5000 + 7) {
        const std::string_view piece = std::string_view(*text).substr(at, step);
        const size_t end = piece.find('\n');
        if (end == std::string_view::npos) {
          scratch.write(piece);
          continue;
        }
        scratch.write(piece.substr(0, end));
        scratch.endLine();
        step = end + 1;
      }
      scratch.startLine("  ", true);
      std::ostringstream stream;
      SourceOutput out(toStream ? SourceOutput::Mode::Stream : SourceOutput::Mode::String, &stream);
      out.write("<");
      scratch.passTo(out);
      out.write(">");
      out.flush();
      EXPECT_EQ(toStream ? stream.str() : out.takeString(), "<" + *text + "\n  >") << "into a stream: " << toStream;
    }
  }
}

// Pieces of every length up to past the short copies land whole and in
// order, whatever room is left in the buffer when they come.
TEST_F(ExpressionTest, PiecesOfEveryLengthArriveInOrder) {
  std::string all;
  for (int i = 0; i < 4000; i++) all.push_back(char('!' + i * 7 % 90));
  for (size_t offset : {size_t(0), size_t(3), size_t(250)}) {
    SourceOutput out(SourceOutput::Mode::String);
    std::string expected(all.substr(0, offset));
    out.write(expected);
    size_t at = offset;
    for (int round = 0; round < 3; round++)
      for (size_t length = 0; length <= 40; length++, at += length) {
        out.write(std::string_view(all).substr(at, length));
        expected += all.substr(at, length);
      }
    EXPECT_EQ(out.takeString(), expected) << "after " << offset << " bytes";
  }
}

// "--" would start a comment: a minus before an operand whose text starts
// with one gets a blank, however deep that operand's first character lies.
TEST_F(ExpressionTest, MinusBeforeMinusKeepsABlank) {
  EXPECT_EQ(text(*un("-", un("-", var("a")))), "- -a");
  EXPECT_EQ(text(*un("-", std::make_unique<NumberExpr>(0, -5.0f))), "- -5");
  EXPECT_EQ(text(*un("-", bin(std::make_unique<NumberExpr>(0, -5.0f), " ^ ", 6, var("b"), true))), "- -5 ^ b");
  EXPECT_EQ(text(*un("-", un("-", un("-", var("a"))))), "- - -a");
  EXPECT_EQ(text(*un("-", var("a"))), "-a");
}

TEST_F(ExpressionTest, StringsAndKeys) {
  EXPECT_EQ(text(*string("\t\"\x01", 3)), "\"\\t\\\"\\1\"");
  EXPECT_EQ(text(*string("a\0b", 3)), "\"a\\0b\"");
  // The C++ literal is split because "\x012" would be read as a single escape. The printed escape
  // is padded to three digits for a similar reason: "\12" would read back as one character.
  EXPECT_EQ(text(*string("\x01" "2", 2)), "\"\\0012\"");
  // Not only reserved words are refused but also beginnings of them, such as "e", "fun", "an" and
  // "wh". Names that merely start with a reserved word, such as "ends" and "nils" below, are
  // accepted.
  for (const char* word : {"end", "e", "fun", "an", "wh", "", "1x", "a-b", "\xC3\xA9"})
    EXPECT_FALSE(StringExpr(0, internString(word)).isIdentifier()) << word;
  for (const char* word : {"ends", "x", "_a1", "local1", "nils"})
    EXPECT_TRUE(StringExpr(0, internString(word)).isIdentifier()) << word;
  // The same key prints in two ways depending on the node: IndexExpr falls back to brackets and
  // quotes for a key that is no identifier, while DotIndexExpr prints the key after a dot as it
  // is.
  IndexExpr assigned(0, var("t"), string("end", 3));
  EXPECT_EQ(text(assigned), "t[\"end\"]");
  DotIndexExpr dotted(0, var("t"), string("end", 3));
  EXPECT_EQ(text(dotted), "t.end");
  // The call has two arguments, and the first is the object itself. With a SelfExpr as callee that
  // argument is left out of the parentheses, so the placeholder "<self>" must not show up in the
  // text.
  FuncCallExpr call(0, 2);
  call.callee = std::make_unique<SelfExpr>(0, var("obj"), string("m", 1));
  call.args[0] = var("<self>");
  call.args[1] = std::make_unique<NumberExpr>(0, 1.0f);
  EXPECT_EQ(text(call), "obj:m(1)");
}

// deixo as a user runs it.
class DeixoTest : public StateTest {
 protected:
  void SetUp() override {
    StateTest::SetUp();
    // mkdtemp replaces the X characters in place, so the pattern has to be a writable array. The
    // returned pointer refers to that array, and assigning it to `dir` copies the name before the
    // array goes out of scope.
    char pattern[] = "/tmp/deixo-test-XXXXXX";
    dir = mkdtemp(pattern);
  }
  void TearDown() override {
    // Removes the directory with the inputs and the captured output, so each test starts with an
    // empty one.
    std::filesystem::remove_all(dir);
    StateTest::TearDown();
  }
  struct Result {
    int status;
    std::string out, err;
  };
  // A file that can't be opened gives an empty string. Binary mode keeps the bytes exactly as the
  // program wrote them.
  static std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void write(const std::string& name, const std::string& bytes) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete before run() starts the program.
    std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
  }
  Result run(const std::string& args) {
    // Changing into the directory first lets the tests pass bare file names, which then appear
    // without a path in the expected messages. IXO_BUILD_DIR is joined with the neighbouring
    // literals by the preprocessor, so it has to be a string literal itself.
    std::string command = "cd '" + dir + "' && '" IXO_BUILD_DIR "/deixo' " + args + " >out 2>err";
    int status = std::system(command.c_str());
    // A shell that did not exit normally gives -1, which can't match an expected status. The
    // output files are read after system() has returned, when the program has finished writing.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(dir + "/out"), slurp(dir + "/err")};
  }
  std::string dir;
};

TEST_F(DeixoTest, CommandLineMessagesAndStatuses) {
  const std::string usage = "Usage: deixo file.ixo\n";
  FunctionProto* first = buildProto({2, 0, PUSHNUMBER1, SETGLOBAL0, ENDCODE}, {str("x")});
  FunctionProto* second = buildProto({2, 0, PUSHNUMBER2, SETGLOBAL0, ENDCODE}, {str("y")});
  // Holds two chunks in one file. The expected output is "x = 1" alone, so only the first chunk is
  // printed.
  write("two.ixo", dumpToString({first, second}));
  write("empty.ixo", "");
  write("text.ixo", "x = 1\n");
  // Keeps the first 14 bytes of a valid dump, so loading begins normally and then runs out of
  // data.
  write("cut.ixo", dumpToString({first}).substr(0, 14));
  const std::string unrecoverable = "ixo: exit(1). Unable to recover\n";
  // Each row gives the exact contents of both streams, so a message on the wrong stream or an
  // extra line fails too. The failing rows also expect nothing on standard output.
  struct {
    const char* args;
    int status;
    std::string out, err;
  } cases[] = {
      {"", 1, "", usage},
      {"two.ixo two.ixo", 1, "", usage},
      {"missing.ixo", 1, "", "missing.ixo: No such file or directory\n"},
      {"empty.ixo", 1, "", "empty.ixo isn't a valid ixo script\n"},
      {"text.ixo", 1, "", "ixo error: text.ixo is not a Ixo binary file\n" + unrecoverable},
      {"cut.ixo", 1, "", "ixo error: unexpected end of file in cut.ixo\n" + unrecoverable},
      {"two.ixo", 0, "x = 1\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    Result r = run(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

}  // namespace

// The table of declaration points against a multiset: inserts, counts and
// erases at random over positions that collide in the table and its marks,
// position -1 and positions past the code included, while the table grows.
TEST(DeclarationPointsTest, CountsAsAMultisetDoes) {
  std::mt19937 random(7);
  for (int32_t codeLength : {0, 40, 5000}) {
    DeclarationPoints points(codeLength);
    std::multiset<int32_t> model;
    std::uniform_int_distribution<int32_t> position(-1, codeLength + 20);
    for (int step = 0; step < 20000; step++) {
      const int32_t pos = position(random);
      switch (random() % 4) {
        case 0:
          points.erase(pos);
          model.erase(pos);
          break;
        default:
          points.insert(pos);
          model.insert(pos);
          break;
      }
      const int32_t probe = position(random);
      ASSERT_EQ(points.count(probe), model.count(probe)) << "length " << codeLength << " step " << step;
    }
    DeclarationPoints copy = points;
    for (int32_t pos = -1; pos <= codeLength + 20; pos++) {
      ASSERT_EQ(copy.count(pos), model.count(pos)) << "length " << codeLength << " at " << pos;
      copy.erase(pos);
      ASSERT_EQ(copy.count(pos), 0u);
    }
  }
}
