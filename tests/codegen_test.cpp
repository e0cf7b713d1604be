// The code generator seen through compiled code: encodings, constants,
// placeholders, closures, parameters, debug information and limits.
#include <cmath>
#include <cstring>
#include <string>

#include "core/frontend/lexer.h"
#include "tests/compile_support.h"

namespace {

// A count of zero or less gives an empty string, so padding(3) adds nothing to its one three-byte
// statement.
std::string repeat(const std::string& text, int n) {
  std::string out;
  for (int i = 0; i < n; i++) out += text;
  return out;
}

// "v0=0 v1=0 ...": the names v0..v(n-1) become constants 0..n-1 of main.
std::string manyGlobals(int n) {
  // The value 0 is pushed by PUSHNUMBER0 and needs no constant, so each assignment enters just its
  // name. That keeps constant indices equal to the number in the name.
  std::string out;
  for (int i = 0; i < n; i++) out += "v" + std::to_string(i) + "=0 ";
  return out;
}

// The listing of the instructions from `from` on.
std::string listingFrom(const FunctionProto* proto, int32_t from) {
  // `from` is a byte position in the code, not an instruction count. ENDCODE is left out so that
  // expected listings hold only what the source produced.
  std::string out;
  for (const Instruction& i : instructions(proto)) {
    if (i.position < from || i.decoded.opcode == ENDCODE) continue;
    if (!out.empty()) out += "; ";
    out += i.decoded.name;
    // One-byte instructions carry their operand in the name, as GETGLOBAL0 does. An operand is
    // printed only when bytes follow the opcode, so "GETGLOBAL 8" and "GETGLOBAL0" tell the two
    // forms apart.
    if (i.decoded.size > 1) out += " " + std::to_string(i.decoded.operand);
    if (hasTwoOperands(i.decoded)) out += " " + std::to_string(i.decoded.operand2);
  }
  return out;
}

// Only the instructions of one family.
std::string familyListing(const FunctionProto* proto, int family) {
  std::string out;
  for (const Instruction& i : instructions(proto)) {
    // The short, byte and word forms share one family, so asking for CREATEARRAY also finds
    // CREATEARRAYW. The printed name still shows which form was chosen.
    if (i.decoded.family != family) continue;
    if (!out.empty()) out += "; ";
    out += i.decoded.name;
    if (i.decoded.size > 1) out += " " + std::to_string(i.decoded.operand);
    if (hasTwoOperands(i.decoded)) out += " " + std::to_string(i.decoded.operand2);
  }
  return out;
}

}  // namespace

// Whole numbers up to 65534 travel in the instruction, whether written as 3 or 3.0. 65535,
// fractions and larger values go to the constant table. A minus sign is not part of the literal:
// the positive number is pushed and MINUSOP follows.
TEST_F(CompileTest, NumberLiterals) {
  struct Case {
    const char* literal;
    const char* code;
    float constant;  // NAN: no number constant
  } cases[] = {
      {"0", "PUSHNUMBER0; SETGLOBAL0", NAN},
      {"1", "PUSHNUMBER1; SETGLOBAL0", NAN},
      {"2", "PUSHNUMBER2; SETGLOBAL0", NAN},
      {"7", "PUSHNUMBER 7; SETGLOBAL0", NAN},
      {"255", "PUSHNUMBER 255; SETGLOBAL0", NAN},
      {"256", "PUSHNUMBERW 256; SETGLOBAL0", NAN},
      {"3.0", "PUSHNUMBER 3; SETGLOBAL0", NAN},
      {"65534", "PUSHNUMBERW 65534; SETGLOBAL0", NAN},
      {"65535", "PUSHCONSTANT1; SETGLOBAL0", 65535},
      {"0.5", "PUSHCONSTANT1; SETGLOBAL0", 0.5f},
      {"1e10", "PUSHCONSTANT1; SETGLOBAL0", 1e10f},
      {"-1", "PUSHNUMBER1; MINUSOP; SETGLOBAL0", NAN},
      {"-0.5", "PUSHCONSTANT1; MINUSOP; SETGLOBAL0", 0.5f},
  };
  for (const Case& c : cases) {
    FunctionProto* f = compile(std::string("x = ") + c.literal);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(listing(f), c.code) << c.literal;
    // NAN marks the rows without a number constant. It compares unequal even to itself, so it has
    // to be tested with isnan. The one constant left in those rows is the name x.
    if (std::isnan(c.constant)) {
      EXPECT_EQ(f->nconsts, 1) << c.literal;
    } else {
      ASSERT_EQ(f->nconsts, 2) << c.literal;
      EXPECT_EQ(f->consts[1].tag, IXO_T_NUMBER);
      EXPECT_EQ(f->consts[1].number, c.constant) << c.literal;
    }
  }
  // Word operands are stored low byte first.
  FunctionProto* f = compile("x = 65534");
  // The first two bytes of the code are a header, with the stack size in code[0] and the parameter
  // byte in code[1], so the first instruction starts at 2. 65534 is 0xFFFE and is stored as FE,
  // FF.
  EXPECT_EQ(f->code[2], PUSHNUMBERW);
  EXPECT_EQ(f->code[3], 0xFE);
  EXPECT_EQ(f->code[4], 0xFF);
}

