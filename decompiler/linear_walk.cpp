#include "decompiler/linear_walk.h"

#include <algorithm>
#include <array>
#include <bit>
#include <vector>

#include "core/bytecode/opcode.h"
#include "core/frontend/operators.h"
#include "core/limits.h"
#include "core/object/istring.h"
#include "core/object/proto.h"
#include "decompiler/control_flow.h"
#include "decompiler/scope.h"

namespace {

// The walk on shapes recurses into each part of an if, a loop or an and/or
// operand and walks a while loop's condition, which follows its body in the
// code, before the body. This walk keeps those parts as frames of its own
// and goes through the code in order; a while body is walked before its
// condition, which gives the same facts only when the body leaves the
// values below it alone and ends where it began, as the code generator's
// loops do. Everything else the shape walk does it does alike, with the
// same helpers (findTrailingJump, isDroppedValueCall, onlyExpressions,
// skipLineInfo).

using ValueKind = ValueShape::Kind;

// What the walk keeps of a value: a ValueShape, its names (with records)
// kept on a stack of their own from `start` on. A local slot is a byte.
struct SlotValue {
  constexpr SlotValue(int32_t pos, int height, int highestSlotRead, ValueKind kind, int32_t start = 0)
      : pos(pos), height(height), start(start), highestSlotRead(int16_t(highestSlotRead)), kind(kind) {}
  int32_t pos;
  int height;
  int32_t start;
  int16_t highestSlotRead;
  ValueKind kind;
};
static_assert(sizeof(SlotValue) == 16);
constexpr SlotValue kNoValue{0, 0, -1, ValueKind::Other};

enum class Part : uint8_t {
  Body,             // the whole body
  Operand,          // the right operand of an and/or
  Repeat,           // a repeat body, its condition last
  WhileBody,        // a while body, before its condition
  WhileCondition,   // the condition after it
  Then,             // the part of an if or elseif
  ElseifCondition,  // the condition of an elseif
  Else,
};

// A range of the code walked as a block of its own, as decompileBlock
// walks it, and what follows its end.
struct Frame {
  Part part;
  bool inPart;    // as DecompileContext::inPart
  bool hasEnd;    // as decompileBlock's blockHasEnd
  int32_t limit;  // the end of the range
  int32_t endcode;  // the first ENDCODE from the range's start on
  int32_t loopStop;
  int32_t breakTarget;
  CodeIndex::LoopHeads heads;
  // Where the walk goes on after the range (Operand, Repeat, Else, the
  // while parts: the loop's exit; Then and ElseifCondition: the start of
  // what comes after the part).
  int32_t resume = 0;
  // Operand: the operator's operands. While parts: the stack's size at
  // the loop's JMP.
  size_t count = 0;
  // WhileBody: the stack's low mark around the loop; the condition's end.
  size_t outerLow = 0;
  int32_t conditionEnd = 0;
  // The if around a Then, ElseifCondition or Else part: its end, its
  // limit, its context's inPart and break target.
  int32_t ifEnd = 0;
  int32_t ifLimit = 0;
  bool ifInPart = false;
  int32_t ifBreakTarget = kNoAddress;
  // Then: whether the part ends with a JMP (then more parts follow).
  // ElseifCondition: the part after it, and its trailing JMP if found.
  bool jumps = false;
  int32_t partStart = 0;
  int32_t partEnd = 0;
};

// Most instructions push one value made of the values they pop (up to
// two), after at most one check of their operand: those the walk takes in a
// loop of its own, by a row per opcode, without the frames and the
// dispatch of step().
//
// What the walk knows of an operand, by a table of all of them: the
// checks' bits are set where the check fails, so that a row refuses an
// operand by one AND; kFunction marks a function constant, which names
// itself; kAnyOperand is set for all.
enum OperandFact : uint8_t { kNotString = 1, kFunction = 2, kNotPushable = 4, kNoUpvalue = 8, kAnyOperand = 16 };
constexpr uint8_t kNoOperand = kNotString | kNotPushable | kNoUpvalue | kAnyOperand;
constexpr size_t kOperandRange = size_t(1) << 16;  // operands are at most two bytes

// The steps that pop a number of values their count byte gives (or more
// than two), those that push two, and those the loop leaves to step().
enum class Joined : uint8_t {
  None,  // a step of fixed effect
  Call,  // a call for one result
  List,  // SETLIST, SETMAP: entries into the constructor below them
  Self,  // PUSHSELF: the method and the object
  Operand,  // ONTJMP, ONFJMP: the right operand follows, then the operator
  // Statements: a store on its own, a call for no results.
  Store,
  CallStatement,
  Step,  // the instruction goes through step()
};

// A name a value uses, as one of these over its operand (two bytes): read
// back into a NameUse only where a POP collects it.
enum UseTag : uint8_t { kLocalUse, kGlobalUse, kUpvalueUse, kFunctionUse };
constexpr int kUseTagShift = 16;

// A row is a cache line of its own, found by a shift; the loop's steps of
// fixed effect read their fields as operands of AND, OR and ADD, with no
// test and no scaling.
struct alignas(64) PlainStep {
  // The operand: the implied one plus the two bytes after the opcode
  // (the first one low), masked.
  uint32_t impliedOperand;
  uint32_t operandMask;
  // -1 for each of the two top values the instruction pops, else 0: ANDed
  // into their heights.
  int32_t popsFirst, popsSecond;
  // ~popsFirst, ~popsSecond: ORed into their slots read. 0 where the
  // operand is a local slot the value reads, else -1: ANDed into those, as
  // a step that reads one pops nothing.
  int32_t slotFirst, slotSecond, slotOperand;
  // In bytes from the top: where the value pushed goes, and the top after.
  int32_t baseOffset;
  int64_t topOffset;
  int64_t size;
  Joined joined;
  uint8_t pops;
  uint8_t refuses;  // the OperandFact bits on which step() is to take it
  // Those on which the loop leaves the step: for one of fixed effect those
  // it refuses and kFunction (step() names the function), for the others
  // kAnyOperand.
  uint8_t leaves;
  uint8_t kind;     // a ValueKind
  uint8_t countAt;     // the count byte's offset from the opcode (Call, List)
  uint8_t countScale;  // values per unit of the count byte
  // With records: 1 where the value uses the name of its operand, by this
  // UseTag, shifted.
  uint8_t names;
  uint32_t useTag;
};

constexpr std::array<PlainStep, 256> makePlainSteps() {
  std::array<PlainStep, 256> steps{};
  for (PlainStep& s : steps) {  // the bytes that are no opcode
    s.joined = Joined::Step;
    s.leaves = kAnyOperand;
  }
  for (int op = 0; op < kOpcodeCount; op++) {
    const OpcodeEntry& e = opcodeTable[op];
    PlainStep s{};
    s.size = e.size;
    int pushes = 1;
    s.kind = uint8_t(ValueKind::Other);
    if (e.form == OperandForm::Short && e.size == 1) {
      s.impliedOperand = uint32_t(e.impliedOperand);
    } else {
      s.operandMask = (e.size >= 2 ? 0xFF : 0) | (e.form == OperandForm::Word ? 0xFF00 : 0);
    }
    bool plain = true;  // else the instruction goes through step()
    bool readsSlot = false;  // the operand is a local slot the value reads
    uint8_t leaves = 0;  // besides what it refuses
    // With records: the value uses the name its operand gives, of this kind.
    auto usesName = [&s](UseTag tag) {
      s.names = 1;
      s.useTag = uint32_t(tag) << kUseTagShift;
    };
    switch (e.family) {
      case PUSHNIL:
        plain = e.form == OperandForm::Short;  // one nil
        break;
      case PUSHNUMBER:
        break;
      case PUSHCONSTANT:  // a function, which names itself, through step()
        s.refuses = kNotPushable;
        leaves = kFunction;
        break;
      case PUSHUPVALUE:
        s.refuses = kNoUpvalue;
        usesName(kUpvalueUse);
        break;
      case PUSHLOCAL:
        readsSlot = true;
        usesName(kLocalUse);
        break;
      case GETGLOBAL:
        s.refuses = kNotString;
        usesName(kGlobalUse);
        break;
      case GETTABLE:
        s.pops = 2;
        break;
      case GETDOTTED:
        s.refuses = kNotString;
        s.pops = 1;
        break;
      case PUSHSELF:
        s.refuses = kNotString;
        s.joined = Joined::Self;
        s.pops = 1;
        break;
      case CALLFUNC:  // the callee and the arguments
        plain = op == CALLFUNC1 || op == CALLFUNC0;
        s.joined = op == CALLFUNC0 ? Joined::CallStatement : Joined::Call;
        s.pops = 1;
        s.countAt = 1;
        s.countScale = 1;
        break;
      case SETLIST:
        plain = e.size <= 3;  // the count byte within the bytes a step reads
        s.joined = Joined::List;
        s.countAt = uint8_t(e.size - 1);
        s.countScale = 1;
        break;
      case SETMAP:  // pairs: operand + 1 of them
        s.joined = Joined::List;
        s.pops = 2;
        s.countAt = 1;
        s.countScale = e.size == 2 ? 2 : 0;
        break;
      case CREATEARRAY:
        s.kind = uint8_t(ValueKind::Array);
        break;
      case SETLINE:
        pushes = 0;
        break;
      case ONTJMP:
      case ONFJMP:
        s.joined = Joined::Operand;
        s.pops = 2;  // the operator, at the end of the right operand
        break;
      case SETLOCAL:
      case SETTABLE0:  // the value, the table and the key
        s.joined = Joined::Store;
        s.pops = e.family == SETTABLE0 ? 3 : 1;
        break;
      case SETGLOBAL:
        s.joined = Joined::Store;
        s.pops = 1;
        s.refuses = kNotString;
        break;
      case ENDCODE: case SETTABLE: case JMP: case IFFJMP: case CLOSURE: case RETCODE: case POP:
        plain = false;
        break;
      default:
        // An operator (by the table's rows: a sanitizer's build refuses a
        // pointer test in a constant expression), or a byte stepped over.
        plain = false;
        for (const OperatorEntry& o : operatorTable)
          if (o.opcode == op && !plain) {
            plain = true;
            s.pops = o.kind == OperatorKind::Prefix ? 1 : 2;
          }
    }
    if (!plain) s.joined = Joined::Step;
    if (s.impliedOperand >= kOperandRange) throw "an operand past the range of operands";
    if (s.joined == Joined::None && s.size > 3) throw "a step of fixed effect past the bytes the loop reads";
    if (readsSlot && s.pops > 0) throw "a step that reads a slot and pops";
    s.popsFirst = s.pops >= 1 && s.joined == Joined::None ? -1 : 0;
    s.popsSecond = s.pops >= 2 && s.joined == Joined::None ? -1 : 0;
    s.slotFirst = ~s.popsFirst;
    s.slotSecond = ~s.popsSecond;
    s.slotOperand = readsSlot ? 0 : -1;
    s.leaves = s.joined == Joined::None ? uint8_t(s.refuses | leaves) : uint8_t(kAnyOperand);
    s.baseOffset = -int32_t(sizeof(SlotValue)) * s.pops;
    s.topOffset = int64_t(sizeof(SlotValue)) * (pushes - s.pops);
    steps[size_t(op)] = s;
  }
  // The loop takes a row unless its operand's facts say otherwise; kAnyOperand
  // is always set, so a row without it is one of fixed effect that moves on.
  for (const PlainStep& s : steps)
    if ((s.leaves & kAnyOperand) == 0 && (s.joined != Joined::None || s.size < 1))
      throw "a row of the loop that is no step of fixed effect";
  return steps;
}

// The rows, and before them their sizes again, in bits, by opcode with no
// scaling: the loop's next opcode, which it shifts out of the bytes it read,
// waits on them and nothing else.
struct StepTable {
  std::array<uint8_t, 256> sizeBits;
  std::array<PlainStep, 256> rows;
};
constexpr StepTable makeStepTable() {
  StepTable t{};
  t.rows = makePlainSteps();
  for (size_t op = 0; op < 256; op++) t.sizeBits[op] = uint8_t(8 * t.rows[op].size);
  return t;
}
constexpr StepTable kSteps = makeStepTable();

// The stack's room (and with records that of its names), kept from body
// to body, as a chunk has thousands of small ones. A body's walk ends
// before the walk of a body inside it begins (the second walk prints that
// one), else the room is new.
struct WalkRoom {
  std::vector<SlotValue> values;
  std::vector<uint32_t> uses;
  std::vector<uint8_t> operands;  // kNoOperand but for the body's operands
};
thread_local WalkRoom keptRoom;

// kNames: the body has local records, and the walk keeps the names each
// value's tree uses, as the walk on shapes does. They are a stack of their
// own beside the values: a value's names run from its start up to the next
// value's, the top's up to usesTop_ (and a call statement's, kept until
// its POP, above the top's), so that a value made of the top ones takes
// their names as they lie.
template <bool kNames>
class LinearWalk {
 public:
  LinearWalk(FunctionScope& scope, BodyState& body, const DecompileContext& ctx)
      : scope_(scope),
        body_(body),
        probe_(ctx),
        code_(body.code),
        bytes_(ctx.proto->code),
        length_(ctx.proto->codeLength),
        room_(RecursionGuard::room()),
        space_(std::move(keptRoom)) {
    keptRoom = WalkRoom();
    std::vector<SlotValue>& values = space_.values;
    if (values.size() != kMaxStack + kBelow + 1) {
      // Under the bottom, values too high to pop: a step that pops them
      // refuses by its height alone.
      values.assign(kMaxStack + kBelow + 1, kNoValue);
      std::fill_n(values.begin(), kBelow, SlotValue{0, kMaxExpressionHeight, -1, ValueKind::Other});
    }
    stack_ = values.data() + kBelow;
    if (kNames && space_.uses.empty()) space_.uses.resize(1024);
    const FunctionProto* proto = ctx.proto;
    const size_t constants = proto->consts != nullptr ? size_t(std::max(proto->nconsts, 0)) : 0;
    const size_t upvalues = size_t(std::max(scope.nupvalues, 0));
    // A table of every operand, so that a step looks one up unchecked;
    // only the body's own entries change, and change back at its end.
    if (space_.operands.empty()) space_.operands.assign(kOperandRange, kNoOperand);
    known_ = space_.operands.data();
    knownCount_ = std::min(std::max(constants, upvalues), kOperandRange);
    for (size_t k = 0; k < std::min(constants, kOperandRange); k++) {
      const Value& c = proto->consts[k];
      uint8_t& facts = known_[k];
      if (c.tag == IXO_T_STRING) facts &= uint8_t(~(kNotString | kNotPushable));
      if (c.tag == IXO_T_NUMBER) facts &= uint8_t(~kNotPushable);
      if (c.tag == IXO_T_FUNCTION && c.proto != nullptr) facts = uint8_t((facts & ~kNotPushable) | kFunction);
    }
    for (size_t k = 0; k < std::min(upvalues, kOperandRange); k++) known_[k] &= uint8_t(~kNoUpvalue);
  }

