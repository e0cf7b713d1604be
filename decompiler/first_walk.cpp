#include "decompiler/first_walk.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/bytecode/opcode.h"
#include "core/frontend/operators.h"
#include "core/object/istring.h"
#include "core/object/proto.h"
#include "decompiler/control_flow.h"
#include "decompiler/scope.h"

namespace {

// A body's first walk learns where values sit on the stack, which of them
// POPs drop and what those values read and (with records) use; it does so on
// ValueShapes, in the same order as a walk of trees. Whatever a tree walk
// would answer otherwise (an error, a local to declare, a value or stack
// near its limit) gives up.

using ShapeKind = ValueShape::Kind;

bool keepsUses(const DecompileContext& ctx) { return scopeOf(ctx).hasRecords(); }

// Appends the names `from` uses to those of `into`.
void joinUses(BodyState& body, ValueShape& into, const ValueShape& from) {
  if (from.firstUse < 0) return;
  // With `into` holding links 3 to 5 and `from` 8 to 9, link 5 is pointed at 8 and the list runs
  // from 3 to 9. No link is copied, so `from` must not be released afterwards.
  if (into.firstUse < 0)
    into.firstUse = from.firstUse;
  else
    body.uses[size_t(into.lastUse)].next = from.firstUse;
  into.lastUse = from.lastUse;
}

void releaseUses(BodyState& body, const ValueShape& v) {
  if (v.firstUse < 0) return;
  // The whole list goes to the front of the free list by one change of its last link, however long
  // it is. The caller must drop the shape, as its links may be handed out again.
  body.uses[size_t(v.lastUse)].next = body.freeUses;
  body.freeUses = v.firstUse;
}

void pushShape(DecompileContext& ctx, ValueShape v) {
  std::vector<ValueShape>& shapes = ctx.body->shapes;
  // A shape changed in place does not pass here, which is why appendShapes tests the height
  // itself.
  if (shapes.size() >= kMaxStack || v.height >= kMaxExpressionHeight) throw ShapeWalkGaveUp();
  shapes.push_back(v);
}

void pushLeafShape(DecompileContext& ctx, int32_t pos, ShapeKind kind = ShapeKind::Other) {
  pushShape(ctx, ValueShape{pos, 1, -1, kind});
}

// A leaf that uses a name, kept when the body has records.
void pushNamingShape(DecompileContext& ctx, int32_t pos, UseLink use, ShapeKind kind = ShapeKind::Other) {
  // The slot is noted even without records, since a POP reports the highest slot read in either
  // case.
  ValueShape v{pos, 1, use.kind == VarKind::Local ? use.slot : -1, kind};
  if (keepsUses(ctx)) {
    BodyState& body = *ctx.body;
    use.next = -1;
    int32_t link = body.freeUses;
    if (link >= 0) {
      // The next free link has to be read before the entry is overwritten by the new use.
      body.freeUses = body.uses[size_t(link)].next;
      body.uses[size_t(link)] = use;
    } else {
      link = int32_t(body.uses.size());
      body.uses.push_back(use);
    }
    v.firstUse = v.lastUse = link;
  }
  pushShape(ctx, v);
}

// Pops `count` values into one: the greatest height, slot and names of them.
ValueShape joinShapes(DecompileContext& ctx, int count) {
  // Height 0 and slot -1 are what an empty join yields, so a closure without upvalues gets height
  // 1 from pushInnerShape. Values come off the top first, hence the topmost one's names lead the
  // joined list.
  ValueShape joined{0, 0, -1, ShapeKind::Other};
  for (int i = 0; i < count; i++) {
    const ValueShape v = popShape(ctx);
    joined.height = std::max(joined.height, v.height);
    joined.highestSlotRead = std::max(joined.highestSlotRead, v.highestSlotRead);
    joinUses(*ctx.body, joined, v);
  }
  return joined;
}

// A node over `count` values popped from the top.
void pushInnerShape(DecompileContext& ctx, int32_t pos, int count, ShapeKind kind = ShapeKind::Other) {
  ValueShape v = joinShapes(ctx, count);
  v.pos = pos;
  // Operands of heights 2 and 4 give a node of height 5.
  v.height++;
  v.kind = kind;
  pushShape(ctx, v);
}

const InternedString& requireStringConstant(const DecompileContext& ctx, int32_t k) {
  const Value* c = constantAt(ctx, k);
  if (c == nullptr || c->tag != IXO_T_STRING) throw ShapeWalkGaveUp();
  return *c->string;
}

// SETLIST and SETMAP: `count` values go into the constructor below them.
void appendShapes(DecompileContext& ctx, int count, int32_t pos) {
  const ValueShape entries = joinShapes(ctx, count);
  std::vector<ValueShape>& shapes = ctx.body->shapes;
  if (shapes.empty() || shapes.back().kind != ShapeKind::Array) throw ShapeWalkGaveUp();
  ValueShape& array = shapes.back();
  // The constructor is changed where it lies and stays an Array, so further entries may follow.
  // Its position moves on to the end of this instruction.
  array.pos = pos;
  // A new constructor of height 1 given entries of height 2 becomes 3; later entries of height 1
  // leave it at 3.
  array.height = std::max(array.height, entries.height + 1);
  array.highestSlotRead = std::max(array.highestSlotRead, entries.highestSlotRead);
  joinUses(*ctx.body, array, entries);
  if (array.height >= kMaxExpressionHeight) throw ShapeWalkGaveUp();
}

void callShape(DecompileContext& ctx, int results, int nargs, int32_t pos, int32_t limit) {
  // One more than the arguments, for the callee beneath them.
  pushInnerShape(ctx, pos, nargs + 1, ShapeKind::Call);
  if (results == 0) {
    BodyState& body = *ctx.body;
    const ValueShape c = popShape(ctx);
    // A dropped value of an assignment is nothing the second walk asks about.
    int32_t p = skipLineInfo(ctx, pos, limit);
    if (!isDroppedValueCall(ctx, pos, limit) && p < limit && instructionAt(ctx, p).family == POP) {
      if (body.callShapeBeforePop) releaseUses(body, *body.callShapeBeforePop);
      // The call has left the stack, yet what it reads still matters to the POP behind it, so its
      // shape waits here for popShapes with its names unreleased.
      body.callShapeBeforePop = c;
    } else {
      releaseUses(body, c);
    }
    return;
  }
  // Three results are one Call and two plain leaves at the same position, so the top value is then
  // not a Call. An open number of results counts as one value.
  if (results != 1 && results != MULT_RESULTS)
    for (int i = 1; i < results; i++) pushLeafShape(ctx, pos);
}

// Takes a run of stores as one statement. Each store drops its value at once; the table and key of
// each indexed store lie deeper and go after the run. One SETLOCAL and one SETTABLE thus drop two
// values, then two more.
int32_t assignShapes(DecompileContext& ctx, int32_t pc, int32_t limit) {
  int settables = 0, indexes = 0;
  while (pc < limit) {
    DecodedInstruction d = instructionAt(ctx, pc);
    if (!isStoreOp(d.opcode)) break;
    if (d.family == SETGLOBAL) {
      requireStringConstant(ctx, d.operand);
    } else if (d.family != SETLOCAL) {
      indexes++;
      if (d.family == SETTABLE) settables++;
    }
    pc += d.size;
    dropShape(ctx);
  }
  // This POP belongs to the assignment and is stepped over here, so popShapes does not take its
  // values for locals. How many values go is told by the indexed stores, not by its operand.
  if (settables > 0 && pc < limit && instructionAt(ctx, pc).family == POP) pc += instructionAt(ctx, pc).size;
  for (int i = 0; i < 2 * indexes; i++) dropShape(ctx);
  return pc;
}

void popShapes(DecompileContext& ctx, int32_t pc, int count, int32_t after, int32_t limit) {
  BodyState& body = *ctx.body;
  int32_t next = skipLineInfo(ctx, after, limit);
  if (next < limit && isStoreOp(instructionAt(ctx, next).opcode)) {
    // Surplus values of an assignment.
    for (int i = 0; i < count; i++) dropShape(ctx);
    return;
  }
  std::vector<ValueShape>& shapes = body.shapes;
  // A POP of three with two shapes on the stack takes two.
  const size_t popped = std::min(size_t(count), shapes.size());
  const size_t base = shapes.size() - popped;
  // The dropped values are declared as locals whether or not a do block is recorded below.
  for (size_t i = base; i < shapes.size(); i++) ctx.localDecls->insert(shapes[i].pos);
  if (popped > 0 && !endsPart(ctx, after, limit)) {
    // Locals of a do block: its "do" goes before the first of them.
    const int32_t first = shapes[base].pos;
    body.doStarts.insert(first);
    for (size_t i = shapes.size(); i-- > base;) body.poppedBy[shapes[i].pos] = pc;
    int highest = -1;
    for (size_t i = base; i < shapes.size(); i++) highest = std::max(highest, shapes[i].highestSlotRead);
    // True only if the topmost local is a call and no call statement stands between it and the
    // POP.
    bool lastIsCall = shapes.back().kind == ShapeKind::Call;
    if (body.callShapeBeforePop) {
      lastIsCall = false;
      highest = std::max(highest, body.callShapeBeforePop->highestSlotRead);
    }
    std::vector<NameUse> uses;
    // The names are copied out before the lists are released, because a later push may reuse the
    // links.
    auto collect = [&](const ValueShape& v) {
      for (int32_t link = v.firstUse; link >= 0; link = body.uses[size_t(link)].next) {
        const UseLink& use = body.uses[size_t(link)];
        uses.push_back(NameUse{use.kind, use.slot, use.text, use.function});
        if (link == v.lastUse) break;
      }
    };
    for (size_t i = base; i < shapes.size(); i++) collect(shapes[i]);
    if (body.callShapeBeforePop) collect(*body.callShapeBeforePop);
    body.blockPops[pc] = BlockPop{int(popped), first, lastIsCall, highest, std::move(uses)};
  }
  for (size_t i = base; i < shapes.size(); i++) releaseUses(body, shapes[i]);
  shapes.resize(base);
  if (body.callShapeBeforePop) releaseUses(body, *body.callShapeBeforePop);
  body.callShapeBeforePop.reset();
}

}  // namespace

