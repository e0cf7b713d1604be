// The instruction set: one table, known at compile time, that every reader
// and writer of code uses (code generator, decoder, lister, optimizer,
// rebase, verifier, virtual machine, decompiler).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/limits.h"

struct FunctionProto;

// Where an opcode stands in its family, which decides how its first operand
// is written. A family's short forms follow its base opcode and imply the
// operands 0, 1, ...; its word form (if any) follows the short forms.
enum class OperandForm : uint8_t {
  Base,   // the operand (if any) is a byte; every opcode without a family is one
  Short,  // the operand is implied: opcode - family - 1
  Word,   // the operand is a word, low byte first
};

// What the first operand means.
enum class OperandKind : uint8_t {
  None,
  Count,         // a count, size, depth or block number that names nothing
  Number,        // the number pushed
  Constant,      // an index into the constant table
  Local,         // a local slot
  Upvalue,       // a value of the running closure
  ForwardJump,   // a distance forward from the end of the instruction
  BackwardJump,  // a distance back from the end of the instruction
  Line,          // a source line
};

// Classes readers ask about, as bits of OpcodeEntry::classes.
enum OpcodeClass : uint16_t {
  kClassNamesGlobal = 1 << 0,      // the constant operand is a global's name: a string
  kClassStore = 1 << 1,            // pops a value into a variable or a table field
  kClassConditionalJump = 1 << 2,  // taken or not by the value on top, which it pops
  kClassKeepsOnJump = 1 << 3,      // ... except when the jump is taken (and/or)
  kClassEndsFunction = 1 << 4,     // returns from the function
  kClassCountByte = 1 << 5,        // a count byte follows the operand
  kClassCondition = 1 << 6,        // may make up an elseif condition; computes values only
  kClassExpression = 1 << 7,       // computes values only, yet never part of an elseif condition
};

// A stack effect that the operands (or the depth) decide.
constexpr int8_t kVariableEffect = -1;

