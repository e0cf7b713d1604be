#include "decompiler/engine.h"

#include <algorithm>
#include <array>
#include <ostream>

#include "core/bytecode/opcode.h"
#include "core/frontend/operators.h"
#include "core/object/istring.h"
#include "core/object/proto.h"
#include "decompiler/control_flow.h"
#include "decompiler/first_walk.h"
#include "decompiler/scope.h"

// The scope of the function the context walks.
FunctionScope& scopeOf(const DecompileContext& ctx) { return *ctx.body->scope; }

const Value* constantAt(const DecompileContext& ctx, int32_t k) {
  if (ctx.proto->consts == nullptr || k < 0 || k >= ctx.proto->nconsts) return nullptr;
  return &ctx.proto->consts[k];
}

namespace {

// The table row of the whole instruction at p, or none where the decoder
// reads a NOP or a header byte: the look-aheads below ask only of families
// and classes, which none of those has.
const OpcodeEntry* entryAt(const DecompileContext& ctx, int32_t p) {
  return instructionEntry(ctx.proto->code, ctx.proto->codeLength, p);
}

bool storeAt(const DecompileContext& ctx, int32_t p) {
  const OpcodeEntry* e = entryAt(ctx, p);
  return e != nullptr && isStore(e->opcode);
}

}  // namespace

// A call closed for no results right before the stores (or the surplus POP)
// of an assignment is the assignment's last, dropped value, not a statement
// of its own: printing it first would run it before the other values.
bool isDroppedValueCall(const DecompileContext& ctx, int32_t next, int32_t limit) {
  int32_t p = skipLineInfo(ctx, next, limit);
  if (p >= limit) return false;
  const OpcodeEntry* e = entryAt(ctx, p);
  if (e == nullptr) return false;
  if (isStore(e->opcode)) return true;
  if (e->family != POP) return false;
  int32_t q = skipLineInfo(ctx, p + e->size, limit);
  if (q < limit && storeAt(ctx, q)) return true;
  return ctx.body->secondPass && ctx.body->surplusPops.count(p) > 0;
}

bool onlyExpressions(const DecompileContext& ctx, int32_t from, int32_t limit) {
  for (int32_t p = from; p < limit;) {
    const OpcodeEntry* e = entryAt(ctx, p);
    if (e == nullptr || !isExpression(e->opcode)) return false;
    p += e->size;
  }
  return true;
}

// Whether a POP at the end of [after, limit) closes the locals of the
// if, while or repeat part being walked: only the condition of a repeat (or
// line instructions) may follow it.
bool endsPart(const DecompileContext& ctx, int32_t after, int32_t limit) {
  return ctx.inPart && onlyExpressions(ctx, after, limit);
}

// operatorOfOpcode by table, as the walk asks it for most instructions.
const OperatorEntry* operatorOf(int opcode) {
  static const auto byOpcode = [] {
    std::array<const OperatorEntry*, 256> table{};
    for (int op = 0; op < 256; op++) table[size_t(op)] = operatorOfOpcode(op);
    return table;
  }();
  return opcode >= 0 && opcode < 256 ? byOpcode[size_t(opcode)] : operatorOfOpcode(opcode);
}