// Constant operands take the short form below 8, a byte up to 255, a word above.
TEST_F(CompileTest, ConstantOperandForms) {
  // The prefix fills constants 0 to 299, so a row can pick an operand of a given size by naming v0
  // to v299, and the new name y always becomes constant 300.
  const std::string prefix = manyGlobals(300);
  FunctionProto* base = compile(prefix);
  ASSERT_NE(base, nullptr);
  // The last byte of the prefix code is ENDCODE. Code for source appended to the prefix starts at
  // that position, so listingFrom shows only the statement under test.
  int32_t from = base->codeLength - 1;
  for (const Instruction& i : instructions(base)) {
    if (i.decoded.family != SETGLOBAL) continue;
    int32_t k = i.decoded.operand;
    int size = k < 8 ? 1 : k <= 255 ? 2 : 3;
    EXPECT_EQ(i.decoded.size, size) << k;
    // The short opcodes must be consecutive, since the opcode for constant k is SETGLOBAL0 + k
    // when k is below 8.
    EXPECT_EQ(base->code[i.position], k < 8 ? SETGLOBAL0 + k : k <= 255 ? SETGLOBAL : SETGLOBALW) << k;
  }
  struct Case {
    const char* source;
    const char* code;
  } cases[] = {
      {"y = v7", "GETGLOBAL7; SETGLOBALW 300"},
      {"y = v8", "GETGLOBAL 8; SETGLOBALW 300"},
      {"y = v299", "GETGLOBALW 299; SETGLOBALW 300"},
      {"y = 'v7'", "PUSHCONSTANT7; SETGLOBALW 300"},
      {"y = 'v255'", "PUSHCONSTANT 255; SETGLOBALW 300"},
      {"y = 'v256'", "PUSHCONSTANTW 256; SETGLOBALW 300"},
      {"y = v0.v5", "GETGLOBAL0; GETDOTTED5; SETGLOBALW 300"},
      {"y = v0.v255", "GETGLOBAL0; GETDOTTED 255; SETGLOBALW 300"},
      {"y = v0.v256", "GETGLOBAL0; GETDOTTEDW 256; SETGLOBALW 300"},
      {"v0:v6()", "GETGLOBAL0; PUSHSELF6; CALLFUNC0 1"},
      {"v0:v200()", "GETGLOBAL0; PUSHSELF 200; CALLFUNC0 1"},
      {"v0:v299()", "GETGLOBAL0; PUSHSELFW 299; CALLFUNC0 1"},
  };
  for (const Case& c : cases) {
    FunctionProto* f = compile(prefix + c.source);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(listingFrom(f, from), c.code) << c.source;
  }
  FunctionProto* f = compile(prefix + "y = v299");
  EXPECT_EQ(f->code[from], GETGLOBALW);
  // 299 is 0x12B, so the low byte 2B comes before the high byte 01.
  EXPECT_EQ(f->code[from + 1], 0x2B);
  EXPECT_EQ(f->code[from + 2], 0x01);
}