// X(name, size, family, (form, kind, pops, pushes, classes)), in opcode order.
// The fourth argument groups the rest, so a reader that needs only the name,
// size and family takes four arguments and ignores it.
// pops/pushes: an instruction that leaves values below its operands in place
// (SETTABLE, SETLIST, SETMAP) counts them as popped and pushed again, so pops
// is also how many values it needs. The closures use the run-time layout:
// CLOSURE n (CLOSURE0, CLOSURE1 for n = 0, 1) makes a closure of the
// prototype on top of the stack and the n captured values below it.
#define IXO_OPCODES(X) \
  X(ENDCODE, 1, ENDCODE, (Base, None, kVariableEffect, 0, kClassEndsFunction)) /* 0 */ \
  X(PUSHNIL, 2, PUSHNIL, (Base, Count, 0, kVariableEffect, kClassCondition)) /* 1 */ \
  X(PUSHNIL0, 1, PUSHNIL, (Short, Count, 0, 1, kClassCondition)) /* 2 */ \
  X(PUSHNUMBER, 2, PUSHNUMBER, (Base, Number, 0, 1, kClassCondition)) /* 3 */ \
  X(PUSHNUMBER0, 1, PUSHNUMBER, (Short, Number, 0, 1, kClassCondition)) /* 4 */ \
  X(PUSHNUMBER1, 1, PUSHNUMBER, (Short, Number, 0, 1, kClassCondition)) /* 5 */ \
  X(PUSHNUMBER2, 1, PUSHNUMBER, (Short, Number, 0, 1, kClassCondition)) /* 6 */ \
  X(PUSHNUMBERW, 3, PUSHNUMBER, (Word, Number, 0, 1, kClassCondition)) /* 7 */ \
  X(PUSHCONSTANT, 2, PUSHCONSTANT, (Base, Constant, 0, 1, kClassCondition)) /* 8 */ \
  X(PUSHCONSTANT0, 1, PUSHCONSTANT, (Short, Constant, 0, 1, kClassCondition)) /* 9 */ \
  X(PUSHCONSTANT1, 1, PUSHCONSTANT, (Short, Constant, 0, 1, kClassCondition)) /* 10 */ \
  X(PUSHCONSTANT2, 1, PUSHCONSTANT, (Short, Constant, 0, 1, kClassCondition)) /* 11 */ \
  X(PUSHCONSTANT3, 1, PUSHCONSTANT, (Short, Constant, 0, 1, kClassCondition)) /* 12 */ \
  X(PUSHCONSTANT4, 1, PUSHCONSTANT, (Short, Constant, 0, 1, kClassCondition)) /* 13 */ \
  X(PUSHCONSTANT5, 1, PUSHCONSTANT, (Short, Constant, 0, 1, kClassCondition)) /* 14 */ \
  X(PUSHCONSTANT6, 1, PUSHCONSTANT, (Short, Constant, 0, 1, kClassCondition)) /* 15 */ \
  X(PUSHCONSTANT7, 1, PUSHCONSTANT, (Short, Constant, 0, 1, kClassCondition)) /* 16 */ \
  X(PUSHCONSTANTW, 3, PUSHCONSTANT, (Word, Constant, 0, 1, kClassCondition)) /* 17 */ \
  X(PUSHUPVALUE, 2, PUSHUPVALUE, (Base, Upvalue, 0, 1, kClassCondition)) /* 18 */ \
  X(PUSHUPVALUE0, 1, PUSHUPVALUE, (Short, Upvalue, 0, 1, kClassCondition)) /* 19 */ \
  X(PUSHUPVALUE1, 1, PUSHUPVALUE, (Short, Upvalue, 0, 1, kClassCondition)) /* 20 */ \
  X(PUSHLOCAL, 2, PUSHLOCAL, (Base, Local, 0, 1, kClassCondition)) /* 21 */ \
  X(PUSHLOCAL0, 1, PUSHLOCAL, (Short, Local, 0, 1, kClassCondition)) /* 22 */ \
  X(PUSHLOCAL1, 1, PUSHLOCAL, (Short, Local, 0, 1, kClassCondition)) /* 23 */ \
  X(PUSHLOCAL2, 1, PUSHLOCAL, (Short, Local, 0, 1, kClassCondition)) /* 24 */ \
  X(PUSHLOCAL3, 1, PUSHLOCAL, (Short, Local, 0, 1, kClassCondition)) /* 25 */ \
  X(PUSHLOCAL4, 1, PUSHLOCAL, (Short, Local, 0, 1, kClassCondition)) /* 26 */ \
  X(PUSHLOCAL5, 1, PUSHLOCAL, (Short, Local, 0, 1, kClassCondition)) /* 27 */ \
  X(PUSHLOCAL6, 1, PUSHLOCAL, (Short, Local, 0, 1, kClassCondition)) /* 28 */ \
  X(PUSHLOCAL7, 1, PUSHLOCAL, (Short, Local, 0, 1, kClassCondition)) /* 29 */ \
  X(GETGLOBAL, 2, GETGLOBAL, (Base, Constant, 0, 1, kClassNamesGlobal | kClassCondition)) /* 30 */ \
  X(GETGLOBAL0, 1, GETGLOBAL, (Short, Constant, 0, 1, kClassNamesGlobal | kClassCondition)) /* 31 */ \
  X(GETGLOBAL1, 1, GETGLOBAL, (Short, Constant, 0, 1, kClassNamesGlobal | kClassCondition)) /* 32 */ \
  X(GETGLOBAL2, 1, GETGLOBAL, (Short, Constant, 0, 1, kClassNamesGlobal | kClassCondition)) /* 33 */ \
  X(GETGLOBAL3, 1, GETGLOBAL, (Short, Constant, 0, 1, kClassNamesGlobal | kClassCondition)) /* 34 */ \
  X(GETGLOBAL4, 1, GETGLOBAL, (Short, Constant, 0, 1, kClassNamesGlobal | kClassCondition)) /* 35 */ \
  X(GETGLOBAL5, 1, GETGLOBAL, (Short, Constant, 0, 1, kClassNamesGlobal | kClassCondition)) /* 36 */ \
  X(GETGLOBAL6, 1, GETGLOBAL, (Short, Constant, 0, 1, kClassNamesGlobal | kClassCondition)) /* 37 */ \
  X(GETGLOBAL7, 1, GETGLOBAL, (Short, Constant, 0, 1, kClassNamesGlobal | kClassCondition)) /* 38 */ \
  X(GETGLOBALW, 3, GETGLOBAL, (Word, Constant, 0, 1, kClassNamesGlobal | kClassCondition)) /* 39 */ \
  X(GETTABLE, 1, GETTABLE, (Base, None, 2, 1, kClassCondition)) /* 40 */ \
  X(GETDOTTED, 2, GETDOTTED, (Base, Constant, 1, 1, kClassCondition)) /* 41 */ \
  X(GETDOTTED0, 1, GETDOTTED, (Short, Constant, 1, 1, kClassCondition)) /* 42 */ \
  X(GETDOTTED1, 1, GETDOTTED, (Short, Constant, 1, 1, kClassCondition)) /* 43 */ \
  X(GETDOTTED2, 1, GETDOTTED, (Short, Constant, 1, 1, kClassCondition)) /* 44 */ \
  X(GETDOTTED3, 1, GETDOTTED, (Short, Constant, 1, 1, kClassCondition)) /* 45 */ \
  X(GETDOTTED4, 1, GETDOTTED, (Short, Constant, 1, 1, kClassCondition)) /* 46 */ \
  X(GETDOTTED5, 1, GETDOTTED, (Short, Constant, 1, 1, kClassCondition)) /* 47 */ \
  X(GETDOTTED6, 1, GETDOTTED, (Short, Constant, 1, 1, kClassCondition)) /* 48 */ \
  X(GETDOTTED7, 1, GETDOTTED, (Short, Constant, 1, 1, kClassCondition)) /* 49 */ \
  X(GETDOTTEDW, 3, GETDOTTED, (Word, Constant, 1, 1, kClassCondition)) /* 50 */ \
  X(PUSHSELF, 2, PUSHSELF, (Base, Constant, 1, 2, kClassCondition)) /* 51 */ \
  X(PUSHSELF0, 1, PUSHSELF, (Short, Constant, 1, 2, kClassCondition)) /* 52 */ \
  X(PUSHSELF1, 1, PUSHSELF, (Short, Constant, 1, 2, kClassCondition)) /* 53 */ \
  X(PUSHSELF2, 1, PUSHSELF, (Short, Constant, 1, 2, kClassCondition)) /* 54 */ \
  X(PUSHSELF3, 1, PUSHSELF, (Short, Constant, 1, 2, kClassCondition)) /* 55 */ \
  X(PUSHSELF4, 1, PUSHSELF, (Short, Constant, 1, 2, kClassCondition)) /* 56 */ \
  X(PUSHSELF5, 1, PUSHSELF, (Short, Constant, 1, 2, kClassCondition)) /* 57 */ \
  X(PUSHSELF6, 1, PUSHSELF, (Short, Constant, 1, 2, kClassCondition)) /* 58 */ \
  X(PUSHSELF7, 1, PUSHSELF, (Short, Constant, 1, 2, kClassCondition)) /* 59 */ \
  X(PUSHSELFW, 3, PUSHSELF, (Word, Constant, 1, 2, kClassCondition)) /* 60 */ \
  X(CREATEARRAY, 2, CREATEARRAY, (Base, Count, 0, 1, kClassCondition)) /* 61 */ \
  X(CREATEARRAY0, 1, CREATEARRAY, (Short, Count, 0, 1, kClassCondition)) /* 62 */ \
  X(CREATEARRAY1, 1, CREATEARRAY, (Short, Count, 0, 1, kClassCondition)) /* 63 */ \
  X(CREATEARRAYW, 3, CREATEARRAY, (Word, Count, 0, 1, kClassCondition)) /* 64 */ \
  X(SETLOCAL, 2, SETLOCAL, (Base, Local, 1, 0, kClassStore)) /* 65 */ \
  X(SETLOCAL0, 1, SETLOCAL, (Short, Local, 1, 0, kClassStore)) /* 66 */ \
  X(SETLOCAL1, 1, SETLOCAL, (Short, Local, 1, 0, kClassStore)) /* 67 */ \
  X(SETLOCAL2, 1, SETLOCAL, (Short, Local, 1, 0, kClassStore)) /* 68 */ \
  X(SETLOCAL3, 1, SETLOCAL, (Short, Local, 1, 0, kClassStore)) /* 69 */ \
  X(SETLOCAL4, 1, SETLOCAL, (Short, Local, 1, 0, kClassStore)) /* 70 */ \
  X(SETLOCAL5, 1, SETLOCAL, (Short, Local, 1, 0, kClassStore)) /* 71 */ \
  X(SETLOCAL6, 1, SETLOCAL, (Short, Local, 1, 0, kClassStore)) /* 72 */ \
  X(SETLOCAL7, 1, SETLOCAL, (Short, Local, 1, 0, kClassStore)) /* 73 */ \
  X(SETGLOBAL, 2, SETGLOBAL, (Base, Constant, 1, 0, kClassNamesGlobal | kClassStore)) /* 74 */ \
  X(SETGLOBAL0, 1, SETGLOBAL, (Short, Constant, 1, 0, kClassNamesGlobal | kClassStore)) /* 75 */ \
  X(SETGLOBAL1, 1, SETGLOBAL, (Short, Constant, 1, 0, kClassNamesGlobal | kClassStore)) /* 76 */ \
  X(SETGLOBAL2, 1, SETGLOBAL, (Short, Constant, 1, 0, kClassNamesGlobal | kClassStore)) /* 77 */ \
  X(SETGLOBAL3, 1, SETGLOBAL, (Short, Constant, 1, 0, kClassNamesGlobal | kClassStore)) /* 78 */ \
  X(SETGLOBAL4, 1, SETGLOBAL, (Short, Constant, 1, 0, kClassNamesGlobal | kClassStore)) /* 79 */ \
  X(SETGLOBAL5, 1, SETGLOBAL, (Short, Constant, 1, 0, kClassNamesGlobal | kClassStore)) /* 80 */ \
  X(SETGLOBAL6, 1, SETGLOBAL, (Short, Constant, 1, 0, kClassNamesGlobal | kClassStore)) /* 81 */ \
  X(SETGLOBAL7, 1, SETGLOBAL, (Short, Constant, 1, 0, kClassNamesGlobal | kClassStore)) /* 82 */ \
  X(SETGLOBALW, 3, SETGLOBAL, (Word, Constant, 1, 0, kClassNamesGlobal | kClassStore)) /* 83 */ \
  X(SETTABLE0, 1, SETTABLE0, (Base, None, 3, 0, kClassStore)) /* 84 */ \
  X(SETTABLE, 2, SETTABLE, (Base, Count, kVariableEffect, kVariableEffect, kClassStore)) /* 85 */ \
  X(SETLIST, 3, SETLIST, (Base, Count, kVariableEffect, 1, kClassCountByte | kClassExpression)) /* 86 */ \
  X(SETLIST0, 2, SETLIST, (Short, Count, kVariableEffect, 1, kClassCountByte | kClassCondition)) /* 87 */ \
  X(SETLISTW, 4, SETLIST, (Word, Count, kVariableEffect, 1, kClassCountByte | kClassExpression)) /* 88 */ \
  X(SETMAP, 2, SETMAP, (Base, Count, kVariableEffect, 1, kClassCondition)) /* 89 */ \
  X(SETMAP0, 1, SETMAP, (Short, Count, 3, 1, kClassCondition)) /* 90 */ \
  X(EQOP, 1, EQOP, (Base, None, 2, 1, kClassCondition)) /* 91 */ \
  X(NEQOP, 1, NEQOP, (Base, None, 2, 1, kClassCondition)) /* 92 */ \
  X(LTOP, 1, LTOP, (Base, None, 2, 1, kClassCondition)) /* 93 */ \
  X(LEOP, 1, LEOP, (Base, None, 2, 1, kClassCondition)) /* 94 */ \
  X(GTOP, 1, GTOP, (Base, None, 2, 1, kClassCondition)) /* 95 */ \
  X(GEOP, 1, GEOP, (Base, None, 2, 1, kClassCondition)) /* 96 */ \
  X(ADDOP, 1, ADDOP, (Base, None, 2, 1, kClassCondition)) /* 97 */ \
  X(SUBOP, 1, SUBOP, (Base, None, 2, 1, kClassCondition)) /* 98 */ \
  X(MULTOP, 1, MULTOP, (Base, None, 2, 1, kClassCondition)) /* 99 */ \
  X(DIVOP, 1, DIVOP, (Base, None, 2, 1, kClassCondition)) /* 100 */ \
  X(POWOP, 1, POWOP, (Base, None, 2, 1, kClassCondition)) /* 101 */ \
  X(CONCOP, 1, CONCOP, (Base, None, 2, 1, kClassCondition)) /* 102 */ \
  X(MINUSOP, 1, MINUSOP, (Base, None, 1, 1, kClassCondition)) /* 103 */ \
  X(NOTOP, 1, NOTOP, (Base, None, 1, 1, kClassCondition)) /* 104 */ \
  X(ONTJMP, 2, ONTJMP, (Base, ForwardJump, 1, 0, kClassConditionalJump | kClassKeepsOnJump | kClassCondition)) /* 105 */ \
  X(ONTJMPW, 3, ONTJMP, (Word, ForwardJump, 1, 0, kClassConditionalJump | kClassKeepsOnJump | kClassCondition)) /* 106 */ \
  X(ONFJMP, 2, ONFJMP, (Base, ForwardJump, 1, 0, kClassConditionalJump | kClassKeepsOnJump | kClassCondition)) /* 107 */ \
  X(ONFJMPW, 3, ONFJMP, (Word, ForwardJump, 1, 0, kClassConditionalJump | kClassKeepsOnJump | kClassCondition)) /* 108 */ \
  X(JMP, 2, JMP, (Base, ForwardJump, 0, 0, 0)) /* 109 */ \
  X(JMPW, 3, JMP, (Word, ForwardJump, 0, 0, 0)) /* 110 */ \
  X(IFFJMP, 2, IFFJMP, (Base, ForwardJump, 1, 0, kClassConditionalJump)) /* 111 */ \
  X(IFFJMPW, 3, IFFJMP, (Word, ForwardJump, 1, 0, kClassConditionalJump)) /* 112 */ \
  X(IFTUPJMP, 2, IFTUPJMP, (Base, BackwardJump, 1, 0, kClassConditionalJump)) /* 113 */ \
  X(IFTUPJMPW, 3, IFTUPJMP, (Word, BackwardJump, 1, 0, kClassConditionalJump)) /* 114 */ \
  X(IFFUPJMP, 2, IFFUPJMP, (Base, BackwardJump, 1, 0, kClassConditionalJump)) /* 115 */ \
  X(IFFUPJMPW, 3, IFFUPJMP, (Word, BackwardJump, 1, 0, kClassConditionalJump)) /* 116 */ \
  X(CLOSURE, 2, CLOSURE, (Base, Count, kVariableEffect, 1, kClassCondition)) /* 117 */ \
  X(CLOSURE0, 1, CLOSURE, (Short, Count, 1, 1, kClassCondition)) /* 118 */ \
  X(CLOSURE1, 1, CLOSURE, (Short, Count, 2, 1, kClassCondition)) /* 119 */ \
  X(CALLFUNC, 3, CALLFUNC, (Base, Count, kVariableEffect, kVariableEffect, kClassCountByte | kClassExpression)) /* 120 */ \
  X(CALLFUNC0, 2, CALLFUNC, (Short, Count, kVariableEffect, 0, kClassCountByte)) /* 121 */ \
  X(CALLFUNC1, 2, CALLFUNC, (Short, Count, kVariableEffect, 1, kClassCountByte | kClassCondition)) /* 122 */ \
  X(RETCODE, 2, RETCODE, (Base, Count, kVariableEffect, 0, kClassEndsFunction)) /* 123 */ \
  X(SETLINE, 2, SETLINE, (Base, Line, 0, 0, kClassCondition)) /* 124 */ \
  X(SETLINEW, 3, SETLINE, (Word, Line, 0, 0, kClassCondition)) /* 125 */ \
  X(POP, 2, POP, (Base, Count, kVariableEffect, 0, 0)) /* 126 */ \
  X(POP0, 1, POP, (Short, Count, 1, 0, 0)) /* 127 */ \
  X(POP1, 1, POP, (Short, Count, 2, 0, 0)) /* 128 */