  ~LinearWalk() {
    std::fill_n(known_, knownCount_, kNoOperand);
    keptRoom = std::move(space_);
  }
  LinearWalk(const LinearWalk&) = delete;
  LinearWalk& operator=(const LinearWalk&) = delete;

  // Throws ShapeWalkGaveUp where it cannot answer.
  void run() {
    pushFrame(Part::Body, kBodyStart, length_, probe_.inPart, false, probe_.breakTarget);
    int32_t pc = kBodyStart;
    for (;;) {
      Frame& f = frames_.back();
      if (pc >= f.limit) {
        if (frames_.size() == 1) break;
        pc = finishFrame(pc);
        continue;
      }
      // The shape walk gives up at a declaration point; this walk goes by
      // rising addresses and declares only at POPs, at values it has gone
      // past, so it never meets one.
      const int32_t loopJump = f.heads.loopJump(pc, f.loopStop);
      if (loopJump != kNoAddress) {
        if (pendingCall_) throw ShapeWalkGaveUp();
        const int32_t after = loopJump + instructionAt(probe_, loopJump).size;
        pushFrame(Part::Repeat, pc, loopJump, true, true, after).resume = after;
        continue;
      }
      if (const int32_t head = f.heads.nextHead(); head > pc && !runPlain(pc, std::min(f.limit, head))) continue;
      DecodedInstruction d;
      decodeCode(bytes_, length_, pc, &d);
      pc = step(pc, d);
      if (pc == kNoAddress) {
        if (frames_.size() != 1) throw ShapeWalkGaveUp();
        break;
      }
    }
    for (size_t i = 0; i < size_; i++) body_.localDecls.insert(stack_[i].pos);
  }

