#include "compiler/opt.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "compiler/scratch.h"
#include "core/bytecode/opcode.h"
#include "core/object/istring.h"
#include "core/object/memory.h"
#include "core/object/proto.h"

namespace {

Scratch<int32_t> sortOrder;
Scratch<int32_t> newIndex;
Scratch<int32_t> nopsBefore;

const char* chunkName(const FunctionProto* f) { return f->sourceName ? f->sourceName->text() : "?"; }

// The 32 bits of the payload as a signed integer; for pointers, their low 32 bits.
int32_t payloadBits(const Value& v) {
  switch (v.tag) {
    case IXO_T_NUMBER:
    case IXO_T_TASK: {
      int32_t bits;
      std::memcpy(&bits, &v.number, sizeof bits);
      return bits;
    }
    case IXO_T_LINE:
      return v.line;
    default:
      return int32_t(uint32_t(uintptr_t(v.pointer)));
  }
}

// Same tag and bit-identical payload. A nil's payload is not defined by the
// chunk format, so nils are never duplicates, not even of each other.
bool sameConstant(const Value& a, const Value& b) {
  if (a.tag != b.tag || a.tag == IXO_T_NIL) return false;
  switch (a.tag) {
    case IXO_T_NUMBER:
    case IXO_T_TASK:
    case IXO_T_LINE:
      return payloadBits(a) == payloadBits(b);
    default:
      return a.pointer == b.pointer;
  }
}

const Value* sortedConstants;  // qsort takes no context

int compareConstants(const void* x, const void* y) {
  int32_t i = *static_cast<const int32_t*>(x);
  int32_t j = *static_cast<const int32_t*>(y);
  const Value& a = sortedConstants[i];
  const Value& b = sortedConstants[j];
  if (a.tag != b.tag) return a.tag < b.tag ? -1 : 1;
  int32_t pa = payloadBits(a), pb = payloadBits(b);
  if (pa != pb) return pa < pb ? -1 : 1;
  return i < j ? -1 : i > j;
}

// Rewrites constant operands through `remap` (old index -> new, never
// larger) without changing any instruction's length. Operands outside the
// old table have no new index and stay as they are.
void renumberOperands(FunctionProto* f, const int32_t* remap, int32_t oldCount) {
  uint8_t* code = f->code;
  DecodedInstruction d;
  for (int32_t pc = 0; pc < f->codeLength; pc += d.size) {
    decodeInstruction(f, pc, &d);
    if (d.opcode == ENDCODE) break;
    if (!refersToConstant(d.family) || d.operand < 0 || d.operand >= oldCount) continue;
    int32_t to = remap[d.operand];
    if (to == d.operand) continue;
    // The canonical form, except that a word form keeps at least the base
    // form; the bytes it no longer needs become NOPs.
    DecodedInstruction renumbered = d;
    renumbered.opcode = opcodeTable[d.opcode].form == OperandForm::Word && to < shortFormCount(d.family)
                            ? d.family
                            : canonicalOpcode(d.family, to);
    renumbered.operand = to;
    int written = encodeInstruction(renumbered, code + pc);
    std::memset(code + pc + written, kNopByte, size_t(d.size - written));
  }
}

// Duplicates merge into the lowest index of their run; the table is
// compacted in place, so no constant moves up.
void mergeConstants(FunctionProto* f) {
  int32_t n = f->nconsts;
  if (n <= 0) return;
  int32_t* order = sortOrder.reserve(n);
  int32_t* remap = newIndex.reserve(n);
  for (int32_t i = 0; i < n; i++) order[i] = i;
  sortedConstants = f->consts;
  std::qsort(order, size_t(n), sizeof(int32_t), compareConstants);

  int32_t representative = order[0];
  remap[representative] = representative;
  for (int32_t s = 1; s < n; s++) {
    int32_t i = order[s];
    if (sameConstant(f->consts[i], f->consts[representative])) {
      remap[i] = representative;
    } else {
      representative = i;
      remap[i] = i;
    }
  }

  int32_t k = 0;
  for (int32_t i = 0; i < n; i++) {
    if (remap[i] == i) {
      f->consts[k] = f->consts[i];
      remap[i] = k++;
    } else {
      remap[i] = remap[remap[i]];  // the representative is below i: already renumbered
    }
  }
  if (k == n) return;
  std::printf("\t\"%s\":%d reduced constants from %d to %d\n", chunkName(f), f->definedAtLine, n, k);
  f->nconsts = k;
  renumberOperands(f, remap, n);
}

// Turns SETLINEs into NOPs, shortens the jumps over NOPs and squeezes the
// NOPs out. The block keeps its allocation; codeLength becomes the new size.
void removeLinesAndCompact(FunctionProto* f) {
  uint8_t* code = f->code;
  int32_t end = codeSize(f);
  int32_t freed = 0;
  DecodedInstruction d;
  for (int32_t pc = 0; pc < end; pc += d.size) {
    decodeInstruction(f, pc, &d);
    if (d.family == SETLINE) {
      std::memset(code + pc, kNopByte, size_t(d.size));
      freed += d.size;
    } else if (d.opcode == kOpNop) {
      freed++;
    }
  }
  if (freed == 0) return;

  // before[p]: NOP instructions that start before the instruction holding byte p.
  int32_t* before = nopsBefore.reserve(end + 1);
  int32_t nops = 0;
  for (int32_t pc = 0; pc < end; pc += d.size) {
    decodeInstruction(f, pc, &d);
    for (int32_t b = pc; b < pc + d.size; b++) before[b] = nops;
    if (d.opcode == kOpNop) nops++;
  }
  before[end] = nops;

  for (int32_t pc = 0; pc < end; pc += d.size) {
    decodeInstruction(f, pc, &d);
    bool forward = isForwardJump(d.family);
    if (!forward && !isBackwardJump(d.family)) continue;
    // Hostile code may aim anywhere: count only inside the code.
    int32_t from = forward ? pc : pc + d.size - d.operand;
    int32_t to = forward ? pc + d.size + d.operand : pc;
    if (from < 0) from = 0;
    if (to > end) to = end;
    if (from >= to) continue;
    int32_t removed = before[to] - before[from];
    if (removed > 0) {
      DecodedInstruction shortened = d;
      shortened.operand = d.operand - removed;
      encodeInstruction(shortened, code + pc);
    }
  }

  int32_t out = 0;
  for (int32_t pc = 0; pc < end; pc += d.size) {
    decodeInstruction(f, pc, &d);
    if (d.opcode == kOpNop) continue;
    std::memmove(code + out, code + pc, size_t(d.size));
    out += d.size;
  }
  f->codeLength = out;
  std::printf("\t\"%s\":%d reduced code from %d to %d\n", chunkName(f), f->definedAtLine, end, out);
}

}  // namespace

void optimizeProto(FunctionProto* proto) {
  reallocBlock(proto->localVarInfo, 0);
  proto->localVarInfo = nullptr;
  mergeConstants(proto);
  removeLinesAndCompact(proto);
  for (int32_t i = 0; i < proto->nconsts; i++) {
    const Value& c = proto->consts[i];
    if (c.tag == IXO_T_FUNCTION && c.proto != nullptr) optimizeProto(c.proto);
  }
}