namespace {

// The operators as printed, from the operator table: a word operator needs a
// blank before its operand; binary ones stand between blanks.
std::string_view printedOperator(const OperatorEntry& op) {
  constexpr size_t kOperators = sizeof operatorTable / sizeof operatorTable[0];
  static const std::vector<std::string> printed = [] {
    std::vector<std::string> texts;
    for (const OperatorEntry& e : operatorTable) {
      const bool word = e.text[0] >= 'a' && e.text[0] <= 'z';
      if (e.kind == OperatorKind::Prefix)
        texts.push_back(word ? std::string(e.text) + " " : std::string(e.text));
      else
        texts.push_back(" " + std::string(e.text) + " ");
    }
    return texts;
  }();
  const size_t index = size_t(&op - operatorTable);
  return index < kOperators ? std::string_view(printed[index]) : std::string_view();
}

ExprPtr placeholder() { return std::make_unique<VarExpr>(kNoAddress, "<empty>"); }

// The text of a local read or written. Only printing reads it (the checks
// of what a name means go by the slot), so a pass that writes nothing
// leaves it empty rather than make up names for slots it never declares.
std::string_view localText(const DecompileContext& ctx, int slot) {
  return ctx.out->discarding() ? std::string_view() : scopeOf(ctx).slotName(slot);
}

template <class T>
T* topAs(const DecompileContext& ctx) {
  return ctx.stack->empty() ? nullptr : exprCast<T>(ctx.stack->back().get());
}

// String constant k, or none after writing why not.
const InternedString* stringConstant(DecompileContext& ctx, int32_t k) {
  const Value* c = constantAt(ctx, k);
  if (c == nullptr) {
    writeError(ctx, "invalid constant #" + std::to_string(k));
    return nullptr;
  }
  if (c->tag != IXO_T_STRING) {
    writeError(ctx, "invalid constant type " + std::to_string(c->tag));
    return nullptr;
  }
  return c->string;
}

std::string_view nameConstant(DecompileContext& ctx, int32_t k) {
  const InternedString* s = stringConstant(ctx, k);
  return s ? std::string_view(s->text()) : std::string_view("<invalid name>");
}

void pushConstant(DecompileContext& ctx, int32_t k, int32_t pos) {
  const Value* c = constantAt(ctx, k);
  if (c == nullptr) {
    writeError(ctx, "invalid constant #" + std::to_string(k));
    return;
  }
  if (c->tag == IXO_T_NUMBER)
    pushExpression(ctx, std::make_unique<NumberExpr>(pos, c->number));
  else if (c->tag == IXO_T_STRING)
    pushExpression(ctx, std::make_unique<StringExpr>(pos, c->string));
  else if (c->tag == IXO_T_FUNCTION && c->proto != nullptr)
    pushExpression(ctx, std::make_unique<FuncExpr>(pos, ctx.indent, c->proto, &scopeOf(ctx)));
  else
    writeError(ctx, "invalid constant type " + std::to_string(c->tag));
}

void pushUpvalue(DecompileContext& ctx, int32_t k, int32_t pos) {
  std::optional<std::string_view> text = scopeOf(ctx).upvalueName(k);
  if (!text) {
    writeError(ctx, "invalid upvalue #" + std::to_string(k));
    pushExpression(ctx, std::make_unique<VarExpr>(pos, "<invalid upvalue>"));
    return;
  }
  pushExpression(ctx, std::make_unique<VarExpr>(pos, *text, VarKind::Upvalue));
}

// SETLIST and SETMAP: the entries go into the constructor left on top.
void appendItems(DecompileContext& ctx, std::vector<std::pair<ExprPtr, ExprPtr>> entries, int32_t pos,
                 const char* what) {
  auto* array = topAs<ArrayExpr>(ctx);
  if (array == nullptr) {
    writeError(ctx, std::string("attempt to ") + what + " a non-array object");
    return;
  }
  if (array->items.empty()) {
    array->items = std::move(entries);
  } else {
    array->items.reserve(array->items.size() + entries.size());
    for (auto& entry : entries) array->items.push_back(std::move(entry));
  }
  array->pos = pos;
  if (!ctx.heightsBounded) array->updateHeight();
}

void call(DecompileContext& ctx, int results, int nargs, int32_t pos, int32_t limit) {
  auto callExpr = std::make_unique<FuncCallExpr>(pos, nargs);
  for (int i = nargs - 1; i >= 0; i--) callExpr->args[size_t(i)] = popExpression(ctx);
  callExpr->callee = popExpression(ctx);
  if (!ctx.heightsBounded) callExpr->updateHeight();
  if (results == 0) {
    ExprPtr c = std::move(callExpr);
    if (isDroppedValueCall(ctx, pos, limit)) {
      ctx.body->surplus.push_back(std::move(c));
    } else if (!ctx.body->writer.takeDroppedCall(c)) {
      const Expression* statement = c.get();
      writeStatement(ctx, "", &statement, 1, "");
      // A call right before a POP may be the last value of a local
      // statement whose other surplus values that POP drops.
      int32_t p = skipLineInfo(ctx, pos, limit);
      if (!ctx.body->secondPass && p < limit && instructionAt(ctx, p).family == POP)
        ctx.body->callBeforePop = std::move(c);
    }
    return;
  }
  pushExpression(ctx, std::move(callExpr));
  if (results != 1 && results != MULT_RESULTS)
    for (int i = 1; i < results; i++)
      pushExpression(ctx, std::make_unique<VarExpr>(pos, "<extra result>", VarKind::ExtraResult));
}

// A return statement ends its block in the source. Code after it in the
// same block came from "do return end"; a POP after it closes a block, and
// only the condition of a repeat may follow it in a loop part.
bool endsBlock(const DecompileContext& ctx, int32_t next, int32_t limit) {
  int32_t p = skipLineInfo(ctx, next, limit);
  if (p >= limit) return true;
  DecodedInstruction d = instructionAt(ctx, p);
  if (d.family == POP || d.opcode == ENDCODE) return true;
  return ctx.inPart && onlyExpressions(ctx, p, limit);
}

void returnStatement(DecompileContext& ctx, int32_t base, int32_t next, int32_t limit) {
  int count = int(ctx.stack->size()) + scopeOf(ctx).paramSlots - base;
  if (count < 0) count = 0;
  std::vector<ExprPtr> values(static_cast<size_t>(count));
  for (int i = count - 1; i >= 0; i--) values[size_t(i)] = popExpression(ctx);
  std::vector<const Expression*> printed;
  for (const ExprPtr& v : values) printed.push_back(v.get());
  const char* keyword = values.empty() ? "return" : "return ";
  if (endsBlock(ctx, next, limit)) {
    writeStatement(ctx, keyword, printed.data(), printed.size(), "");
    return;
  }
  writeLine(ctx, "do");
  ctx.indent += "    ";
  writeStatement(ctx, keyword, printed.data(), printed.size(), "");
  ctx.indent.resize(ctx.indent.size() - 4);
  writeLine(ctx, "end");
}

void closure(DecompileContext& ctx, int n, int32_t pos) {
  auto* f = topAs<FuncExpr>(ctx);
  if (f == nullptr) {
    writeError(ctx, "closure requires a function");
    // The closure replaces the function and the values it captures.
    for (int i = 0; i <= n; i++) popExpression(ctx);
    pushExpression(ctx, std::make_unique<VarExpr>(pos, "<closure>"));
    return;
  }
  ExprPtr function = popExpression(ctx);
  f->upvalues.clear();
  f->upvalues.resize(size_t(n));
  for (int i = n - 1; i >= 0; i--) f->upvalues[size_t(i)] = popExpression(ctx);
  f->nupvalues = n;
  // The value exists only once the closure is made: a local it initialises
  // is declared after this instruction.
  f->pos = pos;
  pushExpression(ctx, std::move(function));
}

// The highest local slot a value reads, or -1.
int highestSlotRead(const Expression& e) {
  int highest = -1;
  anyExpression(e, [&](Expression& x) {
    if (const auto* v = exprCast<const VarExpr>(&x))
      if (v->kind == VarKind::Local) highest = std::max(highest, v->slot);
    return false;
  });
  return highest;
}

void noteRecordMismatch(BodyState& body) {
  if (body.scope->recordMismatches > 0 && body.decisionsBeforeMismatch < 0)
    body.decisionsBeforeMismatch = int(body.decisions.size());
}

void closeDoBlock(DecompileContext& ctx) {
  ctx.doDepth--;
  ctx.indent.resize(ctx.indent.size() >= 4 ? ctx.indent.size() - 4 : 0);
  writeLine(ctx, "end");
}

void pop(DecompileContext& ctx, int32_t pc, int count, int32_t after, int32_t limit) {
  BodyState& body = *ctx.body;
  int32_t next = skipLineInfo(ctx, after, limit);
  bool beforeStore = next < limit && isStoreOp(instructionAt(ctx, next).opcode);
  if (beforeStore || (body.secondPass && body.surplusPops.count(pc))) {
    // Surplus values of an assignment or a local declaration.
    std::vector<ExprPtr> values(static_cast<size_t>(count));
    for (int i = count - 1; i >= 0; i--) values[size_t(i)] = popExpression(ctx);
    std::vector<ExprPtr> calls = std::move(body.surplus);
    body.surplus = std::move(values);
    for (ExprPtr& c : calls) body.surplus.push_back(std::move(c));
    if (!beforeStore) {
      LocalDeclaration* d = body.writer.lastDeclaration();
      if (d != nullptr) {
        for (ExprPtr& v : body.surplus) d->surplus.push_back(std::move(v));
      } else {
        for (ExprPtr& v : body.surplus)
          if (exprCast<FuncCallExpr>(v.get())) {
            const Expression* statement = v.get();
            writeStatement(ctx, "", &statement, 1, "");
          }
      }
      body.surplus.clear();
    }
    return;
  }
  std::vector<ExprPtr> popped;
  for (int i = 0; i < count && !ctx.stack->empty(); i++) popped.push_back(popExpression(ctx));
  if (!body.secondPass) {
    for (const ExprPtr& e : popped) ctx.localDecls->insert(e->pos);
    if (!popped.empty() && !endsPart(ctx, after, limit)) {
      // Locals of a do block: its "do" goes before the first of them.
      int32_t first = popped.back()->pos;
      body.doStarts.insert(first);
      for (const ExprPtr& e : popped) body.poppedBy[e->pos] = pc;
      const int locals = int(popped.size());
      if (body.callBeforePop) popped.push_back(std::move(body.callBeforePop));
      const bool lastIsCall = int(popped.size()) == locals && exprCast<const FuncCallExpr>(popped.front().get());
      int highest = -1;
      for (const ExprPtr& e : popped) highest = std::max(highest, highestSlotRead(*e));
      std::vector<NameUse> uses;
      if (scopeOf(ctx).hasRecords())
        for (const ExprPtr& e : popped) collectNameUses(*e, uses);
      body.blockPops[pc] = BlockPop{locals, first, lastIsCall, highest, std::move(uses)};
    }
    body.callBeforePop.reset();
    return;
  }
  for (const ExprPtr& e : popped) {
    const auto* v = exprCast<const VarExpr>(e.get());
    if (v && v->kind == VarKind::StackSlot) {
      scopeOf(ctx).endSlot(v->slot);
      noteRecordMismatch(body);
    } else
      ctx.localDecls->insert(e->pos);
  }
  if (body.blockPops.count(pc) && ctx.doDepth > 0) closeDoBlock(ctx);
}

// Whether only a value's computation lies between a declaration point and
// the POP that drops it: the shape of surplus values of a local statement
// (whose last value may be a call closed for no results). Code that uses
// slots from `firstSlot` on as locals makes them locals after all.
bool onlyValuesBefore(const DecompileContext& ctx, int32_t from, int32_t popAddress, int firstSlot) {
  bool sawCall = false;
  int32_t p = from;
  while (p < popAddress) {
    DecodedInstruction d = instructionAt(ctx, p);
    if (operandKind(d.opcode) == OperandKind::Local && d.operand >= firstSlot) return false;
    // An instruction whose operand decides how many values it pushes
    // (several nils, several results of a call) only fills the names of a
    // declaration.
    if (isOpcode(d.opcode) && opcodeTable[d.opcode].pushes == kVariableEffect) return false;
    if (d.family != SETLINE) {
      if (sawCall) return false;
      if (d.opcode == CALLFUNC0)
        sawCall = true;
      else if (!isExpressionOp(d.opcode))
        return false;
    }
    p += d.size;
  }
  return p == popAddress;
}

// Makes functions inside a value that moved into a do block end at its indent.
void reindentFunctions(Expression& e, const std::string& from, const std::string& to) {
  anyExpression(e, [&](Expression& x) {
    if (auto* f = exprCast<FuncExpr>(&x))
      if (f->indent == from) f->indent = to;
    return false;
  });
}

void declareLocals(DecompileContext& ctx, int32_t pc) {
  const int n = int(ctx.localDecls->count(pc));
  if (n == 0) return;
  BodyState& body = *ctx.body;
  FunctionScope& scope = scopeOf(ctx);
  // Below, the indent only grows by the "do" blocks opened here.
  const size_t outerIndent = ctx.indent.size();
  if (body.secondPass) {
    auto by = body.poppedBy.find(pc);
    if (by != body.poppedBy.end() && body.surplusPops.count(by->second)) {
      ctx.localDecls->erase(pc);  // a surplus value, dropped with the others
      return;
    }
    const size_t starts = body.doStarts.count(pc);
    if (starts > 0 && by != body.poppedBy.end()) {
      // Values computed right after a local statement and popped at once
      // are either its surplus values or a do block of their own. Without
      // records both compile alike; a value naming the statement's locals in
      // another meaning belongs to the statement; else the records tell: a
      // block declares and ends its locals, surplus values have none.
      auto block = body.blockPops.find(by->second);
      LocalDeclaration* last = body.writer.lastDeclaration();
      const size_t size = ctx.stack->size();
      // Surplus values are single values that follow a declaration of one
      // name (a declaration of several names ran out of values); reading a
      // slot of the statement's locals (or of these values) shows a later
      // statement.
      bool surplus = n == 1 && block != body.blockPops.end() && last != nullptr && last->slots.size() == 1 &&
                     last->surplus.empty() &&
                     size > size_t(n) && (*ctx.stack)[size - size_t(n) - 1].get() == last->slots.back();
      // A call last in an expression list is closed for no results: a
      // call POPped as the last surplus value was a declaration's value.
      if (surplus && block->second.lastValueIsCall) surplus = false;
      if (surplus) {
        const int firstSlot = last->slots.front()->slot;
        surplus = onlyValuesBefore(ctx, pc, by->second, firstSlot) && block->second.highestSlotRead < firstSlot;
      }
      if (surplus && scope.hasRecords()) {
        const bool refers = body.writer.refersToHeldBack(block->second.nameUses);
        if (!refers) {
          // Open to both readings: the records decide, and a reading that
          // leaves them out of step later is tried the other way.
          auto forced = body.forcedSurplus.find(pc);
          surplus = forced != body.forcedSurplus.end() ? forced->second
                                                       : !scope.recordsDeclareAndEnd(block->second.count);
          body.decisions.emplace_back(pc, surplus);
        }
      }
      if (surplus) {
        body.surplusPops.insert(by->second);
        ctx.localDecls->erase(pc);
        return;
      }
      for (size_t i = 0; i < starts; i++) {
        writeLine(ctx, "do");
        ctx.indent += "    ";
        ctx.doDepth++;
      }
    }
  }
  // The extra values of one instruction (further nils of a PUSHNIL, the
  // extra results of a call) go with the first.
  for (int i = 1; i < n; i++) popExpression(ctx);
  ExprPtr value = popExpression(ctx);
  if (ctx.indent.size() != outerIndent) reindentFunctions(*value, ctx.indent.substr(0, outerIndent), ctx.indent);
  LocalDeclaration declaration;
  declaration.indent = ctx.indent;
  for (int i = 0; i < n; i++) {
    int slot = scope.paramSlots + int(ctx.stack->size());
    const std::string_view name = scope.declareSlot(slot);
    noteRecordMismatch(body);
    auto placeholder = std::make_unique<VarExpr>(pc, std::string_view(), VarKind::StackSlot, slot);
    placeholder->name = name;
    declaration.slots.push_back(placeholder.get());
    ctx.stack->push_back(std::move(placeholder));
  }
  declaration.value = std::move(value);
  body.writer.declare(std::move(declaration));
  ctx.localDecls->erase(pc);
}

// Most instructions only push a value made of those they pop. Their
// steps go by a row per opcode, for execute and for the walk's loop of
// such instructions, which takes runs of them without decoding each one
// and dispatching it twice.
enum class ValueStep : uint8_t { None, Nil, Number, Constant, Local, Global, Dotted, Table, Array, Operator, Line };

struct ValueRow {
  ValueStep step;
  uint8_t size;
  uint8_t operatorIndex;  // ValueStep::Operator: its row in the operator table
  // The operand as decodeCode reads it: the implied one plus the bytes after
  // the opcode, masked.
  int32_t impliedOperand, firstByteMask, secondByteMask;
};

constexpr std::array<ValueRow, 256> makeValueRows() {
  std::array<ValueRow, 256> rows{};
  for (int op = 0; op < kOpcodeCount; op++) {
    const OpcodeEntry& e = opcodeTable[op];
    ValueRow r{ValueStep::None, uint8_t(e.size), 0, e.impliedOperand, 0, 0};
    if (e.size >= 2) {
      r.impliedOperand = 0;
      r.firstByteMask = 0xFF;
      r.secondByteMask = e.form == OperandForm::Word ? 0xFF : 0;
    }
    switch (e.family) {
      case PUSHNIL: r.step = ValueStep::Nil; break;
      case PUSHNUMBER: r.step = ValueStep::Number; break;
      case PUSHCONSTANT: r.step = ValueStep::Constant; break;
      case PUSHLOCAL: r.step = ValueStep::Local; break;
      case GETGLOBAL: r.step = ValueStep::Global; break;
      case GETDOTTED: r.step = ValueStep::Dotted; break;
      case GETTABLE: r.step = ValueStep::Table; break;
      case CREATEARRAY: r.step = ValueStep::Array; break;
      case SETLINE: r.step = ValueStep::Line; break;
      default:
        for (size_t i = 0; i < std::size(operatorTable); i++)
          if (operatorTable[i].opcode == op && operatorTable[i].kind != OperatorKind::Logical) {
            r.step = ValueStep::Operator;
            r.operatorIndex = uint8_t(i);
          }
    }
    // The loop reads the two bytes after an opcode, no more.
    if (e.size > 3) r.step = ValueStep::None;
    rows[size_t(op)] = r;
  }
  return rows;
}

constexpr std::array<ValueRow, 256> kValueRows = makeValueRows();

// The step of row r with its operand, for an instruction that ends at next;
// false, with nothing done, where execute has more to do: an error to write
// (a constant missing or of the wrong kind) or a function constant.
[[gnu::always_inline]] inline bool pushValue(DecompileContext& ctx, const ValueRow& r, int32_t operand, int32_t next) {
  switch (r.step) {
    case ValueStep::None:
      return false;
    case ValueStep::Nil:
      for (int i = 0; i <= operand; i++) pushExpression(ctx, std::make_unique<VarExpr>(next, "nil", VarKind::Nil));
      return true;
    case ValueStep::Number:
      pushExpression(ctx, std::make_unique<NumberExpr>(next, float(operand)));
      return true;
    case ValueStep::Constant: {
      const Value* c = constantAt(ctx, operand);
      if (c == nullptr) return false;
      if (c->tag == IXO_T_NUMBER)
        pushExpression(ctx, std::make_unique<NumberExpr>(next, c->number));
      else if (c->tag == IXO_T_STRING)
        pushExpression(ctx, std::make_unique<StringExpr>(next, c->string));
      else
        return false;
      return true;
    }
    case ValueStep::Local:
      pushExpression(ctx, std::make_unique<VarExpr>(next, localText(ctx, operand), VarKind::Local, operand));
      return true;
    case ValueStep::Global: {
      const Value* c = constantAt(ctx, operand);
      if (c == nullptr || c->tag != IXO_T_STRING) return false;
      pushExpression(ctx, std::make_unique<VarExpr>(next, std::string_view(c->string->text()), VarKind::Global));
      return true;
    }
    case ValueStep::Dotted: {
      const Value* c = constantAt(ctx, operand);
      if (c == nullptr || c->tag != IXO_T_STRING) return false;
      ExprPtr object = popExpression(ctx);
      auto key = std::make_unique<StringExpr>(next, c->string);
      pushExpression(ctx, std::make_unique<DotIndexExpr>(next, std::move(object), std::move(key)));
      return true;
    }
    case ValueStep::Table: {
      ExprPtr key = popExpression(ctx);
      ExprPtr object = popExpression(ctx);
      pushExpression(ctx, std::make_unique<BracketsIndexExpr>(next, std::move(object), std::move(key)));
      return true;
    }
    case ValueStep::Array:
      pushExpression(ctx, std::make_unique<ArrayExpr>(next, &scopeOf(ctx)));
      return true;
    case ValueStep::Operator:
      pushOperator(ctx, next, operatorTable[r.operatorIndex]);
      return true;
    case ValueStep::Line:
      return true;
  }
  return false;
}

// pushValue for execute, which meets few value instructions (the walk's loop
// takes most), out of its line.
[[gnu::noinline]] bool pushValueStep(DecompileContext& ctx, int opcode, int32_t operand, int32_t next) {
  return pushValue(ctx, kValueRows[size_t(opcode)], operand, next);
}

// Handles the instruction at pc; returns the next address, or kNoAddress at
// the end of the code.
int32_t execute(DecompileContext& ctx, int32_t pc, const DecodedInstruction& d, int32_t limit,
                bool blockHasEnd) {
  const int32_t next = pc + d.size;
  if (uint32_t(d.opcode) < kValueRows.size() && kValueRows[size_t(d.opcode)].step != ValueStep::None &&
      pushValueStep(ctx, d.opcode, d.operand, next))
    return next;
  switch (d.family) {
    case ENDCODE:
      return kNoAddress;
    case PUSHCONSTANT:  // a function, or a constant missing or of another kind
      pushConstant(ctx, d.operand, next);
      return next;
    case PUSHUPVALUE:
      pushUpvalue(ctx, d.operand, next);
      return next;
    case GETGLOBAL:  // named by no string
      pushExpression(ctx, std::make_unique<VarExpr>(next, nameConstant(ctx, d.operand), VarKind::Global));
      return next;
    case GETDOTTED: {  // named by no string
      ExprPtr object = popExpression(ctx);
      auto key = std::make_unique<StringExpr>(next, stringConstant(ctx, d.operand));
      pushExpression(ctx, std::make_unique<DotIndexExpr>(next, std::move(object), std::move(key)));
      return next;
    }
    case PUSHSELF: {
      ExprPtr object = popExpression(ctx);
      auto key = std::make_unique<StringExpr>(next, stringConstant(ctx, d.operand));
      pushExpression(ctx, std::make_unique<SelfExpr>(next, std::move(object), std::move(key)));
      pushExpression(ctx, std::make_unique<VarExpr>(next, "<self>"));
      return next;
    }
    case SETLOCAL:
    case SETGLOBAL:
    case SETTABLE0:
    case SETTABLE:
      return collectAssignment(ctx, pc, limit);
    case SETLIST: {
      const int count = countOperand(d);
      std::vector<std::pair<ExprPtr, ExprPtr>> entries(static_cast<size_t>(count));
      for (int i = count - 1; i >= 0; i--) entries[size_t(i)].second = popExpression(ctx);
      appendItems(ctx, std::move(entries), next, "setlist");
      return next;
    }
    case SETMAP: {
      const int count = d.operand + 1;
      std::vector<std::pair<ExprPtr, ExprPtr>> entries(static_cast<size_t>(count));
      for (int i = count - 1; i >= 0; i--) {
        entries[size_t(i)].second = popExpression(ctx);
        entries[size_t(i)].first = popExpression(ctx);
      }
      appendItems(ctx, std::move(entries), next, "setmap");
      return next;
    }
    case ONTJMP:
    case ONFJMP: {
      // The right operand's code ends where the jump lands.
      int32_t end = std::max(next, std::min(next + d.operand, limit));
      decompileBlock(ctx, next, end);
      pushOperator(ctx, end, *operatorOf(d.family));
      return end;
    }
    case JMP:
      return decompileJump(ctx, pc, d, limit, blockHasEnd);
    case IFFJMP:
      return decompileIf(ctx, pc, d, limit);
    case CLOSURE:
      closure(ctx, d.operand, next);
      return next;
    case CALLFUNC:
      call(ctx, firstOperand(d), countOperand(d), next, limit);
      return next;
    case RETCODE:
      returnStatement(ctx, d.operand, next, limit);
      return next;
    case POP:
      pop(ctx, pc, d.operand + 1, next, limit);
      return next;
    default:
      break;
  }
  // Anything else, upward jumps met outside their loop included, is stepped
  // over one byte at a time.
  return pc + 1;
}

}  // namespace

