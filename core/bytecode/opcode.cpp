/*
 * Decodes function code one instruction at a time, using a table expanded from the IXO_OPCODES
 * list. decodeInstruction classifies the byte at a position and codeSize walks the code by adding
 * up the sizes it returns. The short and wide form queries read the same table, and nothing here
 * modifies the prototype.
 */
#include "core/bytecode/opcode.h"

#include "core/object/proto.h"

const OpcodeEntry opcodeTable[kOpcodeCount] = {
#define IXO_OPCODE_ROW(name, size, family, implied) {#name, size, name, family, implied},
    IXO_OPCODES(IXO_OPCODE_ROW)
#undef IXO_OPCODE_ROW
};

int shortFormCount(int family) {
  int n = 0;
  // PUSHNUMBER (3) counts rows 4 to 6, which imply 0, 1, 2, and stops at PUSHNUMBERW, which
  // implies -1.
  while (family + 1 + n < kOpcodeCount && opcodeTable[family + 1 + n].family == family &&
         opcodeTable[family + 1 + n].impliedOperand == n)
    n++;
  return n;
}

int wideForm(int family) {
  // The word form sits just past the short ones: PUSHCONSTANT gives 8 + 1 + 8 = 17.
  int op = family + 1 + shortFormCount(family);
  if (op < kOpcodeCount && opcodeTable[op].family == family && opcodeTable[op].size == 3) return op;
  return -1;
}

bool refersToConstant(int family) {
  return family == PUSHCONSTANT || family == GETGLOBAL || family == SETGLOBAL || family == GETDOTTED ||
         family == PUSHSELF;
}

bool isForwardJump(int family) {
  return family == ONTJMP || family == ONFJMP || family == JMP || family == IFFJMP;
}

bool isBackwardJump(int family) { return family == IFTUPJMP || family == IFFUPJMP; }

static int word(const uint8_t* p) { return p[0] | (p[1] << 8); }

int decodeInstruction(const FunctionProto* proto, int32_t position, DecodedInstruction* out) {
  *out = DecodedInstruction{"NOP", 1, kOpNop, kOpNop, -1, 0};
  // Size 1 even out of range, so a caller's walk still advances.
  if (position < 0 || position >= proto->codeLength) return 1;
  const uint8_t* code = proto->code;
  int b = code[position];
  if (position == 0) {
    *out = {"STACK", 1, kOpStack, kOpStack, b, 0};
  } else if (position == 1) {
    if (b < kVarargFlag)
      *out = {"ARGS", 1, kOpArgs, kOpArgs, b, 0};
    else
      *out = {"VARARGS", 1, kOpVarargs, kOpVarargs, b - kVarargFlag, 0};
  } else if (b < kOpcodeCount && position + opcodeTable[b].size <= proto->codeLength) {
    // The size check above keeps every operand read inside the block.
    const OpcodeEntry& e = opcodeTable[b];
    const uint8_t* p = code + position + 1;
    *out = {e.name, e.size, e.opcode, e.family, 0, 0};
    if (e.family == SETLIST || e.family == CALLFUNC) {
      out->operand = e.opcode == SETLISTW ? word(p) : p[0];
      if (e.size == 3) out->operand2 = e.opcode == SETLISTW ? 0 : p[1];
      // SETLISTW holds a word, then its count in the fourth byte.
      if (e.opcode == SETLISTW) out->operand2 = p[2];
    } else if (e.size == 2) {
      out->operand = p[0];
    } else if (e.size >= 3) {
      out->operand = word(p);
    } else {
      out->operand = e.impliedOperand;
    }
  }
  return out->size;
}

int32_t codeSize(const FunctionProto* proto) {
  int32_t pc = 0;
  DecodedInstruction d;
  while (pc < proto->codeLength) {
    pc += decodeInstruction(proto, pc, &d);
    // pc has already passed ENDCODE, so its byte is counted.
    if (d.opcode == ENDCODE) break;
  }
  return pc;
}
