#include "decompiler/code_index.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "core/bytecode/opcode.h"
#include "core/object/proto.h"

namespace {

bool bit(const std::vector<uint64_t>& bits, int32_t i) { return (bits[size_t(i) >> 6] >> (i & 63) & 1) != 0; }

}  // namespace

namespace {

constexpr std::array<ByteFacts, 256> makeByteFacts() {
  std::array<ByteFacts, 256> facts{};
  for (int b = 0; b < 256; b++) {
    if (!isOpcode(b)) {
      facts[size_t(b)] = {1, false, false};
      continue;
    }
    const OpcodeEntry& e = opcodeTable[b];
    facts[size_t(b)] = {uint8_t(e.size),
                        e.opcode == ENDCODE || e.family == IFTUPJMP || e.family == IFFUPJMP || e.family == CLOSURE,
                        (e.classes & kClassNamesGlobal) != 0};
  }
  return facts;
}

}  // namespace

const std::array<ByteFacts, 256> kByteFacts = makeByteFacts();

CodeIndex::CodeIndex(const FunctionProto* proto)
    : length_(std::max(proto->codeLength, 0)),
      starts_(size_t(length_) / 64 + 1) {
  const uint8_t* code = proto->code;
  const int32_t length = length_;
  // The walk keeps the code, its length and the bits out of the members,
  // which the lists of noted instructions might be seen to change.
  uint64_t* const starts = starts_.data();
  auto mark = [starts](int32_t p) { starts[size_t(p) >> 6] |= uint64_t(1) << (p & 63); };
  // The two header bytes are read one by one, as instructionEntry does.
  for (int32_t p = 0; p < std::min(length, 2); p++) mark(p);
  for (int32_t p = 2; p < length;) {
    mark(p);
    // Sizes and families come from the table row; only loop jumps and
    // closures need their operands.
    const ByteFacts facts = kByteFacts[code[p]];
    if (p + facts.size > length) {  // cut short by the end: a NOP
      p++;
      continue;
    }
    if (facts.noted) noteInstruction(proto, p);
    p += facts.size;
  }
  mark(length);
  std::sort(loops_.begin(), loops_.end());
}

void CodeIndex::noteInstruction(const FunctionProto* proto, int32_t p) {
  const OpcodeEntry& e = opcodeTable[proto->code[p]];
  if (e.opcode == ENDCODE) endcodes_.push_back(p);
  if (e.family == IFTUPJMP) whileEnds_.push_back(p);
  if (e.family == IFFUPJMP) {
    DecodedInstruction d;
    decodeCode(proto->code, length_, p, &d);
    const int64_t head = int64_t(p) + e.size - d.operand;
    if (head >= 0 && head <= p) {
      loops_.emplace_back(int32_t(head), p);
    }
  }
  if (e.family == CLOSURE) noteCaptures(proto, p);
}

// Upvalues follow the run-time layout: a closure of n upvalues is its n
// captured pushes, the PUSHCONSTANT of its prototype, then CLOSURE n. The
// instructions before the CLOSURE at `closureAt` are found by stepping back
// over the starts read so far; the header bytes are no instructions.
void CodeIndex::noteCaptures(const FunctionProto* proto, int32_t closureAt) {
  DecodedInstruction d;
  decodeCode(proto->code, length_, closureAt, &d);
  if (d.operand < 1) return;
  const int n = d.operand;
  std::vector<int32_t> before;  // the n + 1 instructions before, nearest first
  for (int32_t p = closureAt; int(before.size()) < n + 1;) {
    p = lastStartBefore(p);
    if (p < 2) return;
    before.push_back(p);
  }
  decodeCode(proto->code, length_, before[0], &d);
  if (d.family != PUSHCONSTANT || d.operand < 0 || d.operand >= proto->nconsts ||
      proto->consts[d.operand].tag != IXO_T_FUNCTION)
    return;
  const FunctionProto* child = proto->consts[d.operand].proto;
  if (child == nullptr) return;
  for (size_t i = before.size(); i-- > 1;) {
    decodeCode(proto->code, length_, before[i], &d);
    if (d.family == PUSHLOCAL) captures_.push_back(Capture{d.operand, child});
  }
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

size_t CodeIndex::firstLoopFrom(int32_t from) const {
  const auto begin = loops_.begin();
  const auto end = loops_.end();
  const std::pair<int32_t, int32_t> key(from, INT32_MIN);
  const size_t hint = std::min(loopHint_, loops_.size());
  auto found = begin + std::ptrdiff_t(hint);
  if (found != end && *found < key) {
    // Forward: a few steps, then a search of the rest.
    constexpr int kSteps = 4;
    for (int i = 0; i < kSteps && found != end && *found < key; i++) found++;
    if (found != end && *found < key) found = std::lower_bound(found, end, key);
  } else if (found != begin && !(*(found - 1) < key)) {
    found = std::lower_bound(begin, found, key);
  }
  loopHint_ = size_t(found - begin);
  return loopHint_;
}

CodeIndex::LoopHeads::LoopHeads(const CodeIndex& code, int32_t from)
    : next_(code.loops_.data() + code.firstLoopFrom(from)), end_(code.loops_.data() + code.loops_.size()) {}

int32_t CodeIndex::LoopHeads::lastBefore(int32_t pc, int32_t stop) const {
  int32_t jump = -1;
  for (const auto* loop = next_; loop != end_ && loop->first == pc && loop->second < stop; loop++) jump = loop->second;
  return jump;
}