BodyState::BodyState(FunctionScope* scope, const CodeIndex& code)
    : scope(scope), code(code), localDecls(scope->proto->codeLength), writer(scope) {}

void BodyState::forgetFirstWalk() {
  localDecls = DeclarationPoints(scope->proto->codeLength);
  blockPops.clear();
  doStarts.clear();
  poppedBy.clear();
}

DecodedInstruction instructionAt(const DecompileContext& ctx, int32_t pc) {
  DecodedInstruction d;
  decodeCode(ctx.proto->code, ctx.proto->codeLength, pc, &d);
  return d;
}

int32_t skipLineInfo(const DecompileContext& ctx, int32_t pc, int32_t limit) {
  while (pc < limit) {
    const OpcodeEntry* e = entryAt(ctx, pc);
    if (e == nullptr || e->family != SETLINE) break;
    pc += e->size;
  }
  return pc;
}

bool isStoreOp(int opcode) { return isStore(opcode); }

void writeStatement(DecompileContext& ctx, const char* before, const Expression* const* values, size_t count,
                    const char* after, bool untilLine) {
  // Declarations held back are visible to what comes after them, nested
  // functions included: beginLine writes them first.
  StatementWriter& writer = ctx.body->writer;
  if (!writer.beginLine(ctx.indent)) return;
  SourceOutput& out = writer.stream();
  out.write(before);
  for (size_t i = 0; i < count; i++) {
    if (i > 0) out.write(", ");
    writer.expression(values[i]);
  }
  out.write(after);
  writer.endLine(untilLine);
}