// The shape returned still holds its names: the caller has to join them to another shape, keep
// them or release them. An empty stack ends the walk on shapes.
ValueShape popShape(DecompileContext& ctx) {
  std::vector<ValueShape>& shapes = ctx.body->shapes;
  if (shapes.empty()) throw ShapeWalkGaveUp();
  const ValueShape v = shapes.back();
  shapes.pop_back();
  return v;
}

// For values whose names are of no further use; a bare popShape here would keep their links out of
// the free list.
void dropShape(DecompileContext& ctx) { releaseUses(*ctx.body, popShape(ctx)); }

// A pushed value is marked with the address after the instruction that made it, so values pushed
// by one instruction share a position.
int32_t executeShape(DecompileContext& ctx, int32_t pc, const DecodedInstruction& d, int32_t limit,
                     bool blockHasEnd) {
  const int32_t next = pc + d.size;
  switch (d.family) {
    case ENDCODE:
      return kNoAddress;
    case PUSHNIL:
      // Operand 2 pushes three nils.
      for (int i = 0; i <= d.operand; i++) pushLeafShape(ctx, next);
      return next;
    case PUSHNUMBER:
      pushLeafShape(ctx, next);
      return next;
    case PUSHCONSTANT: {
      const Value* c = constantAt(ctx, d.operand);
      // A function constant records its proto as a name use and gets the kind that CLOSURE looks
      // for; a constant of another type than number, string or function gives up.
      if (c == nullptr) throw ShapeWalkGaveUp();
      if (c->tag == IXO_T_NUMBER || c->tag == IXO_T_STRING)
        pushLeafShape(ctx, next);
      else if (c->tag == IXO_T_FUNCTION && c->proto != nullptr)
        pushNamingShape(ctx, next, UseLink{VarKind::Plain, -1, {}, c->proto, -1}, ShapeKind::Function);
      else
        throw ShapeWalkGaveUp();
      return next;
    }
    case PUSHUPVALUE: {
      std::optional<std::string_view> text = scopeOf(ctx).upvalueName(d.operand);
      if (!text) throw ShapeWalkGaveUp();
      pushNamingShape(ctx, next, UseLink{VarKind::Upvalue, -1, *text, nullptr, -1});
      return next;
    }
    case PUSHLOCAL:
      pushNamingShape(ctx, next, UseLink{VarKind::Local, d.operand, {}, nullptr, -1});
      return next;
    case GETGLOBAL: {
      const InternedString& name = requireStringConstant(ctx, d.operand);
      // The text up to its first NUL, as a name reads, only where it is kept.
      const std::string_view text = keepsUses(ctx) ? std::string_view(name.text()) : std::string_view();
      pushNamingShape(ctx, next, UseLink{VarKind::Global, -1, text, nullptr, -1});
      return next;
    }
    case GETTABLE:
      pushInnerShape(ctx, next, 2);
      return next;
    case GETDOTTED:
      requireStringConstant(ctx, d.operand);
      pushInnerShape(ctx, next, 1);
      return next;
    case PUSHSELF:
      requireStringConstant(ctx, d.operand);
      // One value becomes two. The first inherits the object's names and slot; the second is a
      // bare leaf, so they are not counted twice.
      pushInnerShape(ctx, next, 1);
      pushLeafShape(ctx, next);
      return next;
    case CREATEARRAY:
      pushLeafShape(ctx, next, ShapeKind::Array);
      return next;
    case SETLOCAL:
    case SETGLOBAL:
    case SETTABLE0:
    case SETTABLE:
      return assignShapes(ctx, pc, limit);
    case SETLIST:
      appendShapes(ctx, countOperand(d), next);
      return next;
    case SETMAP:
      // Operand 1 means two pairs, that is four values.
      appendShapes(ctx, 2 * (d.operand + 1), next);
      return next;
    case ONTJMP:
    case ONFJMP: {
      // The right operand's range is held between next and limit: with next 10, operand 30 and
      // limit 25 it ends at 25.
      int32_t end = std::max(next, std::min(next + d.operand, limit));
      // The left operand waits on the stack while the nested block pushes the right one; only then
      // can both be joined, at the address where the operand ends.
      decompileBlock(ctx, next, end);
      pushInnerShape(ctx, end, operatorOf(d.family)->kind == OperatorKind::Prefix ? 1 : 2);
      return end;
    }
    case JMP:
      return decompileJump(ctx, pc, d, limit, blockHasEnd);
    case IFFJMP:
      return decompileIf(ctx, pc, d, limit);
    case CLOSURE: {
      std::vector<ValueShape>& shapes = ctx.body->shapes;
      if (shapes.empty() || shapes.back().kind != ShapeKind::Function) throw ShapeWalkGaveUp();
      ValueShape function = popShape(ctx);
      // The closure's upvalues replace whatever its function held; the
      // function's own name use comes first in its list.
      pushInnerShape(ctx, next, d.operand, ShapeKind::Function);
      // Popping the function left its list intact. Its first link is cut off, the rest is
      // released, and the upvalues' names are hung behind it: function link 4 and upvalues 7 to 9
      // give 4, 7 to 9.
      if (function.firstUse >= 0) {
        BodyState& body = *ctx.body;
        UseLink& own = body.uses[size_t(function.firstUse)];
        if (function.lastUse != function.firstUse)
          releaseUses(body, ValueShape{0, 0, -1, ShapeKind::Other, own.next, function.lastUse});
        own.next = -1;
        ValueShape& closure = shapes.back();
        // A copy, since the closure's own ends are overwritten before the join needs the old ones.
        ValueShape upvalues = closure;
        closure.firstUse = closure.lastUse = function.firstUse;
        joinUses(body, closure, upvalues);
      }
      return next;
    }
    case CALLFUNC:
      callShape(ctx, firstOperand(d), countOperand(d), next, limit);
      return next;
    case RETCODE: {
      // The operand counts stack slots from the parameters on. With five shapes, two parameter
      // slots and operand 4, three shapes are dropped and two stay; a count of zero or less drops
      // nothing.
      int count = int(ctx.body->shapes.size()) + scopeOf(ctx).paramSlots - d.operand;
      for (int i = 0; i < count; i++) dropShape(ctx);
      return next;
    }
    case SETLINE:
      return next;
    case POP:
      popShapes(ctx, pc, d.operand + 1, next, limit);
      return next;
    default:
      break;
  }
  if (const OperatorEntry* op = operatorOf(d.opcode)) {
    pushInnerShape(ctx, next, op->kind == OperatorKind::Prefix ? 1 : 2);
    return next;
  }
  // What is neither a case above nor an operator leaves the stack alone and moves on by one byte,
  // not by the decoded size.
  return pc + 1;
}

