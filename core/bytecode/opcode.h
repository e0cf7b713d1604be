// The instruction set: one table that every reader and writer of code uses.
#pragma once

#include <cstdint>

struct FunctionProto;

// X(name, size in bytes, family base opcode, implied operand or -1), in
// opcode order. A family's short forms follow its base opcode and imply
// the operands 0, 1, ...; its word form (if any) follows the short forms.
// The closures use the run-time layout: CLOSURE n (2 bytes), CLOSURE0 and
// CLOSURE1 (1 byte) make a closure of the prototype on top of the stack and
// the n captured values below it.
#define IXO_OPCODES(X) \
  X(ENDCODE, 1, ENDCODE, -1) /* 0 */ \
  X(PUSHNIL, 2, PUSHNIL, -1) /* 1 */ \
  X(PUSHNIL0, 1, PUSHNIL, 0) /* 2 */ \
  X(PUSHNUMBER, 2, PUSHNUMBER, -1) /* 3 */ \
  X(PUSHNUMBER0, 1, PUSHNUMBER, 0) /* 4 */ \
  X(PUSHNUMBER1, 1, PUSHNUMBER, 1) /* 5 */ \
  X(PUSHNUMBER2, 1, PUSHNUMBER, 2) /* 6 */ \
  X(PUSHNUMBERW, 3, PUSHNUMBER, -1) /* 7 */ \
  X(PUSHCONSTANT, 2, PUSHCONSTANT, -1) /* 8 */ \
  X(PUSHCONSTANT0, 1, PUSHCONSTANT, 0) /* 9 */ \
  X(PUSHCONSTANT1, 1, PUSHCONSTANT, 1) /* 10 */ \
  X(PUSHCONSTANT2, 1, PUSHCONSTANT, 2) /* 11 */ \
  X(PUSHCONSTANT3, 1, PUSHCONSTANT, 3) /* 12 */ \
  X(PUSHCONSTANT4, 1, PUSHCONSTANT, 4) /* 13 */ \
  X(PUSHCONSTANT5, 1, PUSHCONSTANT, 5) /* 14 */ \
  X(PUSHCONSTANT6, 1, PUSHCONSTANT, 6) /* 15 */ \
  X(PUSHCONSTANT7, 1, PUSHCONSTANT, 7) /* 16 */ \
  X(PUSHCONSTANTW, 3, PUSHCONSTANT, -1) /* 17 */ \
  X(PUSHUPVALUE, 2, PUSHUPVALUE, -1) /* 18 */ \
  X(PUSHUPVALUE0, 1, PUSHUPVALUE, 0) /* 19 */ \
  X(PUSHUPVALUE1, 1, PUSHUPVALUE, 1) /* 20 */ \
  X(PUSHLOCAL, 2, PUSHLOCAL, -1) /* 21 */ \
  X(PUSHLOCAL0, 1, PUSHLOCAL, 0) /* 22 */ \
  X(PUSHLOCAL1, 1, PUSHLOCAL, 1) /* 23 */ \
  X(PUSHLOCAL2, 1, PUSHLOCAL, 2) /* 24 */ \
  X(PUSHLOCAL3, 1, PUSHLOCAL, 3) /* 25 */ \
  X(PUSHLOCAL4, 1, PUSHLOCAL, 4) /* 26 */ \
  X(PUSHLOCAL5, 1, PUSHLOCAL, 5) /* 27 */ \
  X(PUSHLOCAL6, 1, PUSHLOCAL, 6) /* 28 */ \
  X(PUSHLOCAL7, 1, PUSHLOCAL, 7) /* 29 */ \
  X(GETGLOBAL, 2, GETGLOBAL, -1) /* 30 */ \
  X(GETGLOBAL0, 1, GETGLOBAL, 0) /* 31 */ \
  X(GETGLOBAL1, 1, GETGLOBAL, 1) /* 32 */ \
  X(GETGLOBAL2, 1, GETGLOBAL, 2) /* 33 */ \
  X(GETGLOBAL3, 1, GETGLOBAL, 3) /* 34 */ \
  X(GETGLOBAL4, 1, GETGLOBAL, 4) /* 35 */ \
  X(GETGLOBAL5, 1, GETGLOBAL, 5) /* 36 */ \
  X(GETGLOBAL6, 1, GETGLOBAL, 6) /* 37 */ \
  X(GETGLOBAL7, 1, GETGLOBAL, 7) /* 38 */ \
  X(GETGLOBALW, 3, GETGLOBAL, -1) /* 39 */ \
  X(GETTABLE, 1, GETTABLE, -1) /* 40 */ \
  X(GETDOTTED, 2, GETDOTTED, -1) /* 41 */ \
  X(GETDOTTED0, 1, GETDOTTED, 0) /* 42 */ \
  X(GETDOTTED1, 1, GETDOTTED, 1) /* 43 */ \
  X(GETDOTTED2, 1, GETDOTTED, 2) /* 44 */ \
  X(GETDOTTED3, 1, GETDOTTED, 3) /* 45 */ \
  X(GETDOTTED4, 1, GETDOTTED, 4) /* 46 */ \
  X(GETDOTTED5, 1, GETDOTTED, 5) /* 47 */ \
  X(GETDOTTED6, 1, GETDOTTED, 6) /* 48 */ \
  X(GETDOTTED7, 1, GETDOTTED, 7) /* 49 */ \
  X(GETDOTTEDW, 3, GETDOTTED, -1) /* 50 */ \
  X(PUSHSELF, 2, PUSHSELF, -1) /* 51 */ \
  X(PUSHSELF0, 1, PUSHSELF, 0) /* 52 */ \
  X(PUSHSELF1, 1, PUSHSELF, 1) /* 53 */ \
  X(PUSHSELF2, 1, PUSHSELF, 2) /* 54 */ \
  X(PUSHSELF3, 1, PUSHSELF, 3) /* 55 */ \
  X(PUSHSELF4, 1, PUSHSELF, 4) /* 56 */ \
  X(PUSHSELF5, 1, PUSHSELF, 5) /* 57 */ \
  X(PUSHSELF6, 1, PUSHSELF, 6) /* 58 */ \
  X(PUSHSELF7, 1, PUSHSELF, 7) /* 59 */ \
  X(PUSHSELFW, 3, PUSHSELF, -1) /* 60 */ \
  X(CREATEARRAY, 2, CREATEARRAY, -1) /* 61 */ \
  X(CREATEARRAY0, 1, CREATEARRAY, 0) /* 62 */ \
  X(CREATEARRAY1, 1, CREATEARRAY, 1) /* 63 */ \
  X(CREATEARRAYW, 3, CREATEARRAY, -1) /* 64 */ \
  X(SETLOCAL, 2, SETLOCAL, -1) /* 65 */ \
  X(SETLOCAL0, 1, SETLOCAL, 0) /* 66 */ \
  X(SETLOCAL1, 1, SETLOCAL, 1) /* 67 */ \
  X(SETLOCAL2, 1, SETLOCAL, 2) /* 68 */ \
  X(SETLOCAL3, 1, SETLOCAL, 3) /* 69 */ \
  X(SETLOCAL4, 1, SETLOCAL, 4) /* 70 */ \
  X(SETLOCAL5, 1, SETLOCAL, 5) /* 71 */ \
  X(SETLOCAL6, 1, SETLOCAL, 6) /* 72 */ \
  X(SETLOCAL7, 1, SETLOCAL, 7) /* 73 */ \
  X(SETGLOBAL, 2, SETGLOBAL, -1) /* 74 */ \
  X(SETGLOBAL0, 1, SETGLOBAL, 0) /* 75 */ \
  X(SETGLOBAL1, 1, SETGLOBAL, 1) /* 76 */ \
  X(SETGLOBAL2, 1, SETGLOBAL, 2) /* 77 */ \
  X(SETGLOBAL3, 1, SETGLOBAL, 3) /* 78 */ \
  X(SETGLOBAL4, 1, SETGLOBAL, 4) /* 79 */ \
  X(SETGLOBAL5, 1, SETGLOBAL, 5) /* 80 */ \
  X(SETGLOBAL6, 1, SETGLOBAL, 6) /* 81 */ \
  X(SETGLOBAL7, 1, SETGLOBAL, 7) /* 82 */ \
  X(SETGLOBALW, 3, SETGLOBAL, -1) /* 83 */ \
  X(SETTABLE0, 1, SETTABLE0, -1) /* 84 */ \
  X(SETTABLE, 2, SETTABLE, -1) /* 85 */ \
  X(SETLIST, 3, SETLIST, -1) /* 86 */ \
  X(SETLIST0, 2, SETLIST, -1) /* 87 */ \
  X(SETLISTW, 4, SETLIST, -1) /* 88 */ \
  X(SETMAP, 2, SETMAP, -1) /* 89 */ \
  X(SETMAP0, 1, SETMAP, 0) /* 90 */ \
  X(EQOP, 1, EQOP, -1) /* 91 */ \
  X(NEQOP, 1, NEQOP, -1) /* 92 */ \
  X(LTOP, 1, LTOP, -1) /* 93 */ \
  X(LEOP, 1, LEOP, -1) /* 94 */ \
  X(GTOP, 1, GTOP, -1) /* 95 */ \
  X(GEOP, 1, GEOP, -1) /* 96 */ \
  X(ADDOP, 1, ADDOP, -1) /* 97 */ \
  X(SUBOP, 1, SUBOP, -1) /* 98 */ \
  X(MULTOP, 1, MULTOP, -1) /* 99 */ \
  X(DIVOP, 1, DIVOP, -1) /* 100 */ \
  X(POWOP, 1, POWOP, -1) /* 101 */ \
  X(CONCOP, 1, CONCOP, -1) /* 102 */ \
  X(MINUSOP, 1, MINUSOP, -1) /* 103 */ \
  X(NOTOP, 1, NOTOP, -1) /* 104 */ \
  X(ONTJMP, 2, ONTJMP, -1) /* 105 */ \
  X(ONTJMPW, 3, ONTJMP, -1) /* 106 */ \
  X(ONFJMP, 2, ONFJMP, -1) /* 107 */ \
  X(ONFJMPW, 3, ONFJMP, -1) /* 108 */ \
  X(JMP, 2, JMP, -1) /* 109 */ \
  X(JMPW, 3, JMP, -1) /* 110 */ \
  X(IFFJMP, 2, IFFJMP, -1) /* 111 */ \
  X(IFFJMPW, 3, IFFJMP, -1) /* 112 */ \
  X(IFTUPJMP, 2, IFTUPJMP, -1) /* 113 */ \
  X(IFTUPJMPW, 3, IFTUPJMP, -1) /* 114 */ \
  X(IFFUPJMP, 2, IFFUPJMP, -1) /* 115 */ \
  X(IFFUPJMPW, 3, IFFUPJMP, -1) /* 116 */ \
  X(CLOSURE, 2, CLOSURE, -1) /* 117 */ \
  X(CLOSURE0, 1, CLOSURE, 0) /* 118 */ \
  X(CLOSURE1, 1, CLOSURE, 1) /* 119 */ \
  X(CALLFUNC, 3, CALLFUNC, -1) /* 120 */ \
  X(CALLFUNC0, 2, CALLFUNC, -1) /* 121 */ \
  X(CALLFUNC1, 2, CALLFUNC, -1) /* 122 */ \
  X(RETCODE, 2, RETCODE, -1) /* 123 */ \
  X(SETLINE, 2, SETLINE, -1) /* 124 */ \
  X(SETLINEW, 3, SETLINE, -1) /* 125 */ \
  X(POP, 2, POP, -1) /* 126 */ \
  X(POP0, 1, POP, 0) /* 127 */ \
  X(POP1, 1, POP, 1) /* 128 */

