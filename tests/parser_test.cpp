// The grammar seen through compiled code and raised messages.
#include <string>

#include "tests/compile_support.h"

namespace {

// A count of zero or less gives an empty string. The tests use it to build sources that sit just
// under, at or far beyond a limit.
std::string repeat(const std::string& text, int n) {
  std::string out;
  for (int i = 0; i < n; i++) out += text;
  return out;
}

// One source and the instructions it must compile to, separated by semicolons. The text leaves out
// the stack and argument bytes that open a function's code and the instruction that ends it. In a
// name such as GETGLOBAL0 the digit is part of the instruction; an operand held in bytes of its
// own follows after a space.
struct ListingCase {
  std::string source;
  const char* code;
};

// Every forward jump takes the word form exactly when its distance needs it,
// and every jump lands on an instruction of the function.
void expectSoundJumps(const FunctionProto* proto) {
  std::vector<Instruction> code = instructions(proto);
  // Marks the offsets where an instruction begins, so that a target in the middle of an operand
  // can be told from a real one.
  std::vector<bool> starts(size_t(proto->codeLength) + 1, false);
  for (const Instruction& i : code) starts[size_t(i.position)] = true;
  for (const Instruction& i : code) {
    int family = i.decoded.family;
    if (!isForwardJump(family) && !isBackwardJump(family)) continue;
    if (isForwardJump(family)) {
      // The byte form of a jump takes 2 bytes and the word form 3. A distance of 255 must
      // therefore have size 2 and a distance of 256 size 3; a word form used for a short distance
      // fails as well. Backward jumps are checked for their target only.
      EXPECT_EQ(i.decoded.size == 3, i.decoded.operand > 255) << i.position;
    }
    int32_t target = jumpTarget(i);
    // The first two bytes hold the stack size and the arguments, so no jump may land before offset
    // 2. Both range checks come before the lookup, which keeps a negative or too large target from
    // indexing outside `starts`.
    bool lands = target >= 2 && target < proto->codeLength && starts[size_t(target)];
    // The ASSERT leaves this helper only; the test that called it goes on to its next statement.
    ASSERT_TRUE(lands) << i.position;
  }
}

}  // namespace

// `and` and `or` share one priority and group to the left. In `a or b and c` a true `a` makes
// ONTJMP 1 skip the single byte of GETGLOBAL2 and land on ONFJMP, so the source means (a or b) and
// c. Unary minus binds looser than `^` but tighter than `*`, and `not` binds tighter than `==`.
TEST_F(CompileTest, OperatorPriorityAndGrouping) {
  // Constants are numbered in the order in which the names are read, so the target `x` is constant
  // 0 although its store comes last. The place of the operators shows the grouping: `1 - 2 - 3`
  // emits SUBOP before 3 is pushed and groups to the left, while `2 ^ 3 ^ 2` pushes its three
  // numbers first and groups to the right.
  ListingCase cases[] = {
      {"x = a or b and c", "GETGLOBAL1; ONTJMP 1; GETGLOBAL2; ONFJMP 1; GETGLOBAL3; SETGLOBAL0"},
      {"x = a and b or c", "GETGLOBAL1; ONFJMP 1; GETGLOBAL2; ONTJMP 1; GETGLOBAL3; SETGLOBAL0"},
      {"x = 2 ^ 3 ^ 2", "PUSHNUMBER2; PUSHNUMBER 3; PUSHNUMBER2; POWOP; POWOP; SETGLOBAL0"},
      {"x = a .. b .. c", "GETGLOBAL1; GETGLOBAL2; CONCOP; GETGLOBAL3; CONCOP; SETGLOBAL0"},
      {"x = 1 - 2 - 3", "PUSHNUMBER1; PUSHNUMBER2; SUBOP; PUSHNUMBER 3; SUBOP; SETGLOBAL0"},
      {"x = a + b * c", "GETGLOBAL1; GETGLOBAL2; GETGLOBAL3; MULTOP; ADDOP; SETGLOBAL0"},
      {"x = a * b + c", "GETGLOBAL1; GETGLOBAL2; MULTOP; GETGLOBAL3; ADDOP; SETGLOBAL0"},
      {"x = a / b - c", "GETGLOBAL1; GETGLOBAL2; DIVOP; GETGLOBAL3; SUBOP; SETGLOBAL0"},
      {"x = (a + b) * c", "GETGLOBAL1; GETGLOBAL2; ADDOP; GETGLOBAL3; MULTOP; SETGLOBAL0"},
      {"x = a .. b == c", "GETGLOBAL1; GETGLOBAL2; CONCOP; GETGLOBAL3; EQOP; SETGLOBAL0"},
      {"x = a + b .. c", "GETGLOBAL1; GETGLOBAL2; ADDOP; GETGLOBAL3; CONCOP; SETGLOBAL0"},
      {"x = -a ^ b", "GETGLOBAL1; GETGLOBAL2; POWOP; MINUSOP; SETGLOBAL0"},
      {"x = -a * b", "GETGLOBAL1; MINUSOP; GETGLOBAL2; MULTOP; SETGLOBAL0"},
      {"x = not a == b", "GETGLOBAL1; NOTOP; GETGLOBAL2; EQOP; SETGLOBAL0"},
      {"x = 2 ^ -3", "PUSHNUMBER2; PUSHNUMBER 3; MINUSOP; POWOP; SETGLOBAL0"},
      {"x = not not a", "GETGLOBAL1; NOTOP; NOTOP; SETGLOBAL0"},
      {"x = a ~= b", "GETGLOBAL1; GETGLOBAL2; NEQOP; SETGLOBAL0"},
      {"x = a < b", "GETGLOBAL1; GETGLOBAL2; LTOP; SETGLOBAL0"},
      {"x = a > b", "GETGLOBAL1; GETGLOBAL2; GTOP; SETGLOBAL0"},
      {"x = a <= b", "GETGLOBAL1; GETGLOBAL2; LEOP; SETGLOBAL0"},
      {"x = a >= b", "GETGLOBAL1; GETGLOBAL2; GEOP; SETGLOBAL0"},
      {"x = nil", "PUSHNIL0; SETGLOBAL0"},
  };
  for (const ListingCase& c : cases) {
    FunctionProto* f = compile(c.source);
    // A source that fails to compile ends the whole test here, before `listing` would be handed a
    // null pointer. A wrong listing is an EXPECT, so the remaining cases still run.
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(listing(f), c.code) << c.source;
  }
}