 private:
  Frame& pushFrame(Part part, int32_t start, int32_t end, bool inPart, bool hasEnd, int32_t breakTarget) {
    // Each frame is a decompileBlock of the shape walk, under its guard.
    if (int(frames_.size()) + 1 > room_ || !code_.startsInstruction(start)) throw ShapeWalkGaveUp();
    const int32_t limit = std::min(end, length_);
    if (frames_.empty()) {
      const int32_t endcode = code_.endcodeFrom(start);
      frames_.push_back(Frame{part, inPart, hasEnd, limit, endcode, std::min(limit, endcode), breakTarget,
                              CodeIndex::LoopHeads(code_, start)});
    } else {
      // A range starts at or after the last address the frame below went
      // through: that frame's loop heads, which are not behind the range,
      // and its ENDCODE when not before it answer for the range.
      const Frame& below = frames_.back();
      const int32_t endcode = below.endcode >= start ? below.endcode : code_.endcodeFrom(start);
      const CodeIndex::LoopHeads heads = below.heads;
      frames_.push_back(Frame{part, inPart, hasEnd, limit, endcode, std::min(limit, endcode), breakTarget, heads});
    }
    return frames_.back();
  }

  // The operand of the instruction at `at`, by its row.
  static uint32_t operandOf(const PlainStep& s, const uint8_t* at) {
    return s.impliedOperand + (uint32_t(at[1] | at[2] << 8) & s.operandMask);
  }
  uint8_t operandFacts(uint32_t k) const { return known_[k]; }
  // The greatest height and highest slot read of the `count` values below
  // `top`.
  [[gnu::always_inline]] static SlotValue joined(const SlotValue* top, size_t count) {
    SlotValue v{0, 0, -1, ValueKind::Other};
    for (const SlotValue* p = top - count; p < top; p++) {
      v.height = std::max(v.height, p->height);
      v.highestSlotRead = std::max(v.highestSlotRead, p->highestSlotRead);
    }
    return v;
  }