enum Opcode : uint8_t {
#define IXO_OPCODE_ENUM(name, size, family, facts) name,
  IXO_OPCODES(IXO_OPCODE_ENUM)
#undef IXO_OPCODE_ENUM
};

constexpr int kOpcodeCount = 129;

struct OpcodeEntry {
  const char* name;
  int size;            // total bytes, 1 to 4
  int opcode;          // its own number
  int family;          // the base opcode of its family
  int impliedOperand;  // the operand a one-byte short form stands for, else -1
  OperandForm form;
  OperandKind kind;
  int8_t pops;         // values taken from the stack, or kVariableEffect
  int8_t pushes;       // values left on the stack, or kVariableEffect
  uint16_t classes;    // OpcodeClass bits
};

// The parts of a row's fourth argument.
#define IXO_OPCODE_FORM(form, kind, pops, pushes, classes) OperandForm::form
#define IXO_OPCODE_FACTS(form, kind, pops, pushes, classes) \
  OperandForm::form, OperandKind::kind, pops, pushes, uint16_t(classes)

inline constexpr OpcodeEntry opcodeTable[kOpcodeCount] = {
#define IXO_OPCODE_ROW(name, size, family, facts)                                                      \
  {#name, size, name, family, IXO_OPCODE_FORM facts == OperandForm::Short && size == 1 ? name - family - 1 : -1, \
   IXO_OPCODE_FACTS facts},
    IXO_OPCODES(IXO_OPCODE_ROW)
#undef IXO_OPCODE_ROW
};
#undef IXO_OPCODE_FORM
#undef IXO_OPCODE_FACTS

