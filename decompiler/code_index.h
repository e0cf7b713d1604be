// What the walks over a function body ask about its code again and again,
// found in one pass over it: where instructions start, where its loop
// jumps, while conditions and ENDCODEs lie, and which slots its closures
// capture.
#pragma once

#include <array>
#include <cstddef>
#include <climits>
#include <cstdint>
#include <utility>
#include <vector>

struct FunctionProto;

// Per byte of code at or after the header: the size of the instruction it
// starts (1 for a byte that is no opcode, read as a NOP; an instruction cut
// short by the end is one too), whether the code index notes that
// instruction, and whether its constant operand names a global. Scans that
// need no operands step through the code with it.
struct ByteFacts {
  uint8_t size;
  bool noted;
  bool namesGlobal;
};
extern const std::array<ByteFacts, 256> kByteFacts;

class CodeIndex {
 public:
  explicit CodeIndex(const FunctionProto* proto);

  // Whether an instruction starts at `pc` when the code is read from its
  // first instruction on; the end of the code counts as one. A walk that
  // starts at such an address meets exactly these instructions, so the
  // queries below, which all start at one, answer what a scan would.
  bool startsInstruction(int32_t pc) const {
    return pc >= 0 && pc <= length_ && (starts_[size_t(pc) >> 6] >> (pc & 63) & 1) != 0;
  }
  // The first instruction at or after pc (pc within the code).
  int32_t nextStart(int32_t pc) const;
  // The last instruction before `end` (an instruction starts before it).
  int32_t lastStartBefore(int32_t end) const;
  // The first ENDCODE at or after pc, or the end of the code.
  int32_t endcodeFrom(int32_t pc) const { return firstAtOrAfter(endcodes_, pc); }
  // The first IFTUPJMP at or after pc, or the end of the code.
  int32_t whileEndFrom(int32_t pc) const { return firstAtOrAfter(whileEnds_, pc); }
  // Loop heads for a walk that goes forward from `from`: loopJump(pc, stop)
  // is the last IFFUPJMP before `stop` whose loop starts at pc, or -1, for
  // pc rising from call to call.
  class LoopHeads {
   public:
    LoopHeads(const CodeIndex& code, int32_t from);
    int32_t loopJump(int32_t pc, int32_t stop) {
      if (pc < nextHead_) return -1;
      while (next_ != end_ && next_->first < pc) next_++;
      nextHead_ = next_ == end_ ? INT32_MAX : next_->first;
      if (nextHead_ != pc) return -1;
      return lastBefore(pc, stop);
    }
    // After loopJump(pc, stop): no loop of the walk starts after pc and
    // before this address.
    int32_t nextHead() const { return nextHead_; }

   private:
    int32_t lastBefore(int32_t pc, int32_t stop) const;
    int32_t nextHead_ = INT32_MIN;  // no loop starts before it after the walk's last address
    const std::pair<int32_t, int32_t>* next_;  // the first loop whose head is not behind the walk
    const std::pair<int32_t, int32_t>* end_;
  };

  // A local slot pushed as an upvalue of a closure of `child`. Upvalues
  // follow the run-time layout, so a closure is its n captured pushes, the
  // PUSHCONSTANT of its prototype, then CLOSURE n.
  struct Capture {
    int32_t slot;
    const FunctionProto* child;
  };
  const std::vector<Capture>& captures() const { return captures_; }

 private:
  int32_t firstAtOrAfter(const std::vector<int32_t>& positions, int32_t pc) const;
  // The first loop whose head is at or after `from`.
  size_t firstLoopFrom(int32_t from) const;
  // Notes the instruction at p, one that kByteFacts marks noted.
  void noteInstruction(const FunctionProto* proto, int32_t p);
  void noteCaptures(const FunctionProto* proto, int32_t closureAt);

  int32_t length_;
  std::vector<uint64_t> starts_;  // one bit per code byte
  std::vector<std::pair<int32_t, int32_t>> loops_;  // (head, IFFUPJMP), sorted
  std::vector<int32_t> endcodes_, whileEnds_;       // sorted
  std::vector<Capture> captures_;
  // Where firstLoopFrom found the last block's first loop: a walk starts
  // its blocks near the last one, mostly a little after it.
  mutable size_t loopHint_ = 0;
};