  static SlotValue* shifted(SlotValue* p, int64_t bytes) {
    return reinterpret_cast<SlotValue*>(reinterpret_cast<char*>(p) + bytes);
  }

  // The plain steps from pc on, up to stop or the first other one; true
  // when the walk is to take that one with step() (pc is then its address).
  // Each step reads the three bytes after its opcode, so the last three
  // bytes of the code go through step(). The right operands of and/or
  // within the range are frames of their own only where step() is to take
  // an instruction inside them.
  bool runPlain(int32_t& pcOut, const int32_t rangeEnd) {
    // The loop keeps what it reads and changes in locals, written back at
    // its end: its stores into the stack would otherwise have the compiler
    // load and store members and pcOut again at every step.
    const uint8_t* const bytes = bytes_;
    const uint8_t* const known = known_;
    SlotValue* const bottom = stack_;  // under it, values too high to pop
    SlotValue* const ceiling = stack_ + kMaxStack;
    SlotValue* top = stack_ + size_;
    SlotValue* low = stack_ + low_;
    const ptrdiff_t outerStop = std::min(rangeEnd, length_ - 3);
    struct Operand {
      int32_t start, end;
    };
    constexpr int kOperands = 32;
    Operand operands[kOperands];
    int open = 0;  // operands under way, innermost last
    const int32_t frameLimit = frames_.back().limit;
    ptrdiff_t pc = pcOut;
    ptrdiff_t stop = outerStop;
    bool toStep = false;
    // With records: the stack of names and its top.
    [[maybe_unused]] ptrdiff_t usesTop = usesTop_;
    [[maybe_unused]] uint32_t* uses = nullptr;
    // Each step takes a byte of code at least and pushes a value and a name
    // at most: up to limit, the stack and the names have room for all,
    // unchecked.
    ptrdiff_t limit = 0;
    for (;;) {
      if (pc >= limit && pc < stop) {
        limit = std::min(stop, pc + (ceiling - top));
        if constexpr (kNames) {
          if (usesTop == ptrdiff_t(space_.uses.size())) growUses();
          uses = space_.uses.data();
          limit = std::min(limit, pc + (ptrdiff_t(space_.uses.size()) - usesTop));
        }
        if (pc >= limit) {
          toStep = true;  // at a full stack
          break;
        }
      }
      // The steps of fixed effect, by masks: the values popped, or those
      // under the stack, count as none. The loop leaves the others at the
      // check of their operand.
      uint32_t op = pc < limit ? bytes[pc] : 0;
      while (pc < limit) {
        const uint8_t* at = bytes + pc;
        // The opcode and the three bytes after it.
        const uint32_t word = at[0] | at[1] << 8 | at[2] << 16 | uint32_t(at[3]) << 24;
        const PlainStep& s = kSteps.rows[op];
        const uint32_t operand = operandOf(s, at);
        const uint8_t facts = known[operand];
        if ((facts & s.leaves) != 0) break;
        const SlotValue& first = top[-1];
        const SlotValue& second = top[-2];
        const int height = std::max(first.height & s.popsFirst, second.height & s.popsSecond) + 1;
        if (height >= kMaxExpressionHeight) break;
        const int slot = std::max(first.highestSlotRead | s.slotFirst, second.highestSlotRead | s.slotSecond) &
                         (int(operand) | s.slotOperand);
        SlotValue* const base = shifted(top, s.baseOffset);
        if constexpr (kNames) {
          // A leaf's names start at the top; a value made of others keeps
          // those of the lowest, which run on through the rest (the start
          // then goes above the stack, where nothing reads it).
          top->start = int32_t(usesTop);
          uses[usesTop] = operand | s.useTag;
          usesTop += s.names;
        }
        // The next opcode, out of the bytes read here (a step of fixed effect
        // takes three at most): the step after need not wait for a load at
        // its own address first.
        op = (word >> kSteps.sizeBits[op]) & 0xFF;
        pc += s.size;
        low = std::min(low, base);
        base->pos = int32_t(pc);
        base->height = height;
        base->highestSlotRead = int16_t(slot);
        base->kind = ValueKind(s.kind);
        top = shifted(top, s.topOffset);
      }
      if (pc >= stop) {
        if (open == 0) {
          toStep = pc < rangeEnd;  // in the last three bytes
          break;
        }
        if (pc != stop || pendingCall_) break;
        // The end of the innermost right operand: its operator.
        if (top - bottom < 2) break;
        const SlotValue& left = top[-2];
        const SlotValue& right = top[-1];
        const int height = std::max(left.height, right.height) + 1;
        if (height >= kMaxExpressionHeight) break;
        top[-2] = SlotValue{int32_t(pc), height, std::max(left.highestSlotRead, right.highestSlotRead),
                            ValueKind::Other, left.start};
        top--;
        low = std::min(low, top - 1);
        open--;
        stop = open > 0 ? operands[open - 1].end : outerStop;
        limit = 0;  // anew
        continue;
      }
      if (pc >= limit) continue;  // anew
      // One the loop left.
      const uint8_t* at = bytes + pc;
      const PlainStep& s = kSteps.rows[*at];
      const int32_t next = int32_t(pc + s.size);
      if (s.joined == Joined::Call || s.joined == Joined::List || s.joined == Joined::Self) {
        toStep = !joinPlain(s, at, next, top, low, int32_t(usesTop));
      } else if (s.joined == Joined::Operand) {
        const int32_t distance = at[1] | (at[2] & (s.operandMask >> 8)) << 8;
        const int32_t end = std::max(next, std::min(next + distance, open > 0 ? int32_t(stop) : frameLimit));
        // One whose operand holds a loop head or passes the range (or
        // nests deeply, as the guard of decompileBlock counts frames) is a
        // frame of its own at once.
        toStep = end > outerStop || open == kOperands || int(frames_.size()) + open + 1 > room_;
        if (!toStep) {
          operands[open++] = Operand{next, end};
          stop = end;
          limit = std::min(limit, stop);
        }
      } else if (s.joined == Joined::Store || s.joined == Joined::CallStatement) {
        toStep = open > 0 || !statement(s, at, next, top, low, usesTop, frameLimit);
      } else {
        toStep = true;  // step() gives up on it, or takes it anyway
      }
      if (toStep) break;
      pc = next;
    }
    pcOut = int32_t(pc);
    size_ = size_t(top - bottom);
    low_ = size_t(low - bottom);
    if constexpr (kNames) usesTop_ = int32_t(usesTop);
    if (open > 0) {
      const bool inPart = frames_.back().inPart;
      const int32_t breakTarget = frames_.back().breakTarget;
      for (int i = 0; i < open; i++) {
        Frame& operand = pushFrame(Part::Operand, operands[i].start, operands[i].end, inPart, true, breakTarget);
        operand.resume = operands[i].end;
        operand.count = 2;
      }
      // Where the innermost ends (or an instruction ran past it), the top
      // frame's end takes it as the shape walk would.
      toStep = toStep && pc < stop;
    }
    return toStep;
  }