// Pseudo-opcodes the decoder gives for the header bytes and unknown bytes.
constexpr int kOpStack = -1;
constexpr int kOpArgs = -2;
constexpr int kOpVarargs = -3;
constexpr int kOpNop = 255;
// What the optimizer writes into freed bytes; any byte above the last
// opcode decodes as a one-byte NOP.
constexpr uint8_t kNopByte = 255;
// The largest operand of a base (byte) form.
constexpr int32_t kMaxByteOperand = 255;

struct DecodedInstruction {
  const char* name;
  int size;
  int opcode;
  int family;
  int32_t operand;
  int32_t operand2;
};

// ---------------------------------------------------------------- queries
// Each takes any opcode or family number and answers false (or -1) for
// numbers outside the table, the decoder's pseudo-opcodes among them.

constexpr bool isOpcode(int op) { return op >= 0 && op < kOpcodeCount; }
constexpr bool hasClass(int op, uint16_t classes) { return isOpcode(op) && (opcodeTable[op].classes & classes) != 0; }
constexpr OperandKind operandKind(int op) { return isOpcode(op) ? opcodeTable[op].kind : OperandKind::None; }

namespace opcode_detail {
// The rows after a family's own: its short forms, then its word form.
constexpr int countShortForms(int family) {
  int n = 0;
  while (isOpcode(family + 1 + n) && opcodeTable[family + 1 + n].family == family &&
         opcodeTable[family + 1 + n].form == OperandForm::Short)
    n++;
  return n;
}

constexpr int findWideForm(int family) {
  int op = family + 1 + countShortForms(family);
  return isOpcode(op) && opcodeTable[op].family == family && opcodeTable[op].form == OperandForm::Word ? op : -1;
}

// Both, read off the table once for every row: the code generator asks for
// them at every instruction it emits.
struct FamilyForms {
  int8_t shortForms;
  int16_t wide;
};

constexpr std::array<FamilyForms, kOpcodeCount> makeFamilyForms() {
  std::array<FamilyForms, kOpcodeCount> forms{};
  for (int op = 0; op < kOpcodeCount; op++)
    forms[std::size_t(op)] = {int8_t(countShortForms(op)), int16_t(findWideForm(op))};
  return forms;
}

inline constexpr std::array<FamilyForms, kOpcodeCount> familyForms = makeFamilyForms();
}  // namespace opcode_detail

