// The decompile engine: walks a function body's code, mirrors the virtual
// machine's stack with expressions and writes statements.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "decompiler/code_index.h"
#include "decompiler/expression.h"
#include "decompiler/expression_stack.h"
#include "decompiler/writer.h"

struct FunctionProto;
struct DecodedInstruction;
struct OperatorEntry;
struct Value;
class FunctionScope;

constexpr int32_t kNoAddress = -1;
// Where a body's instructions start, after its two header bytes.
constexpr int32_t kBodyStart = 2;

// A frame holds at most 255 values; a stack far deeper only comes from a
// malformed chunk, whose further pushes are refused.
constexpr size_t kMaxStack = 4096;

// A POP that closes a block of locals not bounded by an if, while or repeat
// part: its locals were declared by a do block.
struct BlockPop {
  int count;           // locals popped
  int32_t firstLocal;  // declaration point of the first of them
  // What the second pass asks about their values as the first pass saw them
  // (with a call statement just before the POP): whether the last local's
  // value is a call with no such statement, and the highest local slot read.
  bool lastValueIsCall;
  int highestSlotRead;
  // The names they use, kept only where local records may need them.
  std::vector<NameUse> nameUses;
};

// Where locals are declared: how many locals each position of a value
// declares, with a mark per kMarkSpan code bytes so that the walk looks into
// the table only where one may be. The table is open addressing over
// (position, count) pairs: a body declares thousands of locals, and it is
// copied once per try of the local records.
class DeclarationPoints {
 public:
  explicit DeclarationPoints(int32_t codeLength)
      : marks_(std::make_shared<std::vector<uint64_t>>(size_t(std::max(codeLength, 0)) / kMarkSpan / 64 + 1)),
        markCount_(uint32_t(std::max(codeLength, 0)) + 1) {}
  void insert(int32_t pos) {
    if (uint32_t(pos) < markCount_) {
      const uint32_t mark = uint32_t(pos) / kMarkSpan;
      (*marks_)[mark >> 6] |= uint64_t(1) << (mark & 63);
    }
    if (2 * (used_ + 1) > slots_.size()) grow();
    Slot& slot = find(pos);
    if (slot.count == 0 && slot.pos != pos) {
      slot.pos = pos;
      used_++;
    }
    slot.count++;
  }
  size_t count(int32_t pos) const {
    if (uint32_t(pos) < markCount_) {
      const uint32_t mark = uint32_t(pos) / kMarkSpan;
      if (((*marks_)[mark >> 6] >> (mark & 63) & 1) == 0) return 0;
    }
    if (slots_.empty()) return 0;
    const Slot& slot = const_cast<DeclarationPoints*>(this)->find(pos);
    return slot.pos == pos ? slot.count : 0;
  }
  // Forgets every declaration at `pos`.
  void erase(int32_t pos) {
    if (slots_.empty()) return;
    Slot& slot = find(pos);
    if (slot.pos == pos) slot.count = 0;
  }

 private:
  // A slot never used holds kFree; one whose count fell to 0 keeps its
  // position, so that probing goes on past it.
  static constexpr int32_t kFree = INT32_MIN;
  struct Slot {
    int32_t pos = kFree;
    uint32_t count = 0;
  };
  // The slot of `pos`, or the free one where it would go.
  Slot& find(int32_t pos) {
    const size_t mask = slots_.size() - 1;
    size_t i = (uint32_t(pos) * 0x9E3779B1u) & mask;
    while (slots_[i].pos != pos && slots_[i].pos != kFree) i = (i + 1) & mask;
    return slots_[i];
  }
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(std::max<size_t>(16, old.size() * 2), Slot{});
    used_ = 0;
    for (const Slot& s : old)
      if (s.pos != kFree) {
        find(s.pos) = s;
        used_++;
      }
  }

  std::vector<Slot> slots_;
  size_t used_ = 0;  // slots holding a position
  // A bit set for every position ever inserted, here or in a copy: the
  // copies of one body's points share it, as a filter needs no more.
  // A mark covers a few instructions: a fraction of the table's size, and
  // only the instructions near a declaration look into it.
  static constexpr uint32_t kMarkSpan = 8;
  std::shared_ptr<std::vector<uint64_t>> marks_;
  uint32_t markCount_;  // positions 0 to the end of the code
};

// A value of a body's first walk: no tree, only what the second walk asks of
// it. Its height bounds the tree's from above (one level per
// operand), so that a walk whose values stay below the limit refuses none.
struct ValueShape {
  enum class Kind : uint8_t { Other, Call, Function, Array };
  int32_t pos;
  int height;
  int highestSlotRead;  // the highest local slot its tree reads, or -1
  Kind kind;
  // With records: the names its tree uses, a list in BodyState::uses (-1: none).
  int32_t firstUse = -1, lastUse = -1;
};

// One name a value of the shape walk uses (see NameUse), linked to the next
// of the same value.
struct UseLink {
  VarKind kind;
  int slot;
  std::string_view text;  // the chunk's string or the scope's upvalue name
  const FunctionProto* function;
  int32_t next;
};

// Raised by a walk of shapes that meets what only a walk of trees answers
// exactly (an error, a declaration, a value near a limit): the body's first
// walk is then taken again with trees.
struct ShapeWalkGaveUp {};