  // A plain step of Joined kind at an instruction `at` that ends at next,
  // on the stack up to top; false, with nothing changed, where step() is
  // to take it.
  bool joinPlain(const PlainStep& s, const uint8_t* at, int32_t next, SlotValue*& top, SlotValue*& low,
                 int32_t usesTop) const {
    const size_t count = s.pops + size_t(s.countScale) * at[s.countAt];
    const size_t size = size_t(top - stack_);
    if (size < count) return false;
    const SlotValue values = joined(top, count);
    const int height = values.height, slot = values.highestSlotRead;
    SlotValue* below = top - count;
    switch (s.joined) {
      case Joined::Call:
        if (height + 1 >= kMaxExpressionHeight) return false;
        *below = SlotValue{next, height + 1, slot, ValueKind::Call, below->start};
        top = below + 1;
        break;
      case Joined::Self: {
        if ((operandFacts(operandOf(s, at)) & s.refuses) != 0) return false;
        if (height + 1 >= kMaxExpressionHeight || size - count + 2 > kMaxStack) return false;
        top[-1] = SlotValue{next, height + 1, slot, ValueKind::Other, top[-1].start};
        top[0] = SlotValue{next, 1, -1, ValueKind::Other, usesTop};  // the object, which uses none
        top++;
        break;
      }
      case Joined::List: {
        if (below == stack_) return false;
        SlotValue& array = below[-1];
        const int arrayHeight = std::max(array.height, height + 1);
        if (array.kind != ValueKind::Array || arrayHeight >= kMaxExpressionHeight) return false;
        array = SlotValue{next, arrayHeight, std::max<int>(array.highestSlotRead, slot), ValueKind::Array, array.start};
        top = below;
        below--;  // the constructor changes
        break;
      }
      default:
        return false;
    }
    low = std::min(low, below);
    return true;
  }

  // A store that is a statement of its own (as assign() takes it), or a
  // call for no results (as call()), at an instruction `at` that ends at
  // next, in a frame that ends at limit; false, with nothing changed, where
  // step() is to take it.
  bool statement(const PlainStep& s, const uint8_t* at, int32_t next, SlotValue*& top, SlotValue*& low,
                 ptrdiff_t& usesTop, int32_t limit) {
    const size_t size = size_t(top - stack_);
    // A call statement's names wait for its POP on top of the others,
    // with nothing pushed or popped before it.
    if (kNames && pendingCall_) return false;
    if (s.joined == Joined::Store) {
      if (next < limit && storeAt(next)) return false;  // one of several stores
      if ((operandFacts(operandOf(s, at)) & s.refuses) != 0 || size < s.pops) return false;
      top -= s.pops;
      low = std::min(low, top);
      if constexpr (kNames) usesTop = top->start;
      return true;
    }
    const size_t count = s.pops + size_t(s.countScale) * at[s.countAt];
    if (size < count) return false;
    const SlotValue values = joined(top, count);
    const int height = values.height, slot = values.highestSlotRead;
    if (height + 1 >= kMaxExpressionHeight) return false;
    top -= count;
    low = std::min(low, top);
    const int32_t p = skipLineInfo(probe_, next, limit);
    if (!isDroppedValueCall(probe_, next, limit) && p < limit && familyAt(p, POP)) {
      pendingCall_ = true;
      pendingSlotRead_ = slot;
      if constexpr (kNames) pendingStart_ = top->start;
    } else if constexpr (kNames) {
      usesTop = top->start;
    }
    return true;
  }

  // Pushes v with the names from `start` up to the top of names.
  void push(SlotValue v, int32_t start) {
    if (size_ >= kMaxStack || v.height >= kMaxExpressionHeight) throw ShapeWalkGaveUp();
    v.start = start;
    stack_[size_++] = v;
  }
  void pushLeaf(int32_t pos, ValueKind kind = ValueKind::Other, int slot = -1) {
    push(SlotValue{pos, 1, slot, kind}, usesTop_);
  }
  // A leaf that uses the name of `operand`, by its tag.
  void pushNaming(int32_t pos, UseTag tag, int32_t operand, ValueKind kind = ValueKind::Other, int slot = -1) {
    if constexpr (kNames) {
      const int32_t start = usesTop_;
      if (usesTop_ == int32_t(space_.uses.size())) growUses();
      space_.uses[size_t(usesTop_++)] = uint32_t(tag) << kUseTagShift | uint32_t(operand);
      push(SlotValue{pos, 1, slot, kind}, start);
    } else {
      pushLeaf(pos, kind, slot);
    }
  }
  [[gnu::noinline]] void growUses() { space_.uses.resize(2 * space_.uses.size()); }
  // Pops the top value, and its names.
  SlotValue pop() {
    if (size_ == 0) throw ShapeWalkGaveUp();
    size_--;
    low_ = std::min(low_, size_);
    if constexpr (kNames) usesTop_ = stack_[size_].start;
    return stack_[size_];
  }
  // Pops `count` values into one: the greatest height and slot of them,
  // and their names, which stay where they lie from `start` on.
  SlotValue join(int count, int32_t& start) {
    const size_t n = size_t(std::max(count, 0));
    if (size_ < n) throw ShapeWalkGaveUp();
    const SlotValue values = joined(stack_ + size_, n);
    size_ -= n;
    low_ = std::min(low_, size_);
    start = n > 0 && kNames ? stack_[size_].start : usesTop_;
    return values;
  }
  void pushInner(int32_t pos, int count, ValueKind kind = ValueKind::Other) {
    int32_t start;
    SlotValue v = join(count, start);
    v.pos = pos;
    v.height++;
    v.kind = kind;
    push(v, start);
  }
  void requireString(int32_t k) const {
    const Value* c = constantAt(probe_, k);
    if (c == nullptr || c->tag != IXO_T_STRING) throw ShapeWalkGaveUp();
  }

