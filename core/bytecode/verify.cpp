#include "core/bytecode/verify.h"

#include <cstdio>

#include "core/bytecode/opcode.h"
#include "core/limits.h"
#include "core/object/istring.h"
#include "core/object/memory.h"
#include "core/object/proto.h"
#include "core/runtime/error.h"

// What the walk proves, so that running the code needs no check of it:
// - the code has its two header bytes and ends in ENDCODE inside the block;
// - every instruction and its operands lie inside the code, and every jump
//   lands on an instruction of it;
// - constant operands index the table; global names are strings; each
//   closure instruction follows the push of a function prototype, and no
//   jump lands between the two;
// - along every path from the entry (whose depth is the parameter count,
//   plus one for the extra-argument table) the stack never holds fewer
//   values than an instruction takes nor more than the header's stack size,
//   two paths reach each instruction with the same depth, and local operands
//   stay below the depth;
// - a call for all results leaves the depth unknown, so, as the code
//   generator emits it, only NOPs and a RETCODE of values from below the
//   call may follow it;
// - every prototype constant has a prototype, verified in turn.

namespace {

enum Fault {
  kMissingHeader,
  kMissingConstants,
  kNoEndcode,
  kCutOff,
  kJumpOutside,
  kJumpIntoInstruction,
  kConstantIndex,
  kGlobalName,
  kClosureWithoutPrototype,
  kJumpIntoClosure,
  kParameters,
  kUnderflow,
  kOverflow,
  kLocalIndex,
  kDepthMismatch,
  kAllResultsUsed,
  kMissingPrototype,
  kNestedTooDeep,
};

// Each text follows "bad code in chunk `NAME': "; %d is a code offset, or
// for kMissingPrototype a constant index.
const char* const kFaultText[] = {
    "missing header bytes",
    "missing constant table",
    "code does not end in ENDCODE",
    "instruction cut off by the end of the code at %d",
    "jump outside the code at %d",
    "jump into the middle of an instruction at %d",
    "constant index out of range at %d",
    "global name is not a string constant at %d",
    "closure without a function prototype before it at %d",
    "jump between a function prototype and its closure at %d",
    "more parameters than the stack size",
    "stack underflow at %d",
    "stack size exceeded at %d",
    "local index out of range at %d",
    "stack depth differs between paths at %d",
    "results of a call for all results not returned at %d",
    "missing function prototype in constant #%d",
    "functions nested too deeply",
};

// Depth marks: not reached yet, and unknown after a call for all results.
constexpr int16_t kUnseen = -1;
constexpr int16_t kUnknown = -2;
constexpr uint8_t kInstructionStart = 1;

// A scratch array of the walk, freed however the walk ends.
template <class T>
struct Scratch {
  explicit Scratch(int32_t n) : items(static_cast<T*>(reallocBlock(nullptr, sizeof(T) * size_t(n > 0 ? n : 1)))) {}
  ~Scratch() { reallocBlock(items, 0); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  T& operator[](int32_t i) { return items[i]; }
  const T& operator[](int32_t i) const { return items[i]; }
  T* items;
};

class Verifier {
 public:
  explicit Verifier(const FunctionProto* f)
      : f_(f), length_(f->codeLength > 0 ? f->codeLength : 0), starts_(length_), depth_(length_),
        pending_(length_) {}

  void run() {
    if (f_->code == nullptr || length_ < 2) fail(kMissingHeader, 0);
    if (f_->nconsts > 0 && f_->consts == nullptr) fail(kMissingConstants, 0);
    findInstructions();
    checkOperands();
    walkDepths();
  }

  [[noreturn]] static void fail(const FunctionProto* f, Fault fault, int32_t where) {
    char detail[120];
    std::snprintf(detail, sizeof detail, kFaultText[fault], where);
    raiseErrorf("bad code in chunk `%s': %s", f->sourceName != nullptr ? f->sourceName->text() : "?", detail);
  }

 private:
  [[noreturn]] void fail(Fault fault, int32_t where) const { fail(f_, fault, where); }

  DecodedInstruction at(int32_t pc) const {
    DecodedInstruction d;
    decodeInstruction(f_, pc, &d);
    return d;
  }

  // Marks the instruction boundaries up to the ENDCODE, which ends the code.
  void findInstructions() {
    for (int32_t pc = 0; pc < length_; pc++) starts_[pc] = 0;
    end_ = 0;
    for (int32_t pc = 2; pc < length_;) {
      int b = f_->code[pc];
      if (isOpcode(b) && pc + opcodeTable[b].size > length_) fail(kCutOff, pc);
      starts_[pc] = kInstructionStart;
      if (b == ENDCODE) {
        end_ = pc + 1;
        return;
      }
      pc += at(pc).size;
    }
    fail(kNoEndcode, 0);
  }

  int32_t jumpTarget(int32_t pc, const DecodedInstruction& d) const {
    int32_t after = pc + d.size;
    return isForwardJump(d.family) ? after + d.operand : after - d.operand;
  }

