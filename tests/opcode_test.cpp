// The opcode table's derived operations: the encoder against the decoder,
// the canonical encoding, stack effects and the classes readers ask about.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/bytecode/opcode.h"
#include "tests/protobuild.h"
#include "tests/support.h"

namespace {

// The code STACK 2, ARGS 0, then `bytes`, then ENDCODE.
FunctionProto* codeWith(const Bytes& bytes) {
  Bytes code = {2, 0};
  code.insert(code.end(), bytes.begin(), bytes.end());
  code.push_back(ENDCODE);
  return buildProto(code, {});
}

DecodedInstruction decodeAt(const FunctionProto* f, int32_t pc) {
  DecodedInstruction d;
  decodeInstruction(f, pc, &d);
  return d;
}

}  // namespace

TEST_F(StateTest, EncodingADecodedInstructionGivesItsBytesBack) {
  const uint8_t operandBytes[][3] = {{0, 0, 0}, {1, 2, 3}, {255, 255, 255}, {0x2C, 0x01, 0x40}, {7, 0, 9}};
  for (int op = 0; op < kOpcodeCount; op++) {
    for (const auto& bytes : operandBytes) {
      Bytes instruction = {uint8_t(op), bytes[0], bytes[1], bytes[2]};
      instruction.resize(size_t(opcodeTable[op].size));
      FunctionProto* f = codeWith(instruction);
      DecodedInstruction d = decodeAt(f, 2);
      uint8_t out[4] = {};
      ASSERT_EQ(encodeInstruction(d, out), opcodeTable[op].size) << opcodeTable[op].name;
      EXPECT_EQ(Bytes(out, out + d.size), instruction) << opcodeTable[op].name;
    }
  }
  // The header bytes come back as themselves; any NOP as the byte 255.
  FunctionProto* f = buildProto({7, 67, 200, ENDCODE}, {});
  const Bytes expected = {7, 67, kNopByte};
  for (int32_t pc = 0; pc < 3; pc++) {
    uint8_t out[4] = {};
    EXPECT_EQ(encodeInstruction(decodeAt(f, pc), out), 1);
    EXPECT_EQ(out[0], expected[size_t(pc)]) << "at " << pc;
  }
}