  // The table row of the instruction at p, or none where the decoder reads
  // a NOP or a header byte (one byte, none of the instructions asked about
  // below).
  const OpcodeEntry* entryAt(int32_t p) const { return instructionEntry(bytes_, length_, p); }
  bool familyAt(int32_t p, int family) const {
    const OpcodeEntry* e = entryAt(p);
    return e != nullptr && e->family == family;
  }
  bool storeAt(int32_t p) const {
    const OpcodeEntry* e = entryAt(p);
    return e != nullptr && isStore(e->opcode);
  }

  int32_t step(int32_t pc, const DecodedInstruction& d) {
    const int32_t next = pc + d.size;
    // A call statement's names wait for its POP on top of the others,
    // with nothing pushed or popped before it.
    if (kNames && pendingCall_ && d.family != SETLINE && d.family != POP) throw ShapeWalkGaveUp();
    switch (d.family) {
      case ENDCODE:
        return kNoAddress;
      case PUSHNIL:
        for (int i = 0; i <= d.operand; i++) pushLeaf(next);
        return next;
      case PUSHNUMBER:
        pushLeaf(next);
        return next;
      case PUSHCONSTANT: {
        const Value* c = constantAt(probe_, d.operand);
        if (c == nullptr) throw ShapeWalkGaveUp();
        if (c->tag == IXO_T_NUMBER || c->tag == IXO_T_STRING)
          pushLeaf(next);
        else if (c->tag == IXO_T_FUNCTION && c->proto != nullptr)
          pushNaming(next, kFunctionUse, d.operand, ValueKind::Function);
        else
          throw ShapeWalkGaveUp();
        return next;
      }
      case PUSHUPVALUE:
        if (!scope_.upvalueName(d.operand)) throw ShapeWalkGaveUp();
        pushNaming(next, kUpvalueUse, d.operand);
        return next;
      case PUSHLOCAL:
        pushNaming(next, kLocalUse, d.operand, ValueKind::Other, d.operand);
        return next;
      case GETGLOBAL:
        requireString(d.operand);
        pushNaming(next, kGlobalUse, d.operand);
        return next;
      case GETTABLE:
        pushInner(next, 2);
        return next;
      case GETDOTTED:
        requireString(d.operand);
        pushInner(next, 1);
        return next;
      case PUSHSELF:
        requireString(d.operand);
        pushInner(next, 1);
        pushLeaf(next);
        return next;
      case CREATEARRAY:
        pushLeaf(next, ValueKind::Array);
        return next;
      case SETLOCAL:
      case SETGLOBAL:
      case SETTABLE0:
      case SETTABLE:
        return assign(pc, frames_.back().limit);
      case SETLIST:
        append(countOperand(d), next);
        return next;
      case SETMAP:
        append(2 * (d.operand + 1), next);
        return next;
      case ONTJMP:
      case ONFJMP: {
        const Frame& f = frames_.back();
        const int32_t end = std::max(next, std::min(next + d.operand, f.limit));
        Frame& operand = pushFrame(Part::Operand, next, end, f.inPart, true, f.breakTarget);
        operand.resume = end;
        operand.count = operatorOf(d.family)->kind == OperatorKind::Prefix ? 1 : 2;
        return next;
      }
      case JMP:
        return jump(pc, d);
      case IFFJMP:
        return ifStatement(pc, d);
      case CLOSURE: {
        if (size_ == 0 || stack_[size_ - 1].kind != ValueKind::Function) throw ShapeWalkGaveUp();
        closure(next, d.operand);
        return next;
      }
      case CALLFUNC:
        call(firstOperand(d), countOperand(d), next);
        return next;
      case RETCODE: {
        const int count = int(size_) + scope_.paramSlots - d.operand;
        for (int i = 0; i < count; i++) pop();
        return next;
      }
      case SETLINE:
        return next;
      case POP:
        popLocals(pc, d.operand + 1, next);
        return next;
      default:
        break;
    }
    if (const OperatorEntry* op = operatorOf(d.opcode)) {
      pushInner(next, op->kind == OperatorKind::Prefix ? 1 : 2);
      return next;
    }
    // Stepped over a byte at a time by the shape walk.
    throw ShapeWalkGaveUp();
  }

  // As assignShapes: the stores of one statement, and the POP of its tables.
  int32_t assign(int32_t pc, int32_t limit) {
    int settables = 0, indexes = 0;
    while (pc < limit) {
      const OpcodeEntry* e = entryAt(pc);
      if (e == nullptr || !isStore(e->opcode)) break;
      if (e->family == SETGLOBAL) {
        requireString(instructionAt(probe_, pc).operand);
      } else if (e->family != SETLOCAL) {
        indexes++;
        if (e->family == SETTABLE) settables++;
      }
      pc += e->size;
      pop();
    }
    if (settables > 0 && pc < limit && familyAt(pc, POP)) pc += entryAt(pc)->size;
    for (int i = 0; i < 2 * indexes; i++) pop();
    return pc;
  }