// The code generator puts an instruction together from its own table of
// each family's forms; every family with an operand, at the operands where
// the form changes, must come out as the opcode table's canonical encoding,
// at the end of the code and filled into a placeholder alike.
TEST_F(CompileTest, EveryFamilyEmitsItsCanonicalEncoding) {
  SourceScanner scanner{};
  FunctionState fs;
  // The emitter is driven directly here, without parsing any source. All the instructions pile up
  // in this one open function, so each check works from a position saved beforehand rather than
  // from the start of the code.
  openFunction(&scanner, &fs, internString("test"));
  for (int family = 0; family < kOpcodeCount; family++) {
    // Only the opcode that stands for its family is visited, not the family's other forms.
    // Families whose instruction is a single byte have no operand to encode.
    if (opcodeTable[family].family != family || opcodeTable[family].size < 2) continue;
    const int shortForms = shortFormCount(family);
    const int32_t count = (opcodeTable[family].classes & kClassCountByte) != 0 ? 7 : 0;
    // The values sit around the two changes of form: from short to byte at shortForms, and from
    // byte to word after 255. For a family without short forms, shortForms - 1 is -1, which the
    // next lines skip.
    for (int32_t x : {0, 1, shortForms - 1, shortForms, shortForms + 1, 254, 255, 256, 257, 4660, 65533, 65534}) {
      uint8_t expected[4] = {};
      int size = x < 0 ? 0 : encodeCanonical(family, x, count, expected);
      // A size of 0 means that this family has no encoding for x, so there is nothing to compare.
      if (size == 0) continue;
      int32_t at = fs.pc;
      emitOpArg(&scanner, family, x, 0, count);
      ASSERT_EQ(fs.pc - at, size) << opcodeTable[family].name << " " << x;
      EXPECT_EQ(std::memcmp(fs.proto->code + at, expected, size_t(size)), 0) << opcodeTable[family].name << " " << x;
      if (count != 0) continue;  // placeholders are filled without a count byte
      int32_t placeholder = reserveJump(&scanner);
      emitByte(&scanner, 0xAB);  // code behind the placeholder moves with it
      // A placeholder takes two bytes, and patchOpArg returns how far the code behind it moved: -1
      // for a short form, 0 for a byte operand and 1 for a word operand. Callers holding later
      // positions have to shift them by that amount.
      EXPECT_EQ(patchOpArg(&scanner, placeholder, family, x), size - 2);
      EXPECT_EQ(std::memcmp(fs.proto->code + placeholder, expected, size_t(size)), 0)
          << opcodeTable[family].name << " " << x;
      // The marker byte must directly follow the final instruction. This shows that the tail was
      // moved along, neither overwritten nor left behind a gap.
      EXPECT_EQ(fs.proto->code[placeholder + size], 0xAB) << opcodeTable[family].name << " " << x;
      EXPECT_EQ(fs.pc, placeholder + size + 1);
    }
  }
}

TEST_F(CompileTest, NumberConstantsReusedAmongTheNewestTwenty) {
  // The constants between are other numbers, names (string constants) or
  // both in turn: the window counts every constant, not only numbers.
  enum Between { Numbers, Names, Mixed };
  struct Case {
    int othersBetween;
    Between between;
    int reusedIndex;  // -1: a new entry
  } cases[] = {{0, Numbers, 1}, {19, Numbers, 1}, {20, Numbers, -1}, {25, Numbers, -1},
               {19, Names, 1},  {20, Names, -1},  {19, Mixed, 1},    {20, Mixed, -1}};
  for (const Case& c : cases) {
    std::string source = "x = 0.5 ";
    for (int i = 0; i < c.othersBetween; i++) {
      bool name = c.between == Names || (c.between == Mixed && i % 2 == 1);
      // Each statement adds exactly one constant. "y0 = 1" enters only the name, because 1 is
      // pushed directly, and "x = 1.25" enters only the number, because x is already constant 0.
      source += name ? "y" + std::to_string(i) + " = 1 " : "x = " + std::to_string(i + 1) + ".25 ";
    }
    source += "x = 0.5";
    FunctionProto* f = compile(source);
    ASSERT_NE(f, nullptr);
    // The two fixed constants are x at 0 and 0.5 at 1. With 19 others between, 0.5 is still the
    // twentieth newest and is reused. With 20 it is the twenty-first, so a second 0.5 is entered
    // at index 22 and the count becomes 23.
    int32_t expectedCount = 2 + c.othersBetween + (c.reusedIndex < 0 ? 1 : 0);
    EXPECT_EQ(f->nconsts, expectedCount) << source;
    std::vector<Instruction> code = instructions(f);
    // The code ends with PUSHCONSTANT, SETGLOBAL and ENDCODE, so the last push is third from the
    // end.
    const DecodedInstruction& last = code[code.size() - 3].decoded;
    EXPECT_EQ(last.family, PUSHCONSTANT);
    EXPECT_EQ(last.operand, c.reusedIndex < 0 ? expectedCount - 1 : c.reusedIndex) << source;
  }
}