// The form of a call tells how many results are wanted: CALLFUNC0 none, CALLFUNC1 one, CALLFUNC a
// count, which is 255 when `return` ends in a call. The last operand is the number of arguments
// and includes the object of a method call, so `o:m(1)` has 2. A call that is not last in a list
// gives one value, and a call with no variable left to fill is still made, for no results.
TEST_F(CompileTest, CallsAssignmentsAndDeclarations) {
  // Tables and keys of the targets are pushed first, then the values, and the stores run from
  // right to left. In `a.b, c[d] = 1, 2` the stack is a, "b", c, d, 1, 2. SETTABLE 1 stores the 2
  // and finds its table and key below one slot; SETTABLE 2 stores the 1 and finds them below two.
  // Tables and keys stay behind, and POP 3 removes those four slots: POP and PUSHNIL hold their
  // count minus one.
  ListingCase cases[] = {
      {"f(g())", "GETGLOBAL0; GETGLOBAL1; CALLFUNC1 0; CALLFUNC0 1"},
      {"f()()", "GETGLOBAL0; CALLFUNC1 0; CALLFUNC0 0"},
      {"return g()", "GETGLOBAL0; CALLFUNC 255 0; RETCODE 0"},
      {"return (g())", "GETGLOBAL0; CALLFUNC 255 0; RETCODE 0"},
      {"return g(), 1;", "GETGLOBAL0; CALLFUNC1 0; PUSHNUMBER1; RETCODE 0"},
      {"return", "RETCODE 0"},
      {"o:m(1)", "GETGLOBAL0; PUSHSELF1; PUSHNUMBER1; CALLFUNC0 2"},
      {"f\"x\"", "GETGLOBAL0; PUSHCONSTANT1; CALLFUNC0 1"},
      {"f{}", "GETGLOBAL0; CREATEARRAY0; CALLFUNC0 1"},
      {"local a, b = g()", "GETGLOBAL0; CALLFUNC 2 0"},
      {"local a = 1, f()", "PUSHNUMBER1; GETGLOBAL0; CALLFUNC0 0"},
      {"local a, b, c = 1", "PUSHNUMBER1; PUSHNIL 1"},
      {"local a = 1, 2", "PUSHNUMBER1; PUSHNUMBER2; POP0"},
      {"local x = x", "GETGLOBAL0"},
      {"local a local b = a", "PUSHNIL0; PUSHLOCAL0"},
      {"local a a = 1", "PUSHNIL0; PUSHNUMBER1; SETLOCAL0"},
      {"x, y = y, x", "GETGLOBAL1; GETGLOBAL0; SETGLOBAL1; SETGLOBAL0"},
      {"x, y = 1", "PUSHNUMBER1; PUSHNIL0; SETGLOBAL1; SETGLOBAL0"},
      {"x = 1, 2", "PUSHNUMBER1; PUSHNUMBER2; POP0; SETGLOBAL0"},
      {"x, y = f()", "GETGLOBAL2; CALLFUNC 2 0; SETGLOBAL1; SETGLOBAL0"},
      {"a.b = 1", "GETGLOBAL0; PUSHCONSTANT1; PUSHNUMBER1; SETTABLE0"},
      {"a.b, c[d] = 1, 2",
       "GETGLOBAL0; PUSHCONSTANT1; GETGLOBAL2; GETGLOBAL3; PUSHNUMBER1; PUSHNUMBER2; SETTABLE 1; SETTABLE 2; POP 3"},
      {"a[1], b = 1, 2", "GETGLOBAL0; PUSHNUMBER1; PUSHNUMBER1; PUSHNUMBER2; SETGLOBAL1; SETTABLE0"},
      {"x = a.b.c", "GETGLOBAL1; GETDOTTED2; GETDOTTED3; SETGLOBAL0"},
      {"x = a[b][1]", "GETGLOBAL1; GETGLOBAL2; GETTABLE; PUSHNUMBER1; GETTABLE; SETGLOBAL0"},
      {"x = 1; y = 2;", "PUSHNUMBER1; SETGLOBAL0; PUSHNUMBER2; SETGLOBAL1"},
      {"do local a = 1 end", "PUSHNUMBER1; POP0"},
      {"local a f = function() return %a end", "PUSHNIL0; PUSHLOCAL0; PUSHCONSTANT1; CLOSURE1; SETGLOBAL0"},
      {"if a then function f() end end", "GETGLOBAL0; IFFJMP 2; PUSHCONSTANT2; SETGLOBAL1"},
  };
  // The listings fix scope too. In `local x = x` the right side is read before the new local
  // exists, hence GETGLOBAL0. A captured value is pushed ahead of the prototype that CLOSURE1
  // binds it to.
  for (const ListingCase& c : cases) {
    FunctionProto* f = compile(c.source);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(listing(f), c.code) << c.source;
  }
}