  // Every instruction, reached or not, names only what exists.
  void checkOperands() const {
    int32_t previous = -1;
    for (int32_t pc = 2; pc < end_; previous = pc, pc += at(pc).size) {
      DecodedInstruction d = at(pc);
      if (refersToConstant(d.family)) {
        if (d.operand >= f_->nconsts) fail(kConstantIndex, pc);
        if (hasClass(d.opcode, kClassNamesGlobal) && f_->consts[d.operand].tag != IXO_T_STRING)
          fail(kGlobalName, pc);
      } else if (isJump(d.family)) {
        int32_t target = jumpTarget(pc, d);
        if (target < 2 || target >= end_) fail(kJumpOutside, pc);
        if (starts_[target] != kInstructionStart) fail(kJumpIntoInstruction, pc);
      } else if (d.family == CLOSURE) {
        DecodedInstruction push = previous >= 2 ? at(previous) : DecodedInstruction{};
        if (previous < 2 || push.family != PUSHCONSTANT || f_->consts[push.operand].tag != IXO_T_FUNCTION)
          fail(kClosureWithoutPrototype, pc);
      }
    }
  }

  // Reaches pc with depth; a jump must not separate a closure from the
  // prototype pushed for it.
  void reach(int32_t pc, int32_t depth, bool byJump) {
    if (byJump && at(pc).family == CLOSURE) fail(kJumpIntoClosure, pc);
    if (depth_[pc] == kUnseen) {
      depth_[pc] = int16_t(depth);
      pending_[pendingCount_++] = pc;
    } else if (depth_[pc] != depth) {
      fail(kDepthMismatch, pc);
    }
  }

  void markUnknown(int32_t pc) {
    if (depth_[pc] != kUnseen && depth_[pc] != kUnknown) fail(kDepthMismatch, pc);
    depth_[pc] = kUnknown;
  }

  // After a call for all results: NOPs, then a RETCODE whose values start
  // at or below the call's first result.
  void returnAllResults(int32_t pc, int32_t firstResult) {
    while (pc < end_ && at(pc).opcode == kOpNop) markUnknown(pc++);
    DecodedInstruction d = at(pc);
    if (d.opcode != RETCODE) fail(kAllResultsUsed, pc);
    markUnknown(pc);
    if (d.operand > firstResult) fail(kLocalIndex, pc);
  }

  void walkDepths() {
    const int32_t stackSize = f_->code[0];
    const int args = f_->code[1];
    const int32_t entry = args < kVarargFlag ? args : args - kVarargFlag + 1;
    if (entry > stackSize) fail(kParameters, 0);
    for (int32_t pc = 0; pc < end_; pc++) depth_[pc] = kUnseen;
    pendingCount_ = 0;
    reach(2, entry, false);
    while (pendingCount_ > 0) {
      const int32_t pc = pending_[--pendingCount_];
      const int32_t depth = depth_[pc];
      const DecodedInstruction d = at(pc);
      const int32_t next = pc + d.size;
      if (d.opcode == kOpNop) {
        reach(next, depth, false);
        continue;
      }
      if (hasClass(d.opcode, kClassEndsFunction)) {
        // RETCODE returns the values from its local on.
        if (d.opcode == RETCODE && d.operand > depth) fail(kLocalIndex, pc);
        continue;
      }
      const StackEffect effect = stackEffect(d);
      if (depth < effect.pops) fail(kUnderflow, pc);
      // SETLOCAL's value is popped before the store.
      if (operandKind(d.opcode) == OperandKind::Local && d.operand >= depth - effect.pops) fail(kLocalIndex, pc);
      if (effect.pushes == kVariableEffect) {
        returnAllResults(next, depth - effect.pops);
        continue;
      }
      const int32_t after = depth - effect.pops + effect.pushes;
      if (after > stackSize) fail(kOverflow, pc);
      if (isJump(d.family)) {
        reach(jumpTarget(pc, d), hasClass(d.opcode, kClassKeepsOnJump) ? depth : after, true);
        if (!hasClass(d.opcode, kClassConditionalJump)) continue;
      }
      reach(next, after, false);
    }
  }

  const FunctionProto* f_;
  int32_t length_;
  int32_t end_ = 0;  // just past the ENDCODE
  Scratch<uint8_t> starts_;
  Scratch<int16_t> depth_;
  Scratch<int32_t> pending_;  // each instruction enters once
  int32_t pendingCount_ = 0;
};

void verifyTree(const FunctionProto* f, int level) {
  if (level >= kMaxNesting) Verifier::fail(f, kNestedTooDeep, 0);
  Verifier(f).run();
  for (int32_t i = 0; i < f->nconsts; i++) {
    const Value& c = f->consts[i];
    if (c.tag != IXO_T_FUNCTION) continue;
    if (c.proto == nullptr) Verifier::fail(f, kMissingPrototype, i);
    verifyTree(c.proto, level + 1);
  }
}

}  // namespace

void verifyProto(const FunctionProto* proto) { verifyTree(proto, 0); }
