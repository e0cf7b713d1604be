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
  // The instructions before a CLOSURE that it can capture: at most 255
  // pushes and the prototype's constant.
  constexpr size_t kWindow = 257;
  std::vector<DecodedInstruction> recent;
  DecodedInstruction d;
  for (int32_t p = 0; p < length_;) {
    setBit(starts_, p);
    const int size = decodeCode(proto->code, proto->codeLength, p, &d);
    if (p >= 2) {
      if (recent.size() >= 4 * kWindow) recent.erase(recent.begin(), recent.end() - kWindow);
      recent.push_back(d);
      if (d.family == CLOSURE) noteCaptures(proto, recent);
    }
    if (d.opcode == ENDCODE) endcodes_.push_back(p);
    if (d.family == IFTUPJMP) whileEnds_.push_back(p);
    if (d.family == IFFUPJMP) {
      const int64_t head = int64_t(p) + size - d.operand;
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

void CodeIndex::noteCaptures(const FunctionProto* proto, const std::vector<DecodedInstruction>& recent) {
  const DecodedInstruction& closure = recent.back();
  if (closure.operand < 1) return;
  const size_t n = size_t(closure.operand);
  if (recent.size() < n + 2) return;
  const DecodedInstruction& constant = recent[recent.size() - 2];
  if (constant.family != PUSHCONSTANT || constant.operand < 0 || constant.operand >= proto->nconsts ||
      proto->consts[constant.operand].tag != IXO_T_FUNCTION)
    return;
  const FunctionProto* child = proto->consts[constant.operand].proto;
  if (child == nullptr) return;
  for (size_t i = recent.size() - 2 - n; i < recent.size() - 2; i++)
    if (recent[i].family == PUSHLOCAL) captures_.push_back(Capture{recent[i].operand, child});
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