// What all contexts of one function body share during its two passes.
struct BodyState {
  BodyState(FunctionScope* scope, const CodeIndex& code);
  // Forgets what a first walk that gave up had learnt, for the next one.
  void forgetFirstWalk();
  FunctionScope* scope;
  const CodeIndex& code;
  ExprStack stack;
  DeclarationPoints localDecls;
  bool secondPass = false;
  // Learnt in the first pass.
  std::map<int32_t, BlockPop> blockPops;  // by address of the POP
  std::multiset<int32_t> doStarts;        // where a do block begins
  std::map<int32_t, int32_t> poppedBy;    // value position -> block POP
  ExprPtr callBeforePop;  // a call statement right before a POP
  // The first walk on shapes: its stack, and its call right before a POP.
  std::vector<ValueShape> shapes;
  std::optional<ValueShape> callShapeBeforePop;
  // The lists of names of its values, and the links given back for reuse.
  std::vector<UseLink> uses;
  int32_t freeUses = -1;
  // Second pass: block POPs found to drop a local statement's surplus values.
  std::set<int32_t> surplusPops;
  // Declaration points read either way, with the reading taken, in walk
  // order; readings imposed by an earlier try; how many readings had been
  // taken when the local records first disagreed with the code (-1: never).
  std::vector<std::pair<int32_t, bool>> decisions;
  std::map<int32_t, bool> forcedSurplus;
  int decisionsBeforeMismatch = -1;
  // Values (and calls) the next statement evaluates and drops, in source order.
  std::vector<ExprPtr> surplus;
  // The targets and values of the assignment being collected.
  std::vector<ExprPtr> assignmentTargets, assignmentValues;
  StatementWriter writer;
};

struct DecompileContext {
  SourceOutput* out;
  ExprStack* stack;
  const FunctionProto* proto;
  std::string indent;
  int32_t breakTarget;  // kNoAddress at function level
  const ExprPtr* upvalues;
  int nupvalues;
  DeclarationPoints* localDecls;
  BodyState* body;
  bool inPart = false;  // walking the range of an if, while or repeat part
  int doDepth = 0;      // do blocks open in this context
  bool shapesOnly = false;  // a first walk on ValueShapes (BodyState::shapes)
  // Set once a first walk on shapes (or in one pass) has taken the whole
  // body: its heights bound the trees' from above, so none reaches the
  // limit and the walk on trees need not measure them.
  bool heightsBounded = false;
};

// Decompiles [start, end), or up to the ENDCODE when end is kNoAddress. The
// walk never leaves the code block and always makes progress.
void decompileBlock(DecompileContext& ctx, int32_t start, int32_t end);

// Stack access: a pop from an empty stack yields a placeholder; a push onto
// a full one is dropped with an error in the text.
ExprPtr popExpressionSlowly(DecompileContext& ctx);
void reportStackOverflow(DecompileContext& ctx);
inline ExprPtr popExpression(DecompileContext& ctx) {
  // The common case inline: a value that is no local's slot and not too deep.
  if (!ctx.stack->empty()) {
    ExprPtr& top = ctx.stack->back();
    if ((top->nodeKind != NodeKind::Var || static_cast<const VarExpr&>(*top).kind != VarKind::StackSlot) &&
        top->height < kMaxExpressionHeight) {
      ExprPtr e = std::move(top);
      ctx.stack->pop_back();
      return e;
    }
  }
  return popExpressionSlowly(ctx);
}
// The same for a node whose height is already up to date.
inline void pushMeasured(DecompileContext& ctx, ExprPtr e) {
  if (ctx.stack->size() >= kMaxStack) return reportStackOverflow(ctx);
  ctx.stack->push_back(std::move(e));
}
inline void pushExpression(DecompileContext& ctx, ExprPtr e) {
  if (!ctx.heightsBounded && ctx.stack->size() < kMaxStack) e->updateHeight();
  pushMeasured(ctx, std::move(e));
}
// The shape walk's pop: the top value, or ShapeWalkGaveUp on an empty stack.
// dropShape pops a value that nothing keeps.
ValueShape popShape(DecompileContext& ctx);
void dropShape(DecompileContext& ctx);

void pushBinary(DecompileContext& ctx, int32_t pos, std::string_view op, int prio, bool rightAssoc);
void pushUnary(DecompileContext& ctx, int32_t pos, std::string_view op);
// The operator an instruction computes, from the operator table.
void pushOperator(DecompileContext& ctx, int32_t pos, const OperatorEntry& op);
// The operator of an opcode (operatorOfOpcode by a table), or none.
const OperatorEntry* operatorOf(int opcode);

// Shared by the walk of trees and the first walk of shapes.
FunctionScope& scopeOf(const DecompileContext& ctx);
// Constant k of the walked function, or none.
const Value* constantAt(const DecompileContext& ctx, int32_t k);
// Whether a call closed for no results at `next` is the last, dropped value
// of an assignment rather than a statement.
bool isDroppedValueCall(const DecompileContext& ctx, int32_t next, int32_t limit);
// Whether a POP ending at `after` closes the locals of the part being walked.
bool endsPart(const DecompileContext& ctx, int32_t after, int32_t limit);
// Whether [from, limit) holds only instructions that compute values.
bool onlyExpressions(const DecompileContext& ctx, int32_t from, int32_t limit);

// Starting at the first store instruction, prints one assignment statement;
// returns the address after the last instruction it consumed.
int32_t collectAssignment(DecompileContext& ctx, int32_t pc, int32_t limit);

// Writes indent + text as a statement line, and an "error: " line.
void writeLine(DecompileContext& ctx, const std::string& text);
void writeError(DecompileContext& ctx, const std::string& message);
// Writes `before`, the expressions separated by ", " and `after` as one
// statement line; an "until" line is left open.
void writeStatement(DecompileContext& ctx, const char* before, const Expression* const* values, size_t count,
                    const char* after, bool untilLine = false);

// Instruction helpers over the context's code (a NOP outside it).
DecodedInstruction instructionAt(const DecompileContext& ctx, int32_t pc);
// The first address at or after pc that holds no line instruction (not past limit).
int32_t skipLineInfo(const DecompileContext& ctx, int32_t pc, int32_t limit);
bool isStoreOp(int opcode);
