#include "core/bytecode/opcode.h"

#include "core/object/proto.h"

namespace {

// The table's shape, checked once at compile time: every family starts with
// its base opcode, its short forms imply 0, 1, ... in order, a word form
// comes right after them, and a count byte belongs to a whole family.
constexpr bool familiesAreWellFormed() {
  for (int op = 0; op < kOpcodeCount; op++) {
    const OpcodeEntry& e = opcodeTable[op];
    const OpcodeEntry& base = opcodeTable[e.family];
    if (e.opcode != op || e.family > op || base.family != e.family || base.form != OperandForm::Base) return false;
    if (e.kind != base.kind || (e.classes & kClassCountByte) != (base.classes & kClassCountByte)) return false;
    if (op != e.family && e.form == OperandForm::Base) return false;
    // A short form follows its base or another short form of the family.
    const OpcodeEntry& before = opcodeTable[op > 0 ? op - 1 : 0];
    if (e.form == OperandForm::Short &&
        (before.family != e.family || (before.opcode != e.family && before.form != OperandForm::Short)))
      return false;
    if (e.form == OperandForm::Word && wideForm(e.family) != op) return false;
    int operandBytes = e.form == OperandForm::Word    ? 2
                       : e.form == OperandForm::Short || e.kind == OperandKind::None ? 0
                                                                                    : 1;
    int countBytes = (e.classes & kClassCountByte) ? 1 : 0;
    if (e.size != 1 + operandBytes + countBytes) return false;
  }
  return true;
}
static_assert(familiesAreWellFormed());
static_assert(shortFormCount(CALLFUNC) == 2 && shortFormCount(SETLIST) == 1 && wideForm(SETLIST) == SETLISTW);

}  // namespace

int decodeInstruction(const FunctionProto* proto, int32_t position, DecodedInstruction* out) {
  return decodeCode(proto->code, proto->codeLength, position, out);
}

// decodeCode's other cases: the header bytes, positions outside the code,
// and bytes that start no whole instruction (a NOP).
int decodeSpecial(const uint8_t* code, int32_t length, int32_t position, DecodedInstruction* out) {
  *out = DecodedInstruction{"NOP", 1, kOpNop, kOpNop, -1, 0};
  if (position < 0 || position >= length) return 1;
  int b = code[position];
  if (position == 0) {
    *out = {"STACK", 1, kOpStack, kOpStack, b, 0};
  } else if (position == 1) {
    if (b < kVarargFlag)
      *out = {"ARGS", 1, kOpArgs, kOpArgs, b, 0};
    else
      *out = {"VARARGS", 1, kOpVarargs, kOpVarargs, b - kVarargFlag, 0};
  }
  return out->size;
}

int32_t codeSize(const FunctionProto* proto) {
  int32_t pc = 0;
  DecodedInstruction d;
  while (pc < proto->codeLength) {
    pc += decodeInstruction(proto, pc, &d);
    if (d.opcode == ENDCODE) break;
  }
  return pc;
}

int32_t firstOperand(const DecodedInstruction& d) {
  if (isOpcode(d.opcode) && opcodeTable[d.opcode].form == OperandForm::Short) return d.opcode - d.family - 1;
  return d.operand;
}

int32_t countOperand(const DecodedInstruction& d) {
  if (!hasClass(d.opcode, kClassCountByte)) return 0;
  return opcodeTable[d.opcode].form == OperandForm::Short ? d.operand : d.operand2;
}

int encodeInstruction(const DecodedInstruction& d, uint8_t* out) {
  switch (d.opcode) {
    case kOpStack:
    case kOpArgs:
      out[0] = uint8_t(d.operand);
      return 1;
    case kOpVarargs:
      out[0] = uint8_t(d.operand + kVarargFlag);
      return 1;
    default:
      break;
  }
  if (!isOpcode(d.opcode)) {
    out[0] = kNopByte;
    return 1;
  }
  const OpcodeEntry& e = opcodeTable[d.opcode];
  out[0] = uint8_t(d.opcode);
  switch (e.form) {
    case OperandForm::Word:
      out[1] = uint8_t(d.operand & 0xFF);
      out[2] = uint8_t(d.operand >> 8);
      if (e.classes & kClassCountByte) out[3] = uint8_t(d.operand2);
      break;
    case OperandForm::Base:
      if (e.size >= 2) out[1] = uint8_t(d.operand);
      if (e.size == 3) out[2] = uint8_t(d.operand2);
      break;
    case OperandForm::Short:
      if (e.size == 2) out[1] = uint8_t(d.operand);
      break;
  }
  return e.size;
}

int encodeCanonical(int family, int32_t x, int32_t count, uint8_t* out) {
  int op = canonicalOpcode(family, x);
  if (op < 0) return 0;
  const OpcodeEntry& e = opcodeTable[op];
  // A short form with a count byte decodes that byte as its operand.
  bool shortWithCount = e.form == OperandForm::Short && (e.classes & kClassCountByte);
  DecodedInstruction d{e.name, e.size, op, family, shortWithCount ? count : x, shortWithCount ? 0 : count};
  return encodeInstruction(d, out);
}

StackEffect stackEffect(const DecodedInstruction& d) {
  if (!isOpcode(d.opcode)) return {0, 0};
  const OpcodeEntry& e = opcodeTable[d.opcode];
  StackEffect effect{e.pops, e.pushes};
  const int32_t n = firstOperand(d);
  switch (e.family) {
    case PUSHNIL: effect.pushes = n + 1; break;
    case POP: effect.pops = n + 1; break;
    case SETTABLE: effect = {n + 3, n + 2}; break;
    case SETLIST: effect.pops = countOperand(d) + 1; break;
    case SETMAP: effect.pops = 2 * (n + 1) + 1; break;
    case CLOSURE: effect.pops = n + 1; break;
    case CALLFUNC:
      effect.pops = countOperand(d) + 1;
      effect.pushes = n == MULT_RESULTS ? kVariableEffect : n;
      break;
    default: break;
  }
  return effect;
}