// Number of short forms of a family, as the canonical encoding uses them.
constexpr int shortFormCount(int family) {
  return isOpcode(family) ? opcode_detail::familyForms[std::size_t(family)].shortForms : 0;
}

// The word form of a family, or -1 when it has none.
constexpr int wideForm(int family) {
  return isOpcode(family) ? opcode_detail::familyForms[std::size_t(family)].wide : opcode_detail::findWideForm(family);
}

// Families whose operand is an index into the constant table.
constexpr bool refersToConstant(int family) { return operandKind(family) == OperandKind::Constant; }
// Forward and backward jump families.
constexpr bool isForwardJump(int family) { return operandKind(family) == OperandKind::ForwardJump; }
constexpr bool isBackwardJump(int family) { return operandKind(family) == OperandKind::BackwardJump; }
constexpr bool isJump(int family) { return isForwardJump(family) || isBackwardJump(family); }
// Stores: SETLOCAL, SETGLOBAL, SETTABLE0 and SETTABLE.
constexpr bool isStore(int op) { return hasClass(op, kClassStore); }
// Instructions that may make up an elseif condition.
constexpr bool isCondition(int op) { return hasClass(op, kClassCondition); }
// Instructions that only compute values: the conditions and the rest of the
// call and list instructions.
constexpr bool isExpression(int op) { return hasClass(op, kClassCondition | kClassExpression); }