void writeLine(DecompileContext& ctx, const std::string& text) { ctx.body->writer.line(ctx.indent, text); }

void writeError(DecompileContext& ctx, const std::string& message) {
  if (ctx.shapesOnly) throw ShapeWalkGaveUp();
  writeLine(ctx, "error: " + message);
}

ExprPtr popExpressionSlowly(DecompileContext& ctx) {
  if (ctx.stack->empty()) return placeholder();
  // A declaration held back must be written before its slot goes away.
  const auto* slot = exprCast<const VarExpr>(ctx.stack->back().get());
  if (slot && slot->kind == VarKind::StackSlot && !slot->visible) ctx.body->writer.flush();
  ExprPtr e = std::move(ctx.stack->back());
  ctx.stack->pop_back();
  if (e->height >= kMaxExpressionHeight) {
    writeError(ctx, "expression too deep");
    return placeholder();
  }
  return e;
}

void reportStackOverflow(DecompileContext& ctx) { writeError(ctx, "expression stack overflow"); }

void pushBinary(DecompileContext& ctx, int32_t pos, std::string_view op, int prio, bool rightAssoc) {
  ExprPtr right = popExpression(ctx);
  ExprPtr left = popExpression(ctx);
  auto binary = std::make_unique<BinaryExpr>(pos, std::move(left), std::move(right), prio, rightAssoc, op);
  if (!ctx.heightsBounded) binary->updateHeight();
  pushMeasured(ctx, std::move(binary));
}