enum Opcode : uint8_t {
#define IXO_OPCODE_ENUM(name, size, family, implied) name,
  IXO_OPCODES(IXO_OPCODE_ENUM)
#undef IXO_OPCODE_ENUM
};

constexpr int kOpcodeCount = 129;

struct OpcodeEntry {
  const char* name;
  int size;
  int opcode;
  int family;
  int impliedOperand;
};

extern const OpcodeEntry opcodeTable[kOpcodeCount];

// Pseudo-opcodes the decoder gives for the header bytes and unknown bytes.
constexpr int kOpStack = -1;
constexpr int kOpArgs = -2;
constexpr int kOpVarargs = -3;
constexpr int kOpNop = 255;

struct DecodedInstruction {
  const char* name;
  int size;
  int opcode;
  int family;
  int32_t operand;
  int32_t operand2;
};

// Decodes the instruction at `position` of the code and returns its size.
// An instruction cut off by the end of the code block decodes as a one-byte
// NOP, so walks over hostile code always advance and stay inside the block.
int decodeInstruction(const FunctionProto* proto, int32_t position, DecodedInstruction* out);

// Bytes from the start through ENDCODE, or the whole block when it has none.
int32_t codeSize(const FunctionProto* proto);

// Number of short forms of a family, as the canonical encoding uses them.
int shortFormCount(int family);
// The word form of a family, or -1 when it has none.
int wideForm(int family);
// Families whose operand is an index into the constant table.
bool refersToConstant(int family);
// Forward and backward jump families.
bool isForwardJump(int family);
bool isBackwardJump(int family);