  // As CLOSURE in executeShape: the upvalues' values replace whatever the
  // function on top held; the function's own name goes first.
  void closure(int32_t pos, int upvalues) {
    if constexpr (kNames) {
      const int32_t functionStart = stack_[size_ - 1].start;
      const bool named = functionStart < usesTop_;
      const uint32_t own = named ? space_.uses[size_t(functionStart)] : 0;
      pop();
      int32_t start;
      SlotValue v = join(upvalues, start);
      if (named) {  // into the room the function's names had
        std::copy_backward(space_.uses.begin() + start, space_.uses.begin() + usesTop_,
                           space_.uses.begin() + usesTop_ + 1);
        space_.uses[size_t(start)] = own;
        usesTop_++;
      }
      v.pos = pos;
      v.height++;
      v.kind = ValueKind::Function;
      push(v, start);
    } else {
      pop();
      pushInner(pos, upvalues, ValueKind::Function);
    }
  }

  // As appendShapes: entries into the constructor below them.
  void append(int count, int32_t pos) {
    int32_t start;
    const SlotValue entries = join(count, start);
    if (size_ == 0 || stack_[size_ - 1].kind != ValueKind::Array) throw ShapeWalkGaveUp();
    // The constructor changes: the values below it are all that stays.
    low_ = std::min(low_, size_ - 1);
    SlotValue& array = stack_[size_ - 1];
    array.pos = pos;
    array.height = std::max(array.height, entries.height + 1);
    array.highestSlotRead = std::max(array.highestSlotRead, entries.highestSlotRead);
    if (array.height >= kMaxExpressionHeight) throw ShapeWalkGaveUp();
  }

  // As callShape.
  void call(int results, int nargs, int32_t pos) {
    pushInner(pos, nargs + 1, ValueKind::Call);
    if (results == 0) {
      const int32_t limit = frames_.back().limit;
      const int32_t p = skipLineInfo(probe_, pos, limit);
      if (!isDroppedValueCall(probe_, pos, limit) && p < limit && familyAt(p, POP)) {
        // Its names stay on top until the POP.
        if constexpr (kNames) pendingStart_ = stack_[size_ - 1].start;
        size_--;
        low_ = std::min(low_, size_);
        pendingCall_ = true;
        pendingSlotRead_ = stack_[size_].highestSlotRead;
      } else {
        pop();
      }
      return;
    }
    if (results != 1 && results != MULT_RESULTS)
      for (int i = 1; i < results; i++) pushLeaf(pos);
  }

  // As popShapes.
  void popLocals(int32_t pc, int count, int32_t after) {
    const Frame& f = frames_.back();
    const int32_t next = skipLineInfo(probe_, after, f.limit);
    if (next < f.limit && storeAt(next)) {
      if (kNames && pendingCall_) throw ShapeWalkGaveUp();  // its names lie above
      for (int i = 0; i < count; i++) pop();  // surplus values of an assignment
      return;
    }
    const size_t popped = std::min(size_t(count), size_);
    const size_t base = size_ - popped;
    for (size_t i = base; i < size_; i++) body_.localDecls.insert(stack_[i].pos);
    if (popped > 0 && !(f.inPart && onlyExpressions(probe_, after, f.limit))) {
      const int32_t first = stack_[base].pos;
      body_.doStarts.insert(body_.doStarts.end(), first);
      int highest = -1;
      for (size_t i = base; i < size_; i++) {
        body_.poppedBy.insert_or_assign(body_.poppedBy.end(), stack_[i].pos, pc);
        highest = std::max<int>(highest, stack_[i].highestSlotRead);
      }
      bool lastIsCall = stack_[size_ - 1].kind == ValueKind::Call;
      if (pendingCall_) {
        lastIsCall = false;
        highest = std::max(highest, pendingSlotRead_);
      }
      // Their names, and those of the call statement before the POP, lie
      // from the first one's start to the top.
      std::vector<NameUse> uses;
      if constexpr (kNames) {
        uses.reserve(size_t(usesTop_ - stack_[base].start));
        for (int32_t i = stack_[base].start; i < usesTop_; i++) uses.push_back(nameUse(space_.uses[size_t(i)]));
      }
      body_.blockPops.insert_or_assign(body_.blockPops.end(), pc,
                                       BlockPop{int(popped), first, lastIsCall, highest, std::move(uses)});
    }
    if constexpr (kNames) usesTop_ = popped > 0 ? stack_[base].start : pendingCall_ ? pendingStart_ : usesTop_;
    size_ = base;
    low_ = std::min(low_, size_);
    pendingCall_ = false;
  }

  // The name a value uses, as pushNamingShape keeps it.
  NameUse nameUse(uint32_t use) {
    const int32_t operand = int32_t(use & ((1u << kUseTagShift) - 1));
    const Value* constants = probe_.proto->consts;
    switch (UseTag(use >> kUseTagShift)) {
      case kLocalUse:
        return NameUse{VarKind::Local, operand, {}, nullptr};
      case kGlobalUse:  // the text up to its first NUL, as a name reads
        return NameUse{VarKind::Global, -1, std::string_view(constants[operand].string->text()), nullptr};
      case kUpvalueUse:
        return NameUse{VarKind::Upvalue, -1, *scope_.upvalueName(operand), nullptr};
      case kFunctionUse:
        break;
    }
    return NameUse{VarKind::Plain, -1, {}, constants[operand].proto};
  }

  // As decompileJump: a break, or a while loop whose body is walked first.
  int32_t jump(int32_t pc, const DecodedInstruction& d) {
    const Frame& f = frames_.back();
    const int32_t after = pc + d.size;
    int32_t target = after + d.operand;
    if (target == f.breakTarget) return after;
    target = std::min(target, f.limit);
    if (target < after || !code_.startsInstruction(target)) throw ShapeWalkGaveUp();
    const int32_t whileEnd = code_.whileEndFrom(target);
    const int32_t endcode = f.hasEnd ? f.limit : std::min(f.limit, code_.endcodeFrom(target));
    // No loop: the shape walk writes an error, which it gives up on.
    if (whileEnd >= endcode) throw ShapeWalkGaveUp();
    const int32_t exit = whileEnd + instructionAt(probe_, whileEnd).size;
    const bool inPart = f.inPart;
    const int32_t breakTarget = f.breakTarget;
    Frame& loop = pushFrame(Part::WhileBody, after, target, true, true, exit);
    loop.resume = exit;
    loop.count = size_;
    loop.outerLow = low_;
    loop.conditionEnd = whileEnd;
    loop.ifInPart = inPart;  // the condition's context is the loop's
    loop.ifBreakTarget = breakTarget;
    low_ = size_;
    return after;
  }