void pushUnary(DecompileContext& ctx, int32_t pos, std::string_view op) {
  ExprPtr operand = popExpression(ctx);
  pushExpression(ctx, std::make_unique<UnaryExpr>(pos, std::move(operand), op));
}

void pushOperator(DecompileContext& ctx, int32_t pos, const OperatorEntry& op) {
  const std::string_view text = printedOperator(op);
  if (op.kind == OperatorKind::Prefix)
    pushUnary(ctx, pos, text);
  else
    pushBinary(ctx, pos, text, op.priority, op.rightAssoc);
}

int32_t collectAssignment(DecompileContext& ctx, int32_t pc, int32_t limit) {
  // The body's lists, for their room: no assignment of a body runs inside
  // another of the same body (a nested function printed meanwhile has its own).
  std::vector<ExprPtr>& targets = ctx.body->assignmentTargets;
  std::vector<ExprPtr>& values = ctx.body->assignmentValues;
  targets.clear();
  values.clear();
  int settables = 0;
  while (pc < limit) {
    DecodedInstruction d = instructionAt(ctx, pc);
    if (!isStoreOp(d.opcode)) break;
    if (d.family == SETLOCAL) {
      targets.push_back(
          std::make_unique<VarExpr>(kNoAddress, localText(ctx, d.operand), VarKind::Local, d.operand));
    } else if (d.family == SETGLOBAL) {
      targets.push_back(std::make_unique<VarExpr>(kNoAddress, nameConstant(ctx, d.operand), VarKind::Global));
    } else {
      targets.push_back(std::make_unique<IndexExpr>(kNoAddress, nullptr, nullptr));
      if (d.family == SETTABLE) settables++;
    }
    pc += d.size;
    const auto* top = topAs<VarExpr>(ctx);
    ExprPtr value = popExpression(ctx);
    if (!(top && top->kind == VarKind::ExtraResult)) values.push_back(std::move(value));
  }
  // That POP removes the tables and keys the statement has used.
  if (settables > 0 && pc < limit && instructionAt(ctx, pc).family == POP) pc += instructionAt(ctx, pc).size;
  for (ExprPtr& target : targets) {
    if (auto* index = exprCast<IndexExpr>(target.get())) {
      index->key = popExpression(ctx);
      index->object = popExpression(ctx);
      if (!ctx.heightsBounded) index->updateHeight();
    }
  }
  // The values print last popped first; values[0] is the last one.
  std::vector<ExprPtr> surplus = std::move(ctx.body->surplus);
  ctx.body->surplus.clear();
  size_t dropped = 0;  // of the last values
  if (surplus.empty() && values.size() > 1) {
    // Nils that one PUSHNIL added to fill the targets come back by themselves.
    size_t padding = 0;
    for (const ExprPtr& v : values) {
      const auto* nil = exprCast<const VarExpr>(v.get());
      if (!nil || nil->kind != VarKind::Nil || nil->pos != values[0]->pos) break;
      padding++;
    }
    if (padding >= 2) dropped = std::min(padding, values.size() - 1);
  }
  StatementWriter& writer = ctx.body->writer;
  if (writer.beginLine(ctx.indent)) {
    SourceOutput& out = writer.stream();
    for (size_t i = targets.size(); i-- > 0;) {
      writer.expression(targets[i].get());
      if (i > 0) out.write(", ");
    }
    out.write(" = ");
    bool first = true;
    for (size_t i = values.size(); i-- > dropped;) {
      if (!first) out.write(", ");
      writer.expression(values[i].get());
      first = false;
    }
    for (const ExprPtr& s : surplus) {
      if (!first) out.write(", ");
      writer.expression(s.get());
      first = false;
    }
    writer.endLine();
  }
  surplus.clear();
  values.clear();
  targets.clear();
  return pc;
}