// A string remembers where it was last entered, and the same constant serves as both a name and a
// value. The hint is shared by nested functions, so a string can appear twice in one constant
// table; code must not assume that entries are unique.
TEST_F(CompileTest, StringConstantsFollowTheirHint) {
  FunctionProto* f = compile("x = 'a' y = 'a' x = 'a'");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->nconsts, 3);
  EXPECT_EQ(listing(f), "PUSHCONSTANT1; SETGLOBAL0; PUSHCONSTANT1; SETGLOBAL2; PUSHCONSTANT1; SETGLOBAL0");

  // The nested function takes the hint over; the outer function enters "s" again.
  f = compile("x = 's' f = function() return 's' end x = 's'");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->nconsts, 5);
  EXPECT_EQ(f->consts[1].string, internString("s"));
  EXPECT_EQ(f->consts[3].tag, IXO_T_FUNCTION);
  EXPECT_EQ(f->consts[4].string, internString("s"));
  // The last x still resolves to constant 0, since the nested function uses "s" but not x.
  EXPECT_EQ(listing(f), "PUSHCONSTANT1; SETGLOBAL0; PUSHCONSTANT3; SETGLOBAL2; PUSHCONSTANT4; SETGLOBAL0");
  EXPECT_EQ(listing(nestedProto(f)), "PUSHCONSTANT0; RETCODE 0");
}

// Result counts and table sizes are known only after the operands have been compiled, so two bytes
// are reserved first and filled in later. When the count has a short form the instruction loses a
// byte and all code behind it moves down. In "x = a and f()" the jump distance 3 is GETGLOBAL2 (1
// byte) plus the shrunken CALLFUNC1 0 (2 bytes).
TEST_F(CompileTest, PlaceholdersThatShrink) {
  struct Case {
    const char* source;
    const char* code;
  } cases[] = {
      {"f()", "GETGLOBAL0; CALLFUNC0 0"},
      {"x = f(1)", "GETGLOBAL1; PUSHNUMBER1; CALLFUNC1 1; SETGLOBAL0"},
      {"local a, b = f()", "GETGLOBAL0; CALLFUNC 2 0"},
      {"o:m()", "GETGLOBAL0; PUSHSELF1; CALLFUNC0 1"},
      {"x = {}", "CREATEARRAY0; SETGLOBAL0"},
      {"x = {1}", "CREATEARRAY1; PUSHNUMBER1; SETLIST0 1; SETGLOBAL0"},
      {"x = {1, 2}", "CREATEARRAY 2; PUSHNUMBER1; PUSHNUMBER2; SETLIST0 2; SETGLOBAL0"},
      {"x = {f()}", "CREATEARRAY1; GETGLOBAL1; CALLFUNC1 0; SETLIST0 1; SETGLOBAL0"},
      {"x = {{}}", "CREATEARRAY1; CREATEARRAY0; SETLIST0 1; SETGLOBAL0"},
      // The jump is patched after the call shrank, over the final code.
      {"x = a and f()", "GETGLOBAL1; ONFJMP 3; GETGLOBAL2; CALLFUNC1 0; SETGLOBAL0"},
      {"if f() then g() end", "GETGLOBAL0; CALLFUNC1 0; IFFJMP 3; GETGLOBAL1; CALLFUNC0 0"},
  };
  for (const Case& c : cases) {
    FunctionProto* f = compile(c.source);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(listing(f), c.code) << c.source;
  }
}