// A forward distance counts bytes from the end of the jump. In `if a then x = 1 else x = 2 end`,
// IFFJMP 4 passes two one-byte instructions and the two-byte JMP, and JMP 2 passes the else part.
// An empty else part leaves no exit jump behind.
TEST_F(CompileTest, ControlStructures) {
  // The condition of `while` is placed after the body, so the loop is entered by a JMP over the
  // body. In `while a do x = 1 end`, IFTUPJMP 5 counts back over itself (2 bytes), the condition
  // (1) and the body (2).
  ListingCase cases[] = {
      {"if a then end", "GETGLOBAL0; IFFJMP 0"},
      {"if a then else end", "GETGLOBAL0; IFFJMP 0"},
      {"if a then x = 1 end", "GETGLOBAL0; IFFJMP 2; PUSHNUMBER1; SETGLOBAL1"},
      {"if a then x = 1 else x = 2 end", "GETGLOBAL0; IFFJMP 4; PUSHNUMBER1; SETGLOBAL1; JMP 2; PUSHNUMBER2; SETGLOBAL1"},
      {"if a then x = 1 elseif b then x = 2 end",
       "GETGLOBAL0; IFFJMP 4; PUSHNUMBER1; SETGLOBAL1; JMP 5; GETGLOBAL2; IFFJMP 2; PUSHNUMBER2; SETGLOBAL1"},
      {"if a then x = 1 elseif b then x = 2 else x = 0 end",
       "GETGLOBAL0; IFFJMP 4; PUSHNUMBER1; SETGLOBAL1; JMP 9; GETGLOBAL2; IFFJMP 4; PUSHNUMBER2; SETGLOBAL1; JMP 2; "
       "PUSHNUMBER0; SETGLOBAL1"},
      {"while a do x = 1 end", "JMP 2; PUSHNUMBER1; SETGLOBAL1; GETGLOBAL0; IFTUPJMP 5"},
      {"while a and b do end", "JMP 0; GETGLOBAL0; ONFJMP 1; GETGLOBAL1; IFTUPJMP 6"},
      {"repeat x = 1 until a", "PUSHNUMBER1; SETGLOBAL0; GETGLOBAL1; IFFUPJMP 5"},
      // The condition is outside the block: `a` is the global.
      {"repeat local a = 1 until a", "PUSHNUMBER1; POP0; GETGLOBAL0; IFFUPJMP 5"},
      {"do local a if a then local b = a end end", "PUSHNIL0; PUSHLOCAL0; IFFJMP 2; PUSHLOCAL0; POP0; POP0"},
  };
  for (const ListingCase& c : cases) {
    FunctionProto* f = compile(c.source);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(listing(f), c.code) << c.source;
  }
}