namespace {

// Takes the value instructions from pc on, while they are whole and before
// `stop` (at least two bytes before the end of the code, as each row reads
// the two bytes after its opcode), up to the first declaration point or
// possible loop head after pc; returns where it stopped, pc itself when
// execute is to take the instruction there.
[[gnu::always_inline]] inline int32_t runValues(DecompileContext& ctx, int32_t pc, int32_t stop,
                                                const CodeIndex::LoopHeads& heads) {
  const uint8_t* const code = ctx.proto->code;
  while (pc < stop) {
    const uint8_t* at = code + pc;
    const ValueRow& r = kValueRows[*at];
    const int32_t operand = r.impliedOperand + (at[1] & r.firstByteMask) + ((at[2] & r.secondByteMask) << 8);
    const int32_t next = pc + r.size;
    if (!pushValue(ctx, r, operand, next)) break;
    pc = next;
    if (ctx.localDecls->count(pc) > 0 || pc >= heads.nextHead()) break;
  }
  return pc;
}

}  // namespace

void decompileBlock(DecompileContext& ctx, int32_t start, int32_t end) {
  RecursionGuard guard;
  if (guard.tooDeep()) {
    writeError(ctx, "nesting too deep");
    return;
  }
  const int32_t codeLength = ctx.proto->codeLength;
  const bool hasEnd = end != kNoAddress;
  const int32_t limit = !hasEnd || end > codeLength ? codeLength : end;
  const int entryDoDepth = ctx.doDepth;
  // Loop heads come from the code index when the block starts where the
  // index reads an instruction; else from a scan of the block.
  const CodeIndex& code = ctx.body->code;
  const bool indexed = code.startsInstruction(start);
  const int32_t loopStop = indexed ? std::min(limit, code.endcodeFrom(start)) : limit;
  const std::map<int32_t, int32_t> loopHeads =
      indexed ? std::map<int32_t, int32_t>() : scanLoopHeads(ctx, start, limit);
  CodeIndex::LoopHeads indexedHeads(code, start);
  const int32_t valueStop = indexed && !ctx.shapesOnly ? std::min(limit, codeLength - 2) : 0;
  int32_t pc = start;
  while (pc < limit) {
    if (ctx.localDecls->count(pc) > 0) {
      if (ctx.shapesOnly) throw ShapeWalkGaveUp();
      declareLocals(ctx, pc);
    }
    int32_t next;
    int32_t loopJump = kNoAddress;
    if (indexed) {
      loopJump = indexedHeads.loopJump(pc, loopStop);
    } else if (auto head = loopHeads.find(pc); head != loopHeads.end()) {
      loopJump = head->second;
    }
    if (loopJump != kNoAddress) {
      next = decompileRepeat(ctx, pc, loopJump);
    } else if (pc >= kBodyStart && pc < valueStop && (next = runValues(ctx, pc, valueStop, indexedHeads)) != pc) {
      // a run of value instructions
    } else {
      const DecodedInstruction d = instructionAt(ctx, pc);
      next = ctx.shapesOnly ? executeShape(ctx, pc, d, limit, hasEnd) : execute(ctx, pc, d, limit, hasEnd);
      if (next == kNoAddress) break;
    }
    pc = next > pc ? next : pc + 1;
  }
  while (ctx.doDepth > entryDoDepth) closeDoBlock(ctx);
}
