#include "decompiler/code_index.h"

#include <algorithm>

#include "core/bytecode/opcode.h"
#include "core/object/proto.h"

namespace {

void setBit(std::vector<uint64_t>& bits, int32_t i) { bits[size_t(i) >> 6] |= uint64_t(1) << (i & 63); }
bool bit(const std::vector<uint64_t>& bits, int32_t i) { return (bits[size_t(i) >> 6] >> (i & 63) & 1) != 0; }

}  // namespace

CodeIndex::CodeIndex(const FunctionProto* proto)
    : length_(std::max(proto->codeLength, 0)),
      starts_(size_t(length_) / 64 + 1),
      heads_(size_t(length_) / 64 + 1) {
  const uint8_t* code = proto->code;
  DecodedInstruction d;
  std::vector<Recent> recent(kWindow);  // a ring: instruction i is at i % kWindow
  size_t seen = 0;                      // instructions after the header
  for (int32_t p = 0; p < length_;) {
    setBit(starts_, p);
    // Only the families asked about below need their operands.
    const OpcodeEntry* e = instructionEntry(code, length_, p);
    const int family = e != nullptr ? e->family : kOpNop;
    const bool wanted = family == IFFUPJMP || family == CLOSURE || family == PUSHLOCAL || family == PUSHCONSTANT;
    int32_t operand = 0;
    if (wanted) {
      decodeCode(code, length_, p, &d);
      operand = d.operand;
    }
    const int size = e != nullptr ? e->size : 1;
    if (p >= 2) {
      recent[seen % kWindow] = Recent{family, operand};
      seen++;
      if (family == CLOSURE) noteCaptures(proto, recent, seen);
    }
    if (e != nullptr && e->opcode == ENDCODE) endcodes_.push_back(p);
    if (family == IFTUPJMP) whileEnds_.push_back(p);
    if (family == IFFUPJMP) {
      const int64_t head = int64_t(p) + size - operand;
      if (head >= 0 && head <= p) {
        loops_.emplace_back(int32_t(head), p);
        setBit(heads_, int32_t(head));
      }
    }
    p += size;
  }
  setBit(starts_, length_);
  std::sort(loops_.begin(), loops_.end());
}

// The CLOSURE is the last of the `seen` instructions in the ring.
void CodeIndex::noteCaptures(const FunctionProto* proto, const std::vector<Recent>& recent, size_t seen) {
  auto at = [&](size_t i) -> const Recent& { return recent[i % kWindow]; };
  const Recent& closure = at(seen - 1);
  if (closure.operand < 1) return;
  const size_t n = size_t(closure.operand);
  if (seen < n + 2) return;
  const Recent& constant = at(seen - 2);
  if (constant.family != PUSHCONSTANT || constant.operand < 0 || constant.operand >= proto->nconsts ||
      proto->consts[constant.operand].tag != IXO_T_FUNCTION)
    return;
  const FunctionProto* child = proto->consts[constant.operand].proto;
  if (child == nullptr) return;
  for (size_t i = seen - 2 - n; i < seen - 2; i++)
    if (at(i).family == PUSHLOCAL) captures_.push_back(Capture{at(i).operand, child});
}

int32_t CodeIndex::nextStart(int32_t pc) const {
  while (pc < length_ && !bit(starts_, pc)) pc++;
  return pc;
}

int32_t CodeIndex::lastStartBefore(int32_t end) const {
  int32_t p = end - 1;
  while (p > 0 && !bit(starts_, p)) p--;
  return p;
}

int32_t CodeIndex::firstAtOrAfter(const std::vector<int32_t>& positions, int32_t pc) const {
  auto it = std::lower_bound(positions.begin(), positions.end(), pc);
  return it == positions.end() ? length_ : *it;
}

int32_t CodeIndex::findLoopJump(int32_t head, int32_t stop) const {
  auto it = std::lower_bound(loops_.begin(), loops_.end(), std::make_pair(head, stop));
  if (it == loops_.begin()) return -1;
  --it;
  return it->first == head ? it->second : -1;
}