// CREATEARRAY gets the number of items of both kinds, so `{1, 2; a = 1}` gives 3. SETLIST0 holds
// the number of list items, but SETMAP the number of pairs minus one: two pairs give SETMAP 1, one
// pair gives SETMAP0. A field name stays a string constant even when a local has the same name, as
// `k` does.
TEST_F(CompileTest, Constructors) {
  ListingCase cases[] = {
      {"x = {1, 2; a = 1}",
       "CREATEARRAY 3; PUSHNUMBER1; PUSHNUMBER2; SETLIST0 2; PUSHCONSTANT1; PUSHNUMBER1; SETMAP0; SETGLOBAL0"},
      {"x = {a = 1; 1}", "CREATEARRAY 2; PUSHCONSTANT1; PUSHNUMBER1; SETMAP0; PUSHNUMBER1; SETLIST0 1; SETGLOBAL0"},
      {"x = {1,}", "CREATEARRAY1; PUSHNUMBER1; SETLIST0 1; SETGLOBAL0"},
      {"x = {a = 1,}", "CREATEARRAY1; PUSHCONSTANT1; PUSHNUMBER1; SETMAP0; SETGLOBAL0"},
      {"x = {[1] = 2, b = 3}", "CREATEARRAY 2; PUSHNUMBER1; PUSHNUMBER2; PUSHCONSTANT1; PUSHNUMBER 3; SETMAP 1; SETGLOBAL0"},
      {"local k x = {k = 1}", "PUSHNIL0; CREATEARRAY1; PUSHCONSTANT1; PUSHNUMBER1; SETMAP0; SETGLOBAL0"},
      {"x = {a}", "CREATEARRAY1; GETGLOBAL1; SETLIST0 1; SETGLOBAL0"},
      {"x = {a + 1}", "CREATEARRAY1; GETGLOBAL1; PUSHNUMBER1; ADDOP; SETLIST0 1; SETGLOBAL0"},
      {"x = {;}", "CREATEARRAY0; SETGLOBAL0"},
      {"x = {; 1}", "CREATEARRAY1; PUSHNUMBER1; SETLIST0 1; SETGLOBAL0"},
  };
  for (const ListingCase& c : cases) {
    FunctionProto* f = compile(c.source);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(listing(f), c.code) << c.source;
  }

  // 130 items are stored in blocks of at most 64, which gives 64 + 64 + 2.
  std::string items = "1" + repeat(", 1", 129);
  FunctionProto* f = compile("x = {" + items + "}");
  std::string setlists;
  // A family joins the short and long forms of one instruction, so SETLIST0 is collected as well.
  // Its single operand is the count and the second reads 0, while SETLIST has the block number
  // first and the count second.
  for (const Instruction& i : instructions(f))
    if (i.decoded.family == SETLIST) setlists += std::string(i.decoded.name) + " " + std::to_string(i.decoded.operand) + " " +
                                                 std::to_string(i.decoded.operand2) + "; ";
  EXPECT_EQ(setlists, "SETLIST0 64 0; SETLIST 1 64; SETLIST 2 2; ");

  // 40 fields are stored as 32 + 8 pairs, which SETMAP writes as 31 and 7.
  std::string fields = "a0 = 1";
  for (int i = 1; i < 40; i++) fields += ", a" + std::to_string(i) + " = 1";
  f = compile("x = {" + fields + "}");
  std::string setmaps;
  for (const Instruction& i : instructions(f))
    if (i.decoded.family == SETMAP) setmaps += std::string(i.decoded.name) + " " + std::to_string(i.decoded.operand) + "; ";
  EXPECT_EQ(setmaps, "SETMAP 31; SETMAP 7; ");
}