// With 300 items the count no longer fits a byte, so the reserved CREATEARRAY grows to three bytes
// after the items have been compiled. Items are stored in blocks of 64, and 300 = 4 * 64 + 44
// leaves 44 for block 4. SETLIST's first operand is the block number and its second the number of
// items.
TEST_F(CompileTest, LargeConstructorWidensAndFlushesInBlocks) {
  std::string items = "1";
  for (int i = 1; i < 300; i++) items += ",1";
  FunctionProto* f = compile("x = {" + items + "}");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(familyListing(f, CREATEARRAY), "CREATEARRAYW 300");
  EXPECT_EQ(familyListing(f, SETLIST), "SETLIST0 64; SETLIST 1 64; SETLIST 2 64; SETLIST 3 64; SETLIST 4 44");
  EXPECT_EQ(f->code[0], 65);  // the table and one block of items
}

// `p = 1` is two bytes; `p = 7` three.
static std::string padding(int bytes) {
  // An odd size takes one three-byte statement and fills the rest with two-byte ones: 255 = 3 +
  // 126 * 2. A size of 1 cannot be made. The sizes hold only while p is among the first eight
  // constants, so that SETGLOBAL takes one byte, and while no line instructions are generated.
  return (bytes % 2 != 0 ? std::string("p = 7 ") : std::string()) + repeat("p = 1 ", (bytes - 3 * (bytes % 2)) / 2);
}

// A forward distance is counted from the end of the jump, so it equals the body size and does not
// change when the jump itself widens. 255 still fits the byte form and 256 needs the word form.
TEST_F(CompileTest, ForwardJumpWidensPastByteDistance) {
  for (int body : {255, 256, 1000}) {
    FunctionProto* f = compile("if a then " + padding(body) + " end");
    ASSERT_NE(f, nullptr);
    std::vector<Instruction> code = instructions(f);
    // Instruction 0 loads a, and instruction 1 is the jump over the body.
    const Instruction& jump = code[1];
    EXPECT_EQ(jump.decoded.opcode, body <= 255 ? IFFJMP : IFFJMPW) << body;
    EXPECT_EQ(jump.decoded.operand, body);
    EXPECT_EQ(jumpTarget(jump), code.back().position);  // ENDCODE
  }
}

// The jump's own size is part of a backward distance, so widening it also raises the operand. A
// body of 252 gives 252 + 1 + 2 = 255, which fits a byte. A body of 253 would give 256, so the
// jump takes three bytes and the distance becomes 253 + 1 + 3 = 257.
TEST_F(CompileTest, BackwardJumpCountsFromItsOwnEnd) {
  // repeat: body, GETGLOBAL (1 byte), then the jump; distance = body + 3.
  struct Case {
    int body;
    int opcode;
    int operand;
  } cases[] = {{252, IFFUPJMP, 255}, {253, IFFUPJMPW, 257}};
  for (const Case& c : cases) {
    FunctionProto* f = compile("repeat " + padding(c.body) + " until a");
    ASSERT_NE(f, nullptr);
    std::vector<Instruction> code = instructions(f);
    const Instruction& jump = code[code.size() - 2];
    EXPECT_EQ(jump.decoded.opcode, c.opcode) << c.body;
    EXPECT_EQ(jump.decoded.operand, c.operand) << c.body;
    // The loop returns to the first instruction, just behind the two header bytes.
    EXPECT_EQ(jumpTarget(jump), 2);
  }
}

