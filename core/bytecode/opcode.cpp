#include "core/bytecode/opcode.h"

#include <array>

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

// The walk of decodeInstruction, with only the sizes: the writer and the
// listing ask for it once per function.
namespace {
// Every byte's instruction size; a byte that is no opcode decodes as a
// one-byte NOP.
constexpr std::array<uint8_t, 256> makeByteSizes() {
  std::array<uint8_t, 256> sizes{};
  for (int b = 0; b < 256; b++) sizes[size_t(b)] = uint8_t(isOpcode(b) ? opcodeTable[b].size : 1);
  return sizes;
}
constexpr std::array<uint8_t, 256> kByteSizes = makeByteSizes();
constexpr int kLongestInstruction = 4;
constexpr bool noneLongerThanLongest() {
  for (uint8_t size : kByteSizes)
    if (size > kLongestInstruction) return false;
  return true;
}
static_assert(noneLongerThanLongest());
}  // namespace

int32_t codeSize(const FunctionProto* proto) {
  const int32_t length = proto->codeLength;
  const uint8_t* code = proto->code;
  // The two header bytes decode as STACK and ARGS whatever they hold.
  int32_t pc = length <= 0 ? 0 : length < 2 ? length : 2;
  // Far enough from the end, no instruction can be cut off.
  while (pc + kLongestInstruction <= length) {
    int b = code[pc];
    pc += kByteSizes[size_t(b)];
    if (b == ENDCODE) return pc;
  }
  while (pc < length) {
    int b = code[pc];
    if (pc + kByteSizes[size_t(b)] > length) {
      pc++;
      continue;
    }
    pc += kByteSizes[size_t(b)];
    if (b == ENDCODE) break;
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
  return encodeOpcode(d.opcode, d.operand, d.operand2, out);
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