// The canonical encoding of a family instruction with operand x: the short
// form when x is below the family's short-form count, else the base form up
// to 255, else the word form up to kMaxOperand. -1 when x cannot be encoded.
constexpr int canonicalOpcode(int family, int32_t x) {
  if (!isOpcode(family) || x < 0) return -1;
  if (x < shortFormCount(family)) return family + 1 + x;
  if (x <= kMaxByteOperand) return family;
  return x <= kMaxOperand ? wideForm(family) : -1;
}

// Bytes of the canonical encoding, or 0 when x cannot be encoded.
constexpr int canonicalSize(int family, int32_t x) {
  int op = canonicalOpcode(family, x);
  return op < 0 ? 0 : opcodeTable[op].size;
}

// ------------------------------------------------------- decoding, encoding

// Decodes the instruction at `position` of the code and returns its size.
// An instruction cut off by the end of the code block decodes as a one-byte
// NOP, so walks over hostile code always advance and stay inside the block.
// For SETLIST and CALLFUNC (and SETLISTW) operand2 is the count byte; their
// two-byte short forms give the count byte as operand.
int decodeInstruction(const FunctionProto* proto, int32_t position, DecodedInstruction* out);
// The same over `length` bytes of code, inline for walks that decode every
// instruction many times; decodeSpecial takes what is no whole instruction
// past the header.
int decodeSpecial(const uint8_t* code, int32_t length, int32_t position, DecodedInstruction* out);
// The table row of the whole instruction at `position` past the header, or
// null where decodeCode reads something else (a header byte, a NOP): scans
// that need only sizes and families read these without decoding operands.
inline const OpcodeEntry* instructionEntry(const uint8_t* code, int32_t length, int32_t position) {
  if (position < 2 || position >= length) return nullptr;
  const int b = code[position];
  if (!isOpcode(b) || position + opcodeTable[b].size > length) return nullptr;
  return &opcodeTable[b];
}
inline int decodeCode(const uint8_t* code, int32_t length, int32_t position, DecodedInstruction* out) {
  const OpcodeEntry* entry = instructionEntry(code, length, position);
  if (entry == nullptr) return decodeSpecial(code, length, position, out);
  const OpcodeEntry& e = *entry;
  const uint8_t* p = code + position + 1;
  *out = {e.name, e.size, e.opcode, e.family, e.impliedOperand, 0};
  switch (e.form) {
    case OperandForm::Word:
      out->operand = p[0] | (p[1] << 8);
      if (e.classes & kClassCountByte) out->operand2 = p[2];
      break;
    case OperandForm::Base:
      if (e.size >= 2) out->operand = p[0];
      if (e.size == 3) out->operand2 = p[1];
      break;
    case OperandForm::Short:
      if (e.size == 2) out->operand = p[0];  // the count byte
      break;
  }
  return e.size;
}