  // As decompileIf: the condition, then the then part.
  int32_t ifStatement(int32_t pc, const DecodedInstruction& d) {
    const Frame& f = frames_.back();
    const int32_t thenStart = pc + d.size;
    const int32_t elseStart = std::max(thenStart, std::min(thenStart + d.operand, f.limit));
    pop();
    const TrailingJump thenJump = findTrailingJump(probe_, thenStart, elseStart);
    const int32_t ifLimit = f.limit;
    const bool inPart = f.inPart;
    const int32_t breakTarget = f.breakTarget;
    Frame& then = pushFrame(Part::Then, thenStart, thenJump.found ? thenJump.address : elseStart, true, true,
                            breakTarget);
    then.resume = elseStart;
    then.jumps = thenJump.found;
    then.ifEnd = thenJump.found ? std::max(elseStart, std::min(thenJump.target, ifLimit)) : elseStart;
    then.ifLimit = ifLimit;
    then.ifInPart = inPart;
    then.ifBreakTarget = breakTarget;
    return thenStart;
  }

  // After a part of an if that ends with a JMP: an elseif or the else part,
  // as decompileIf tells them apart.
  int32_t nextPart(const Frame& part) {
    const int32_t at = part.resume;
    const int32_t end = part.ifEnd;
    int32_t p = at;
    for (const OpcodeEntry* e; p < end && (e = entryAt(p)) != nullptr && isCondition(e->opcode);) p += e->size;
    if (p < end && familyAt(p, IFFJMP)) {
      const DecodedInstruction test = instructionAt(probe_, p);
      const int32_t partStart = p + test.size;
      const int32_t partEnd = std::max(partStart, std::min(partStart + test.operand, part.ifLimit));
      const TrailingJump jump = findTrailingJump(probe_, partStart, partEnd);
      const bool isElseif = jump.found ? std::min(jump.target, part.ifLimit) == end : partEnd == end;
      if (isElseif) {
        Frame& condition =
            pushFrame(Part::ElseifCondition, at, p, part.ifInPart, true, part.ifBreakTarget);
        copyIf(part, condition);
        condition.resume = partStart;
        condition.partStart = partStart;
        condition.partEnd = jump.found ? jump.address : partEnd;
        condition.jumps = jump.found;
        condition.conditionEnd = partEnd;
        return at;
      }
    }
    Frame& rest = pushFrame(Part::Else, at, end, true, true, part.ifBreakTarget);
    rest.resume = end;
    return at;
  }

  static void copyIf(const Frame& from, Frame& to) {
    to.ifEnd = from.ifEnd;
    to.ifLimit = from.ifLimit;
    to.ifInPart = from.ifInPart;
    to.ifBreakTarget = from.ifBreakTarget;
  }

  // The end of the range of the top frame: what the shape walk does after
  // the decompileBlock of that range returns. Returns where the walk goes on.
  int32_t finishFrame(int32_t pc) {
    // An instruction that runs past the end, or a call statement whose POP
    // lies beyond it, is a shape of its own.
    if (pc != frames_.back().limit || pendingCall_) throw ShapeWalkGaveUp();
    const Frame f = frames_.back();
    frames_.pop_back();
    switch (f.part) {
      case Part::Body:
        break;
      case Part::Operand:
        pushInner(f.resume, int(f.count));
        return f.resume;
      case Part::Repeat:
        pop();
        return f.resume;
      case Part::WhileBody: {
        // The shape walk took the condition first: the body must have seen
        // the stack the condition leaves it, as it sees it here.
        if (size_ != f.count || low_ < f.count) throw ShapeWalkGaveUp();
        low_ = std::min(low_, f.outerLow);
        Frame& condition = pushFrame(Part::WhileCondition, f.limit, f.conditionEnd, f.ifInPart, true,
                                     f.ifBreakTarget);
        condition.resume = f.resume;
        condition.count = f.count;
        return f.limit;
      }
      case Part::WhileCondition:
        if (size_ != f.count + 1) throw ShapeWalkGaveUp();
        pop();
        return f.resume;
      case Part::Then:
        if (!f.jumps) return f.resume;
        return nextPart(f);
      case Part::ElseifCondition: {
        pop();
        Frame& then = pushFrame(Part::Then, f.partStart, f.partEnd, true, true, f.ifBreakTarget);
        copyIf(f, then);
        then.resume = f.conditionEnd;
        then.jumps = f.jumps;
        return f.partStart;
      }
      case Part::Else:
        return f.resume;
    }
    throw ShapeWalkGaveUp();
  }

  FunctionScope& scope_;
  BodyState& body_;
  // A context for the helpers the shape walk shares: the code, the body and
  // (for endsPart) whether the frame is a part.
  DecompileContext probe_;
  const CodeIndex& code_;
  const uint8_t* bytes_;
  int32_t length_;
  int room_;  // frames the guard of decompileBlock allows
  std::vector<Frame> frames_;
  // The stack, with kBelow values under its bottom that the plain steps
  // read and do not pop.
  static constexpr size_t kBelow = 2;
  WalkRoom space_;
  SlotValue* stack_;
  size_t size_ = 0;
  int32_t usesTop_ = 0;  // with records: the top of the stack of names
  // What the walk knows of each operand (OperandFact bits), and how many
  // entries are the body's.
  uint8_t* known_;
  size_t knownCount_;
  // The fewest values the stack held since the innermost while body began.
  size_t low_ = 0;
  // A call statement right before a POP (callShapeBeforePop), by the
  // highest slot it reads.
  bool pendingCall_ = false;
  int pendingSlotRead_ = -1;
  int32_t pendingStart_ = 0;  // with records: where its names start
};

}  // namespace

bool firstWalkLinear(FunctionScope& scope, BodyState& body, const DecompileContext& ctx) {
  try {
    if (scope.hasRecords()) {
      LinearWalk<true> walk(scope, body, ctx);
      walk.run();
    } else {
      LinearWalk<false> walk(scope, body, ctx);
      walk.run();
    }
    return true;
  } catch (const ShapeWalkGaveUp&) {
    body.forgetFirstWalk();
    return false;
  }
}