// Wide jumps around long bodies still run the right iterations and branches.
TEST_F(CompileTest, WideJumpsRunCorrectly) {
  struct Case {
    const char* setup;
    std::string source;
    const char* result;
    float expected;
  } cases[] = {
      {"", "i = 0 while i < 10 do i = i + 1 " + padding(400) + " end", "i", 10},
      {"", "i = 0 while i < 10 do i = i + 1 end", "i", 10},
      {"", "i = 0 repeat i = i + 1 " + padding(400) + " until i == 3", "i", 3},
      {"a = 1", "if a then " + padding(300) + " r = 1 else r = 2 end", "r", 1},
      {"", "if a then " + padding(300) + " r = 1 else r = 2 end", "r", 2},
      {"", "if a then r = 1 else " + padding(300) + " r = 2 end", "r", 2},
      {"b = 1", "r = a or (b" + repeat(" + b", 299) + ")", "r", 300},
      {"a = 5 b = 1", "r = a or (b" + repeat(" + b", 299) + ")", "r", 5},
      {"a = 5 b = 1", "r = a and (b" + repeat(" + b", 299) + ")", "r", 300},
      {"", "i = 0 n = 0 while i < 4 do i = i + 1 j = 0 while j < i do j = j + 1 n = n + 1 " + padding(300) +
               " end end",
       "n", 10},
  };
  for (const Case& c : cases) {
    FunctionProto* f = compile(std::string(c.setup) + " " + c.source);
    ASSERT_NE(f, nullptr);
    MiniMachine m;
    ASSERT_TRUE(m.run(f)) << c.source.substr(0, 80);
    EXPECT_EQ(m.number(c.result), c.expected) << c.source.substr(0, 80);
  }
  // The condition of a while loop is placed behind the body. The code enters with a jump down to
  // it, and one conditional jump leads back up to the body for each further round, so both jumps
  // have to widen with a long body.
  FunctionProto* f = compile("while a do " + padding(300) + " end");
  std::vector<Instruction> code = instructions(f);
  EXPECT_EQ(code.front().decoded.opcode, JMPW);
  EXPECT_EQ(jumpTarget(code.front()), code[code.size() - 3].position);  // the condition
  EXPECT_EQ(code[code.size() - 2].decoded.opcode, IFTUPJMPW);
  EXPECT_EQ(jumpTarget(code[code.size() - 2]), code[1].position);  // the body
}

// The values of the upvalues are pushed in the order of their first use, followed by the
// prototype, and CLOSURE's operand says how many values to take. Naming %a twice gives one
// upvalue, used twice. A function without upvalues needs no CLOSURE: its prototype is pushed as a
// plain constant.
TEST_F(CompileTest, ClosuresPushValuesThenPrototype) {
  FunctionProto* f = compile("function f() return %x end");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(listing(f), "GETGLOBAL1; PUSHCONSTANT2; CLOSURE1; SETGLOBAL0");
  EXPECT_EQ(listing(nestedProto(f)), "PUSHUPVALUE0; RETCODE 0");

  f = compile("local a, b f = function() return %a + %b + %a end");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(listing(f), "PUSHNIL 1; PUSHLOCAL0; PUSHLOCAL1; PUSHCONSTANT1; CLOSURE 2; SETGLOBAL0");
  EXPECT_EQ(f->code[0], 5);  // two locals, two values and the prototype
  EXPECT_EQ(listing(nestedProto(f)), "PUSHUPVALUE0; PUSHUPVALUE1; ADDOP; PUSHUPVALUE0; ADDOP; RETCODE 0");

  f = compile("f = function() return 1 end");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(listing(f), "PUSHCONSTANT1; SETGLOBAL0");

  // No limit at constant index 255.
  f = compile(manyGlobals(300) + "f = function() return %v1 end");
  ASSERT_NE(f, nullptr);
  std::vector<Instruction> code = instructions(f);
  // The last five instructions are the four listed here and ENDCODE. f is constant 300, so the
  // prototype lands at 301 and needs a word operand.
  EXPECT_EQ(listingFrom(f, code[code.size() - 5].position), "GETGLOBAL1; PUSHCONSTANTW 301; CLOSURE1; SETGLOBALW 300");
}