// Bytes from the start through ENDCODE, or the whole block when it has none.
int32_t codeSize(const FunctionProto* proto);

// The first operand, the implied one of a short form included (a short
// form of SETLIST or CALLFUNC decodes its count byte as operand).
int32_t firstOperand(const DecodedInstruction& d);
// The count byte of SETLIST and CALLFUNC (items, arguments), else 0.
int32_t countOperand(const DecodedInstruction& d);

// Writes the instruction back as decodeInstruction reads it (the header
// bytes as themselves, a NOP as kNopByte) and returns its size.
int encodeInstruction(const DecodedInstruction& d, uint8_t* out);

// The bytes of opcode op (one of the table) with the operands as
// decodeInstruction gives them; returns its size. Inline with the next one:
// the code generator encodes every instruction it emits through them.
inline int encodeOpcode(int op, int32_t operand, int32_t operand2, uint8_t* out) {
  const OpcodeEntry& e = opcodeTable[op];
  out[0] = uint8_t(op);
  switch (e.form) {
    case OperandForm::Word:
      out[1] = uint8_t(operand & 0xFF);
      out[2] = uint8_t(operand >> 8);
      if (e.classes & kClassCountByte) out[3] = uint8_t(operand2);
      break;
    case OperandForm::Base:
      if (e.size >= 2) out[1] = uint8_t(operand);
      if (e.size == 3) out[2] = uint8_t(operand2);
      break;
    case OperandForm::Short:
      if (e.size == 2) out[1] = uint8_t(operand);
      break;
  }
  return e.size;
}

// The canonical encoding of family with operand x (and the count byte of
// SETLIST and CALLFUNC): writes it and returns its size, or 0 (writing
// nothing) when x cannot be encoded.
inline int encodeCanonical(int family, int32_t x, int32_t count, uint8_t* out) {
  int op = canonicalOpcode(family, x);
  if (op < 0) return 0;
  const OpcodeEntry& e = opcodeTable[op];
  // A short form with a count byte decodes that byte as its operand.
  bool shortWithCount = e.form == OperandForm::Short && (e.classes & kClassCountByte);
  return encodeOpcode(op, shortWithCount ? count : x, shortWithCount ? 0 : count, out);
}

// How many values an instruction takes from the stack and leaves there, its
// operands applied. pops is kVariableEffect for ENDCODE and RETCODE (they
// return what lies above a point), pushes for a call for all results.
struct StackEffect {
  int pops;
  int pushes;
};
StackEffect stackEffect(const DecodedInstruction& d);
