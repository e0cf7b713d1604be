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

// The index's step over each byte: its ByteFacts size, with kNoted when
// the index notes the instruction.
constexpr uint8_t kNoted = 0x80;
constexpr std::array<uint8_t, 256> makeSteps() {
  std::array<uint8_t, 256> steps{};
  const std::array<ByteFacts, 256> facts = makeByteFacts();
  for (size_t b = 0; b < 256; b++) steps[b] = uint8_t(facts[b].size | (facts[b].noted ? kNoted : 0));
  return steps;
}
constexpr std::array<uint8_t, 256> kSteps = makeSteps();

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
  // Each step from one instruction to the next would wait for two loads,
  // the opcode and its row. The steps of a piece of the code are looked up
  // first, for every byte in a loop that waits for none, so that the walk
  // waits for one: the size of the instruction a byte starts (1 for one cut
  // short by the end, read as a NOP), with kNoted when the index notes it.
  constexpr int32_t kPiece = 4096;
  uint8_t steps[kPiece];
  for (int32_t p = 2; p < length;) {
    const int32_t base = p;
    const int32_t end = std::min(length, base + kPiece);
    for (int32_t i = base; i < end; i++) steps[i - base] = kSteps[code[i]];
    for (int32_t i = std::max(base, length - 2); i < end; i++)
      if (i + (steps[i - base] & ~kNoted) > length) steps[i - base] = 1;
    // The start bits of one word gather in a register: a store to the word
    // for each instruction would make the next one wait for it. Only loop
    // jumps and closures need their operands, and the captures of a closure
    // the bits so far.
    size_t word = size_t(p) >> 6;
    uint64_t bits = 0;
    while (p < end) {
      if (size_t(p) >> 6 != word) {
        starts[word] |= bits;
        word = size_t(p) >> 6;
        bits = 0;
      }
      bits |= uint64_t(1) << (p & 63);
      const uint8_t step = steps[p - base];
      if (step & kNoted) {
        starts[word] |= bits;
        noteInstruction(proto, p);
      }
      p += step & ~kNoted;
    }
    starts[word] |= bits;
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