TEST_F(StateTest, CanonicalEncodingOfEveryShape) {
  struct Case {
    int family;
    int32_t operand;
    int32_t count;
    Bytes bytes;  // empty: cannot be encoded
  };
  const Case cases[] = {
      {GETGLOBAL, 7, 0, {38}},
      {GETGLOBAL, 8, 0, {30, 8}},
      {GETGLOBAL, 300, 0, {39, 0x2C, 0x01}},
      {PUSHCONSTANT, 65534, 0, {PUSHCONSTANTW, 0xFE, 0xFF}},
      {PUSHCONSTANT, 65535, 0, {}},
      {PUSHCONSTANT, -1, 0, {}},
      {PUSHLOCAL, 256, 0, {}},  // no word form
      {PUSHNIL, 0, 0, {PUSHNIL0}},
      {PUSHNIL, 1, 0, {PUSHNIL, 1}},
      {POP, 1, 0, {POP1}},
      {POP, 2, 0, {POP, 2}},
      {CLOSURE, 1, 0, {CLOSURE1}},
      {CLOSURE, 2, 0, {CLOSURE, 2}},
      {JMP, 0, 0, {JMP, 0}},
      {JMP, 256, 0, {JMPW, 0x00, 0x01}},
      {SETLINE, 300, 0, {SETLINEW, 0x2C, 0x01}},
      // Two short forms for CALLFUNC and one for SETLIST, each keeping its count byte.
      {CALLFUNC, 0, 3, {CALLFUNC0, 3}},
      {CALLFUNC, 1, 3, {CALLFUNC1, 3}},
      {CALLFUNC, 2, 3, {CALLFUNC, 2, 3}},
      {CALLFUNC, MULT_RESULTS, 0, {CALLFUNC, 255, 0}},
      {CALLFUNC, 256, 0, {}},
      {SETLIST, 0, 10, {SETLIST0, 10}},
      {SETLIST, 3, 64, {SETLIST, 3, 64}},
      {SETLIST, 300, 5, {SETLISTW, 0x2C, 0x01, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(opcodeTable[c.family].name) + " " + std::to_string(c.operand));
    uint8_t out[4] = {};
    int size = encodeCanonical(c.family, c.operand, c.count, out);
    EXPECT_EQ(Bytes(out, out + size), c.bytes);
    EXPECT_EQ(canonicalSize(c.family, c.operand), int(c.bytes.size()));
    if (size == 0) continue;
    // The decoder reads the operands back, the implied one included.
    DecodedInstruction d = decodeAt(codeWith(c.bytes), 2);
    EXPECT_EQ(d.family, c.family);
    EXPECT_EQ(firstOperand(d), c.operand);
    EXPECT_EQ(countOperand(d), c.count);
  }
}

TEST_F(StateTest, StackEffectsApplyTheOperands) {
  struct Case {
    Bytes instruction;
    StackEffect effect;
  };
  const Case cases[] = {
      {{PUSHNIL, 2}, {0, 3}},
      {{PUSHNIL0}, {0, 1}},
      {{POP1}, {2, 0}},
      {{POP, 4}, {5, 0}},
      {{PUSHSELF3}, {1, 2}},
      {{GETTABLE}, {2, 1}},
      {{ADDOP}, {2, 1}},
      {{NOTOP}, {1, 1}},
      // Table, key (and the values between) stay below the stored value.
      {{SETTABLE0}, {3, 0}},
      {{SETTABLE, 1}, {4, 3}},
      {{SETLIST0, 5}, {6, 1}},
      {{SETLISTW, 0x01, 0x00, 64}, {65, 1}},
      {{SETMAP, 2}, {7, 1}},
      {{SETMAP0}, {3, 1}},
      {{CLOSURE, 3}, {4, 1}},
      {{CLOSURE0}, {1, 1}},
      {{CALLFUNC, 2, 3}, {4, 2}},
      {{CALLFUNC0, 2}, {3, 0}},
      {{CALLFUNC1, 0}, {1, 1}},
      {{CALLFUNC, 255, 1}, {2, kVariableEffect}},
      {{RETCODE, 1}, {kVariableEffect, 0}},
      {{ONTJMP, 4}, {1, 0}},
      {{JMP, 4}, {0, 0}},
      {{SETLINEW, 1, 1}, {0, 0}},
  };
  for (const Case& c : cases) {
    DecodedInstruction d = decodeAt(codeWith(c.instruction), 2);
    SCOPED_TRACE(d.name);
    StackEffect e = stackEffect(d);
    EXPECT_EQ(e.pops, c.effect.pops);
    EXPECT_EQ(e.pushes, c.effect.pushes);
  }
}

// The instructions an elseif condition may hold: every push, get and
// constructor opcode, SETLIST0, SETMAP and SETMAP0, the operators, the
// keeping jumps, the closures, CALLFUNC1 and SETLINE; not SETLIST, SETLISTW
// or CALLFUNC, which only compute values too.
TEST(OpcodeTable, ConditionAndExpressionClasses) {
  std::vector<int> conditions;
  for (int op = PUSHNIL; op <= CREATEARRAYW; op++) conditions.push_back(op);
  for (int op = EQOP; op <= ONFJMPW; op++) conditions.push_back(op);
  for (int op : {SETLIST0, SETMAP, SETMAP0, CLOSURE, CLOSURE0, CLOSURE1, CALLFUNC1, SETLINE, SETLINEW})
    conditions.push_back(op);
  for (int op = -3; op < 256; op++) {
    bool condition = std::find(conditions.begin(), conditions.end(), op) != conditions.end();
    bool expression = condition || op == SETLIST || op == SETLISTW || op == CALLFUNC;
    EXPECT_EQ(isCondition(op), condition) << op;
    EXPECT_EQ(isExpression(op), expression) << op;
  }
}