// The suffix "(to close ...)" appears when the opening word stands on an earlier line than the
// place where its partner is missed. Sources on a single line get the short message.
TEST_F(CompileTest, GrammarErrorMessages) {
  // `token` is the last token read when the error is raised, and `line` is the line of that token,
  // not of the construct left open.
  struct Case {
    std::string source;
    const char* message;
    const char* token;
    int line;
  } cases[] = {
      {"x = 1 end", "<eof> expected", "end", 1},
      {"x = 1;;", "<eof> expected", ";", 1},
      {"return 1 x = 2", "<eof> expected", "x", 1},
      {"x = 1 )", "<statement> expected", ")", 1},
      {"f = function() %x end", "syntax error", "end", 1},
      {"a, f() = 1", "syntax error", "=", 1},
      {"if a x = 1 end", "`then' expected", "x", 1},
      {"x = f(1", "`)' expected", "<eof>", 1},
      {"x = a[1", "`]' expected", "<eof>", 1},
      {"x = {[1] 2}", "`=' expected", "2", 1},
      {"x = {1", "`}' expected", "<eof>", 1},
      {"while a do x = 1", "`end' expected", "<eof>", 1},
      {"repeat x = 1", "`until' expected", "<eof>", 1},
      {"f = function() function g() end end", "`end' expected", "function", 1},
      {"if a then\nx = 1", "`end' expected (to close `if' at line 1)", "<eof>", 2},
      {"x = {1,\n2", "`}' expected (to close `{' at line 1)", "<eof>", 2},
      {"function f()\nfunction g() end\nend", "`end' expected (to close `function' at line 1)", "function", 2},
      {"repeat\nx = 1", "`until' expected (to close `repeat' at line 1)", "<eof>", 2},
      {"local 1", "`NAME' expected", "1", 1},
      {"x = a.(", "`NAME' expected", "(", 1},
      {"x = %", "`NAME' expected", "<eof>", 1},
      {"f = function(a, 1) end", "NAME or `...' expected", "1", 1},
      {"f = function(1) end", "NAME or `...' expected", "1", 1},
      {"a:b 1", "function arguments expected", "1", 1},
      {"x = {1; 2}", "invalid constructor syntax", "}", 1},
      {"x = {;;}", "invalid constructor syntax", ";", 1},
      {"x = {a.b = 1}", "`=' unexpected", "=", 1},
      {"x = {a = 1, 2}", "NAME or `[' expected", "2", 1},
      {"x = " + repeat("not ", 21) + "a", "expression too complex", "not", 1},
      {"x = )", "<expression> expected", ")", 1},
      {"if a = 1 then end", "ill formed expression", "=", 1},
      {"x = {1 + 2 = 3}", "ill formed expression", "=", 1},
      {"x = %y", "cannot access upvalue in main", "y", 1},
      {"f = function(a) return %a end", "cannot access an upvalue in current scope", "a", 1},
      {"local a f = function() return a end", "cannot access a variable in outer scope", "a", 1},
      {"x = " + repeat("(", 200) + "1" + repeat(")", 200), "too many nested levels (limit=200)", "1", 1},
  };
  for (const Case& c : cases) {
    std::string expected = std::string(c.message) + ";\n  last token read: `" + c.token + "' at line " +
                           std::to_string(c.line) + " in chunk `test'";
    // The label is cut to 60 characters because some sources hold hundreds of brackets.
    EXPECT_EQ(compileMessage(c.source), expected) << c.source.substr(0, 60);
  }
  // The deepest sources still accepted. Together with the failing 21 operators and 200 brackets in
  // the table, they pin both limits from each side.
  EXPECT_EQ(compileMessage("x = " + repeat("not ", 20) + "a"), "<no error>");
  EXPECT_EQ(compileMessage("x = " + repeat("(", 199) + "1" + repeat(")", 199)), "<no error>");
}