// The parameter byte holds the number of fixed parameters, plus 64 when the list ends in `...`, so
// (a, ...) gives 65. The extra arguments arrive in a local named arg behind the fixed parameters,
// and the colon form adds self as local 0. RETCODE's operand is the number of locals below the
// returned values.
TEST_F(CompileTest, ParametersAndExtraArguments) {
  struct Case {
    const char* source;
    int header;  // code[1]
    int stack;   // code[0]
    const char* code;
  } cases[] = {
      {"f = function(a, ...) return arg end", 65, 3, "PUSHLOCAL1; RETCODE 2"},
      {"f = function(...) end", 64, 1, ""},
      {"f = function(a, b) return b end", 2, 3, "PUSHLOCAL1; RETCODE 2"},
      {"function t:m(a) return self end", 2, 3, "PUSHLOCAL0; RETCODE 2"},
      {"function t.m(a) return a end", 1, 2, "PUSHLOCAL0; RETCODE 1"},
  };
  for (const Case& c : cases) {
    FunctionProto* f = compile(c.source);
    ASSERT_NE(f, nullptr);
    const FunctionProto* g = nestedProto(f);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->code[1], c.header) << c.source;
    EXPECT_EQ(g->code[0], c.stack) << c.source;
    EXPECT_EQ(listing(g), c.code) << c.source;
  }
  FunctionProto* f = compile("function t:m() end");
  // A method definition is a table store: t, the key "m" and the prototype are pushed, then
  // SETTABLE0 stores it.
  EXPECT_EQ(listing(f), "GETGLOBAL0; PUSHCONSTANT1; PUSHCONSTANT2; SETTABLE0");

  f = compile("\n\nf = function()\nend");
  // The main function has no defining line and reports 0. The nested one reports the line of its
  // `function` keyword, which is 3 after two empty lines.
  EXPECT_EQ(f->definedAtLine, 0);
  EXPECT_EQ(nestedProto(f)->definedAtLine, 3);
  EXPECT_EQ(nestedProto(f)->sourceName, internString("test"));
  EXPECT_EQ(f->sourceName, internString("test"));
}

TEST_F(CompileTest, LineInstructions) {
  generateDebugInfo = true;
  struct Case {
    std::string source;
    const char* code;
  } cases[] = {
      {"x = 1 y = 2\nz = 3", "SETLINE 1; PUSHNUMBER1; SETGLOBAL0; PUSHNUMBER2; SETGLOBAL1; SETLINE 2; PUSHNUMBER 3; SETGLOBAL2"},
      {repeat("\n", 299) + "x = 1", "SETLINEW 300; PUSHNUMBER1; SETGLOBAL0"},
      {"x = 1 +\n2", "SETLINE 1; PUSHNUMBER1; SETLINE 2; PUSHNUMBER2; ADDOP; SETGLOBAL0"},
  };
  for (const Case& c : cases) {
    FunctionProto* f = compile(c.source);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(listing(f), c.code) << c.source.substr(0, 40);
  }
  FunctionProto* f = compile("f = function()\nend");
  EXPECT_EQ(listing(nestedProto(f)), "SETLINE 2");
  generateDebugInfo = false;
  f = compile("f = function()\nend");
  EXPECT_EQ(listing(nestedProto(f)), "");
  // Without debug information an empty function is the two header bytes and ENDCODE.
  EXPECT_EQ(nestedProto(f)->codeLength, 3);
}