void firstWalkOnTrees(FunctionScope& scope, BodyState& body, DecompileContext& ctx) {
  scope.beginPass(&body.stack);
  body.writer.setStream(ctx.out);
  decompileBlock(ctx, kBodyStart, kNoAddress);
  body.writer.finish();
  body.surplus.clear();
  body.callBeforePop.reset();
  // Values still on the stack at the end were dropped by no POP and are declared as locals too.
  // The position is read before pop_back frees the tree.
  while (!body.stack.empty()) {
    body.localDecls.insert(body.stack.back()->pos);
    body.stack.pop_back();
  }
}

bool firstWalkOnShapes(FunctionScope& scope, BodyState& body, DecompileContext& ctx) {
  ctx.shapesOnly = true;
  scope.beginPass(&body.stack);
  body.writer.setStream(ctx.out);
  bool gaveUp = false;
  try {
    decompileBlock(ctx, kBodyStart, kNoAddress);
  } catch (const ShapeWalkGaveUp&) {
    gaveUp = true;
  }
  // Reset after the try block, so that it happens whether the walk finished or gave up.
  ctx.shapesOnly = false;
  body.writer.finish();
  body.callShapeBeforePop.reset();
  if (gaveUp) {
    body.forgetFirstWalk();  // for the walk on trees
  } else {
    for (const ValueShape& v : body.shapes) body.localDecls.insert(v.pos);
  }
  body.shapes.clear();
  // Swapping with an empty vector gives the pool's memory back, which clear() would keep. The free
  // list must be emptied with it, or the next body to push a name would index a link that is gone.
  std::vector<UseLink>().swap(body.uses);
  body.freeUses = -1;
  return !gaveUp;
}