// Nesting without bound in the source ends in an error, not a stack overflow.
TEST_F(CompileTest, DeepNestingIsRefused) {
  // Far beyond the limit of 200, so a parser that recursed without counting would exhaust its
  // stack here.
  const int n = 100000;
  const std::string nested = "too many nested levels (limit=200)";
  // The start of the message is enough here, as the token and line that follow are not the point.
  // The last row is the counterexample: `..` groups to the left, so each operand is joined before
  // the next is read and a chain of any such length needs no nesting.
  struct Case {
    std::string source;
    std::string messageStart;
  } cases[] = {
      {"x = " + repeat("(", n), nested},
      {repeat("do ", n), nested},
      {repeat("if a then ", n), nested},
      {repeat("while a do ", n), nested},
      {"x = " + repeat("{", n), nested},
      {"x = " + repeat("a[", n), nested},
      {repeat("f(", n), nested},
      {"x = " + repeat("function() return ", n), nested},
      {"x = " + repeat("- ", n) + "1", "expression too complex"},
      {repeat("a, ", n) + "a = 1", "function/expression too complex"},
      {"x = 1" + repeat(" .. 1", n), "<no error>"},
  };
  for (const Case& c : cases) {
    std::string message = compileMessage(c.source);
    EXPECT_EQ(message.substr(0, c.messageStart.size()), c.messageStart) << c.source.substr(0, 30);
  }
}

TEST_F(CompileTest, LongElseifChainsRunCorrectly) {
  // Every 50th branch has a then-part longer than a byte jump.
  std::string source = "if x == 0 then r = 0";
  // 150 assignments of at least 2 bytes make 300, more than the 255 that a byte jump can cover.
  // The exit jumps of earlier branches must also pass the later ones, so both jump sizes occur in
  // one chain.
  for (int i = 1; i < 1000; i++) {
    source += " elseif x == " + std::to_string(i) + " then r = " + std::to_string(i);
    if (i % 50 == 0) source += repeat(" p = 1", 150);
  }
  source += " else r = -1 end";
  FunctionProto* f = compile(source);
  ASSERT_NE(f, nullptr);
  expectSoundJumps(f);
  // The values take the first branch, a long branch (50) and the one after it, the last branch
  // (999), and the else part (1000, which gives -1).
  for (float x : {0.0f, 1.0f, 50.0f, 51.0f, 500.0f, 998.0f, 999.0f, 1000.0f}) {
    // A new machine for each value keeps an `r` from the previous round from hiding a branch that
    // stored nothing.
    MiniMachine m;
    m.globals["x"] = x;
    ASSERT_TRUE(m.run(f)) << x;
    EXPECT_EQ(m.number("r"), x < 1000 ? x : -1) << x;
  }
  // Without an else part the last branch has no exit jump.
  f = compile("if x == 1 then r = 1 elseif x == 2 then " + repeat("p = 1 ", 200) + "end");
  ASSERT_NE(f, nullptr);
  expectSoundJumps(f);
  std::vector<Instruction> code = instructions(f);
  // The last instruction ends the function, so the one before it must be the final store of the
  // then part and not a jump.
  EXPECT_EQ(code[code.size() - 2].decoded.family, SETGLOBAL);

  // A chain past the word distance is refused, not miscompiled.
  std::string tooLong = "if a then";
  // Each `elseif` adds a test and two jumps, at least 5 bytes, so 20000 of them come to 100000
  // bytes or more. The error names `end` as the last token: it is raised once the chain has been
  // read to its close.
  for (int i = 0; i < 20000; i++) tooLong += " elseif a then";
  tooLong += " end";
  EXPECT_EQ(compileMessage(tooLong), "code too long (limit=64K);\n  last token read: `end' at line 1 in chunk `test'");
}

TEST_F(CompileTest, NestedIfAndWhileRunCorrectly) {
  // The middle branch is again over 255 bytes, so the jumps around it and those of the enclosing
  // loop need the word form.
  std::string source =
      "i = 0 n = 0 while i < 30 do i = i + 1 "
      "if i < 10 then n = n + 1 elseif i < 20 then " + repeat("p = 1 ", 150) +
      " n = n + 10 else if i == 25 then n = n + 1000 end end end";
  FunctionProto* f = compile(source);
  ASSERT_NE(f, nullptr);
  expectSoundJumps(f);
  MiniMachine m;
  ASSERT_TRUE(m.run(f));
  // `i` is raised before it is tested and runs from 1 to 30: 1 to 9 add 1 each, 10 to 19 add 10
  // each, and 25 adds 1000 once, in all 1109.
  EXPECT_EQ(m.number("n"), 9 + 100 + 1000);
}