// A record with a name opens a local at its line, and a record without one closes the most recent
// open local. Line -1 ends the list. In the source below, a stays open to the end of main, so only
// b has a closing record.
TEST_F(CompileTest, LocalVariableRecords) {
  generateDebugInfo = true;
  FunctionProto* f = compile("local a\ndo local b\nend\nf = function(p) end");
  ASSERT_NE(f, nullptr);
  struct Record {
    const char* name;
    int32_t line;
  };
  // The expected list has to include the terminator, as only as many records as it holds are
  // compared.
  auto expectRecords = [](const FunctionProto* proto, std::vector<Record> expected) {
    ASSERT_NE(proto->localVarInfo, nullptr);
    for (size_t i = 0; i < expected.size(); i++) {
      const LocalVarInfo& r = proto->localVarInfo[i];
      EXPECT_EQ(r.name, expected[i].name ? internString(expected[i].name) : nullptr) << i;
      EXPECT_EQ(r.line, expected[i].line) << i;
    }
  };
  expectRecords(f, {{"a", 1}, {"b", 2}, {nullptr, 3}, {nullptr, -1}});
  expectRecords(nestedProto(f), {{"p", 4}, {nullptr, -1}});
  EXPECT_STREQ(getLocalName(f, 2, 3), "b");

  // Two records per block and the terminator: 65534 records fit, not 65535.
  EXPECT_EQ(compileMessage(repeat("do local a end ", 32766) + "local b"), "<no error>");
  EXPECT_EQ(compileMessage(repeat("do local a end ", 32767)), "");

  generateDebugInfo = false;
  f = compile("local a");
  EXPECT_EQ(f->localVarInfo, nullptr);
  // No records are kept with debug information off, so the same source compiles.
  EXPECT_EQ(compileMessage(repeat("do local a end ", 32767)), "<no error>");
}

// Most rows come in pairs, the largest accepted size and the one above it, and the message names
// the token at which the limit was noticed. The locals limit counts active variables only, so two
// blocks of 20 pass, while `...` takes a slot of its own and makes 32 parameters one too many. The
// code limit in the last two rows concerns the jump distance: with a body of 65534 bytes the
// function as a whole is longer and still compiles.
TEST_F(CompileTest, Limits) {
  auto names = [](const char* stem, int n, const char* separator) {
    std::string out;
    for (int i = 1; i <= n; i++) out += (i > 1 ? separator : "") + std::string(stem) + std::to_string(i);
    return out;
  };
  const std::string where = ";\n  last token read: `";
  struct Case {
    std::string source;
    std::string message;
  } cases[] = {
      {"local " + names("a", 32, ","), "<no error>"},
      {"local " + names("a", 33, ","), "too many local variables (limit=32)" + where + "a33' at line 1 in chunk `test'"},
      {"do local " + names("a", 20, ",") + " end do local " + names("b", 20, ",") + " end", "<no error>"},
      {"f = function(" + names("a", 32, ",") + ", ...) end",
       "too many local variables (limit=32)" + where + ")' at line 1 in chunk `test'"},
      {"f = function() return " + names("%g", 16, " + ") + " end", "<no error>"},
      {"f = function() return " + names("%g", 17, " + ") + " end",
       "too many upvalues in a single function (limit=16)" + where + "end' at line 1 in chunk `test'"},
      {"f(" + names("a", 254, ",") + ")", "<no error>"},
      {"f(" + names("a", 255, ",") + ")", "function/expression too complex" + where + ")' at line 1 in chunk `test'"},
      {names("a", 254, ",") + " = f()", "<no error>"},
      // 255 results cannot be asked of a call: the operand means all of them.
      {names("a", 255, ",") + " = f()", "function/expression too complex" + where + "<eof>' at line 1 in chunk `test'"},
      {"if a then " + padding(65534) + " end", "<no error>"},
      {"if a then " + padding(65535) + " end", "code too long (limit=64K)" + where + "end' at line 1 in chunk `test'"},
  };
  for (const Case& c : cases) EXPECT_EQ(compileMessage(c.source), c.message) << c.source.substr(0, 60);

  FunctionProto* f = compile("f = function() return " + names("%g", 16, " + ") + " end");
  EXPECT_EQ(familyListing(f, CLOSURE), "CLOSURE 16");
  f = compile(names("a", 254, ",") + " = f()");
  EXPECT_EQ(familyListing(f, CALLFUNC), "CALLFUNC 254 0");
  // 255 is the highest stack size that the single header byte can hold.
  EXPECT_EQ(f->code[0], 255);

  // 65534 names use the constant indices 0 to 65533. One more entry overflows the table, and that
  // message carries no token or line.
  EXPECT_EQ(compileMessage(manyGlobals(65534)), "<no error>");
  EXPECT_EQ(compileMessage(manyGlobals(65535)), "constant table overflow");
}
