#include "core/frontend/codegen.h"

#include <array>
#include <cstring>

#include "core/bytecode/opcode.h"
#include "core/frontend/lexer.h"
#include "core/object/istring.h"
#include "core/object/memory.h"
#include "core/object/proto.h"

bool generateDebugInfo = false;

static const char kCodeTooLong[] = "code too long (limit=64K)";

static FunctionState* current(SourceScanner* scanner) { return scanner->function; }

void changeStack(SourceScanner* scanner, int delta) {
  FunctionState* fs = current(scanner);
  fs->stackSize += delta;
  // Only a new maximum needs the limit check, because the recorded maximum has already passed it.
  // Staying within 255 lets it fit the single header byte.
  if (fs->stackSize > fs->maxStackSize) {
    if (fs->stackSize > kMaxStackSize) lexError(scanner, "function/expression too complex");
    fs->maxStackSize = fs->stackSize;
  }
}

void adjustStack(SourceScanner* scanner, int n) {
  // The operand is the count less one: n = 3 emits POP 2 and n = -2 emits PUSHNIL 1. Zero emits
  // nothing.
  if (n > 0)
    emitOpArg(scanner, POP, n - 1, -n);
  else if (n < 0)
    emitOpArg(scanner, PUSHNIL, -n - 1, -n);
}

[[gnu::noinline]] static void growCode(FunctionState* fs, int32_t bytes) {
  while (int64_t(fs->pc) + bytes > fs->codeCapacity)
    fs->codeCapacity = growVector(&fs->proto->code, fs->codeCapacity, "code size overflow", kMaxCount);
}

// Checked before every instruction; the check inlines, the growth stays out of line.
void ensureCode(SourceScanner* scanner, int32_t bytes) {
  FunctionState* fs = current(scanner);
  if (int64_t(fs->pc) + bytes > fs->codeCapacity) growCode(fs, bytes);
}

void emitByte(SourceScanner* scanner, int byte) {
  ensureCode(scanner, 1);
  FunctionState* fs = current(scanner);
  fs->proto->code[fs->pc++] = uint8_t(byte);
}

void emitOp(SourceScanner* scanner, int op, int delta) {
  changeStack(scanner, delta);
  emitByte(scanner, op);
}

int encodeOpArg(SourceScanner* scanner, int32_t position, int op, int32_t arg, int delta, int count) {
  changeStack(scanner, delta);
  int length = encodeCanonical(op, arg, count, current(scanner)->proto->code + position);
  if (length == 0) lexError(scanner, kCodeTooLong);
  return length;
}

namespace {

// The canonical encodings of each family, read off the opcode table once, by
// form: 0 short (the operand added to the opcode), 1 base (an operand byte),
// 2 word, 3 no encoding. An instruction at the end of the code is put
// together as one 32-bit value from these, without a branch on its form
// (the operands of one family fall on all of them in turn): the opcode byte,
// the operand where the form has it, the count byte where it has one. The
// bytes past its size go into the room ensureCode keeps and are overwritten
// by what comes next.
struct FormEncoding {
  uint8_t opcode[4];
  uint8_t size[4];       // 0: the operand cannot be encoded
  uint8_t countShift[4];
  uint32_t addOperand[4];  // all ones where the operand is added to the opcode
  uint32_t operandMask[4];  // all ones where the operand follows the opcode
  uint32_t countMask[4];    // 0xFF where a count byte follows
  int32_t shortForms;
};

constexpr FormEncoding makeFormEncoding(int family) {
  FormEncoding e{};
  e.shortForms = shortFormCount(family);
  // Short: the first short form's row stands for all of them.
  if (e.shortForms > 0) {
    const OpcodeEntry& s = opcodeTable[family + 1];
    e.opcode[0] = uint8_t(family + 1);
    e.size[0] = uint8_t(s.size);
    e.addOperand[0] = ~0u;
    bool withCount = (s.classes & kClassCountByte) != 0;
    e.countShift[0] = 8;
    e.countMask[0] = withCount ? 0xFF : 0;
    e.operandMask[0] = !withCount && s.size == 2 ? ~0u : 0;
  }
  const OpcodeEntry& b = opcodeTable[family];
  e.opcode[1] = uint8_t(family);
  e.size[1] = uint8_t(b.size);
  e.operandMask[1] = b.size >= 2 ? ~0u : 0;
  e.countShift[1] = 16;
  e.countMask[1] = b.size == 3 ? 0xFF : 0;
  int wide = wideForm(family);
  if (wide >= 0) {
    const OpcodeEntry& w = opcodeTable[wide];
    e.opcode[2] = uint8_t(wide);
    e.size[2] = uint8_t(w.size);
    e.operandMask[2] = ~0u;
    e.countShift[2] = 24;
    e.countMask[2] = (w.classes & kClassCountByte) != 0 ? 0xFF : 0;
  }
  return e;
}

constexpr std::array<FormEncoding, kOpcodeCount> makeFormEncodings() {
  std::array<FormEncoding, kOpcodeCount> all{};
  for (int family = 0; family < kOpcodeCount; family++) all[size_t(family)] = makeFormEncoding(family);
  return all;
}

constexpr std::array<FormEncoding, kOpcodeCount> kFormEncodings = makeFormEncodings();

// The canonical encoding of family op with operand arg as the bytes of
// *word from the lowest; returns its size, 0 when arg cannot be encoded.
inline int encodeForm(int op, int32_t arg, int count, uint32_t* word) {
  const FormEncoding& e = kFormEncodings[size_t(op)];
  // A negative operand compares as too large for every form.
  uint32_t x = uint32_t(arg);
  int form = int(x >= uint32_t(e.shortForms)) + int(x > uint32_t(kMaxByteOperand)) + int(x > uint32_t(kMaxOperand));
  *word = (e.opcode[form] + (x & e.addOperand[form])) | ((x & e.operandMask[form]) << 8) |
          ((uint32_t(count) & e.countMask[form]) << e.countShift[form]);
  return e.size[form];
}

}  // namespace

void emitOpArg(SourceScanner* scanner, int op, int32_t arg, int delta, int count) {
  ensureCode(scanner, 4);
  changeStack(scanner, delta);
  FunctionState* fs = current(scanner);
  uint32_t word;
  int size = encodeForm(op, arg, count, &word);
  if (size == 0) lexError(scanner, kCodeTooLong);
  uint8_t* p = fs->proto->code + fs->pc;
  p[0] = uint8_t(word);
  p[1] = uint8_t(word >> 8);
  p[2] = uint8_t(word >> 16);
  p[3] = uint8_t(word >> 24);
  fs->pc += size;
}

// Two bytes match the middle encoding, so patching later moves the following code by one byte at
// most.
int32_t reserveJump(SourceScanner* scanner) {
  ensureCode(scanner, 2);
  FunctionState* fs = current(scanner);
  fs->proto->code[fs->pc] = 0;
  fs->proto->code[fs->pc + 1] = 0;
  fs->pc += 2;
  return fs->pc - 2;
}

int32_t reserveJumpPop(SourceScanner* scanner) {
  changeStack(scanner, -1);
  return reserveJump(scanner);
}

// Fills the placeholder of `reserved` bytes at position with family op and
// its operands, moving the code behind it; returns the change in length.
static int fillPlaceholder(SourceScanner* scanner, int32_t position, int32_t reserved, int op, int32_t arg,
                           int count) {
  FunctionState* fs = current(scanner);
  uint32_t word;
  int size = encodeForm(op, arg, count, &word);
  if (size == 0) lexError(scanner, kCodeTooLong);
  int growth = size - reserved;
  if (growth != 0) {
    if (growth > 0) ensureCode(scanner, growth);
    uint8_t* code = fs->proto->code;
    int32_t tail = fs->pc - (position + reserved);
    // Mostly a call closed as soon as it was emitted: nothing behind it.
    if (tail > 0) std::memmove(code + position + reserved + growth, code + position + reserved, size_t(tail));
    fs->pc += growth;
  }
  // Code follows: exactly its bytes.
  uint8_t* p = fs->proto->code + position;
  for (int i = 0; i < size; i++) p[i] = uint8_t(word >> (8 * i));
  return growth;
}

int patchOpArg(SourceScanner* scanner, int32_t position, int op, int32_t arg) {
  return fillPlaceholder(scanner, position, 2, op, arg, 0);
}

int patchJump(SourceScanner* scanner, int32_t position, int op, int32_t target) {
  // The distance counts from the placeholder's end: position 10 and target 20 give 8. It stays
  // right when patching changes the length, because a target behind the placeholder moves along
  // with that end.
  return patchOpArg(scanner, position, op, target - (position + 2));
}

void emitBackJump(SourceScanner* scanner, int op, int32_t target) {
  int32_t distance = current(scanner)->pc + 2 - target;
  // The distance counts from the end of the instruction: one byte further
  // when the jump needs its word form.
  int size = canonicalSize(op, distance);
  if (size == 0) lexError(scanner, kCodeTooLong);
  emitOpArg(scanner, op, distance + size - 2, 0);
}

// The returned slot is already counted but not yet filled, so callers store a value at once. They
// reach it through proto->consts again, since growth may have moved the table.
int32_t newConstant(FunctionState* fs) {
  FunctionProto* f = fs->proto;
  if (f->nconsts >= fs->constantCapacity)
    fs->constantCapacity = growVector(&f->consts, f->nconsts, "constant table overflow", kMaxOperand);
  return f->nconsts++;
}

int32_t stringConstant(FunctionState* fs, InternedString* s) {
  FunctionProto* f = fs->proto;
  int32_t n = f->nconsts;
  int32_t k = s->constIndex;
  if (n >= fs->constantCapacity) {
    // The table is full: growing it is for a new constant only.
    if (k >= 0 && k < n && f->consts[k].tag == IXO_T_STRING && f->consts[k].string == s) return k;
    k = newConstant(fs);
    f->consts[k] = makeString(s);
    s->constIndex = k;
    return k;
  }
  // Whether the hint holds is a branch names of a function take both ways
  // at random: both outcomes are worked out, the string put in the next
  // slot either way, and the count taken up only when it was new there.
  f->consts[n] = makeString(s);
  bool inRange = uint32_t(k) < uint32_t(n);
  int32_t inRangeMask = -int32_t(inRange);
  const Value& hinted = f->consts[(k & inRangeMask) | (n & ~inRangeMask)];
  bool found = inRange & (hinted.tag == IXO_T_STRING) & (hinted.string == s);
  int32_t index = found ? k : n;
  f->nconsts = n + int32_t(!found);
  s->constIndex = index;
  return index;
}

int32_t numberConstant(FunctionState* fs, float x) {
  // Newest first, so the highest equal index in the window is the one taken.
  int32_t oldest = fs->proto->nconsts - kNumberReuseWindow;
  int32_t seen = fs->numberCount < kNumberReuseWindow ? fs->numberCount : kNumberReuseWindow;
  for (int32_t j = 1; j <= seen; j++) {
    const NumberConstant& n = fs->numbers[(fs->numberCount - j) % kNumberReuseWindow];
    if (n.index < oldest) break;
    if (n.value == x) return n.index;
  }
  int32_t k = newConstant(fs);
  fs->proto->consts[k] = makeNumber(x);
  fs->numbers[fs->numberCount % kNumberReuseWindow] = {k, x};
  fs->numberCount++;
  return k;
}

void emitConstant(SourceScanner* scanner, int32_t index) { emitOpArg(scanner, PUSHCONSTANT, index, 1); }

void emitString(SourceScanner* scanner, InternedString* s) {
  emitConstant(scanner, stringConstant(current(scanner), s));
}

void emitNumber(SourceScanner* scanner, float x) {
  // Clamped into the operand's range (NaN to 0), truncation is the floor:
  // a whole operand is the one that comes back equal, a single branch where
  // the range tests made three for random numbers to mispredict. Written as
  // comparisons, which compile to two instructions, where std::fmin and
  // std::fmax are calls into the maths library.
  float low = x > 0.0f ? x : 0.0f;
  float clamped = low < float(kMaxOperand) ? low : float(kMaxOperand);
  int32_t whole = int32_t(clamped);
  if (float(whole) == x)
    emitOpArg(scanner, PUSHNUMBER, whole, 1);
  else
    emitConstant(scanner, numberConstant(current(scanner), x));
}

// The reads of the kinds up to DOTTED: one instruction with the operand.
struct PendingRead {
  int op;
  int delta;
};
constexpr PendingRead kPendingReads[] = {{GETGLOBAL, 1}, {PUSHLOCAL, 1}, {GETDOTTED, 0}};
static_assert(int(ExprKind::GLOBAL) == 0 && int(ExprKind::LOCAL) == 1 && int(ExprKind::DOTTED) == 2);

void pushPendingValue(SourceScanner* scanner, ExprRef* ref) {
  // Most operands are names and fields, which kinds follow each other at
  // random: read off a table, they take one branch rather than a switch.
  if (ref->kind <= ExprKind::DOTTED) {
    const PendingRead& read = kPendingReads[int(ref->kind)];
    emitOpArg(scanner, read.op, ref->info, read.delta);
  } else if (ref->kind == ExprKind::INDEXED) {
    emitOp(scanner, GETTABLE, -1);
  } else {
    closeCall(scanner, ref->info, 1);
  }
  *ref = {ExprKind::EXPRESSION, 0};
}

void storeVariable(SourceScanner* scanner, const ExprRef& ref) {
  switch (ref.kind) {
    case ExprKind::LOCAL: emitOpArg(scanner, SETLOCAL, ref.info, -1); break;
    case ExprKind::GLOBAL: emitOpArg(scanner, SETGLOBAL, ref.info, -1); break;
    // Table, key and value all leave the stack.
    case ExprKind::INDEXED: emitOp(scanner, SETTABLE0, -3); break;
    default: break;
  }
}

// A name's bit in the filters of local names.
static int filterBit(const InternedString* name) { return int((name->hash * 2654435761u) >> 24); }

static bool inFilter(const uint64_t* filter, const InternedString* name) {
  int bit = filterBit(name);
  return (filter[bit >> 6] >> (bit & 63)) & 1;
}

static void addToFilter(uint64_t* filter, const InternedString* name) {
  int bit = filterBit(name);
  filter[bit >> 6] |= uint64_t(1) << (bit & 63);
}

int findLocal(const FunctionState* fs, const InternedString* name) {
  if (!inFilter(fs->localFilter, name)) return -1;
  for (int i = fs->localCount - 1; i >= 0; i--)
    if (fs->localNames[i] == name) return i;
  return -1;
}

// A scope event for the debug records; nothing when they are off.
static void addLocalInfo(FunctionState* fs, InternedString* name, int32_t line) {
  if (fs->localInfoCapacity < 0) return;
  FunctionProto* f = fs->proto;
  if (fs->localInfoCount >= fs->localInfoCapacity)
    fs->localInfoCapacity = growVector(&f->localVarInfo, fs->localInfoCount, "", kMaxOperand);
  f->localVarInfo[fs->localInfoCount++] = {name, line};
}

void declareLocal(SourceScanner* scanner, InternedString* name, int n) {
  FunctionState* fs = current(scanner);
  int slot = fs->localCount + n;
  if (slot >= kMaxLocals) lexError(scanner, "too many local variables (limit=32)");
  fs->localNames[slot] = name;
  addToFilter(fs->localFilter, name);
  addLocalInfo(fs, name, scanner->line);
}

void activateLocal(SourceScanner* scanner, InternedString* name) {
  declareLocal(scanner, name, 0);
  current(scanner)->localCount++;
}

// The locals of the enclosing functions stay the same while a nested function
// is compiled (a function expression is inside one of their statements), so
// the filter is made once, when the function opens.
static void fillEnclosingFilter(FunctionState* fs) {
  for (uint64_t& word : fs->enclosingLocals) word = 0;
  for (const FunctionState* outer = fs->enclosing; outer != nullptr; outer = outer->enclosing)
    for (int i = 0; i < outer->localCount; i++) addToFilter(fs->enclosingLocals, outer->localNames[i]);
}

ExprRef resolveName(SourceScanner* scanner, InternedString* name, bool inEnclosing) {
  FunctionState* fs = inEnclosing ? current(scanner)->enclosing : current(scanner);
  int slot = findLocal(fs, name);
  if (slot >= 0) return {ExprKind::LOCAL, slot};
  if (inFilter(fs->enclosingLocals, name)) {
    for (const FunctionState* outer = fs->enclosing; outer != nullptr; outer = outer->enclosing)
      if (findLocal(outer, name) >= 0) syntaxError(scanner, "cannot access a variable in outer scope", name->text());
  }
  return {ExprKind::GLOBAL, stringConstant(fs, name)};
}

int upvalueIndex(SourceScanner* scanner, InternedString* name) {
  ExprRef ref = resolveName(scanner, name, true);
  FunctionState* fs = current(scanner);
  // Repeated uses of one variable share an entry. The index is also the order in which pushClosure
  // pushes the values.
  for (int i = 0; i < fs->upvalueCount; i++)
    if (fs->upvalues[i].kind == ref.kind && fs->upvalues[i].info == ref.info) return i;
  if (fs->upvalueCount >= kMaxUpvalues) lexError(scanner, "too many upvalues in a single function (limit=16)");
  fs->upvalues[fs->upvalueCount] = ref;
  return fs->upvalueCount++;
}

void pushUpvalue(SourceScanner* scanner, InternedString* name) {
  FunctionState* fs = current(scanner);
  // This check must come first, because resolving the name follows the enclosing pointer.
  if (fs->enclosing == nullptr) syntaxError(scanner, "cannot access upvalue in main", name->text());
  if (findLocal(fs, name) >= 0) syntaxError(scanner, "cannot access an upvalue in current scope", name->text());
  emitOpArg(scanner, PUSHUPVALUE, upvalueIndex(scanner, name), 1);
}

int32_t emitCall(SourceScanner* scanner, int argumentCount) {
  // The first two bytes wait for closeCall to fill in CALLFUNC and the result count. The function
  // header occupies positions 0 and 1, so a returned position is never 0, which can therefore mean
  // no open call.
  emitByte(scanner, 0);
  emitByte(scanner, 0);
  emitByte(scanner, argumentCount);
  return current(scanner)->pc - 1;
}

void closeCall(SourceScanner* scanner, int32_t position, int results) {
  if (position <= 0) return;
  FunctionState* fs = current(scanner);
  int arguments = fs->proto->code[position];
  // Accounted before patching: more results than the stack holds is a stack
  // overflow, not an operand CALLFUNC has no room for.
  if (results != MULT_RESULTS) changeStack(scanner, results);
  changeStack(scanner, -(arguments + 1));
  // The placeholder: opcode, result count and the argument count already there.
  fillPlaceholder(scanner, position - 2, 3, CALLFUNC, results, arguments);
}

void adjustAssignment(SourceScanner* scanner, int wanted, const ExprList& list) {
  int extra = list.count - wanted;
  if (list.openCall != 0) {
    // The open call's own value is not on the stack yet.
    if (extra - 1 < 0) {
      // The result byte cannot ask for 255 values: that count means all of them.
      if (-(extra - 1) >= MULT_RESULTS) lexError(scanner, "function/expression too complex");
      closeCall(scanner, list.openCall, -(extra - 1));
      return;
    }
    closeCall(scanner, list.openCall, 0);
    adjustStack(scanner, extra - 1);
  } else {
    adjustStack(scanner, extra);
  }
}

void flushList(SourceScanner* scanner, int32_t block, int n) {
  if (n == 0) return;
  emitOpArg(scanner, SETLIST, block, -n, n);
}

void flushRecord(SourceScanner* scanner, int n) {
  if (n == 0) return;
  // Three pairs give operand 2 and take six values off the stack, leaving the table.
  emitOpArg(scanner, SETMAP, n - 1, -2 * n);
}

void openFunction(SourceScanner* scanner, FunctionState* fs, InternedString* source) {
  *fs = FunctionState{};
  fs->proto = newProto();
  fs->proto->sourceName = source;
  fs->enclosing = scanner->function;
  fillEnclosingFilter(fs);
  fs->localInfoCapacity = generateDebugInfo ? 0 : -1;
  scanner->function = fs;
  emitByte(scanner, 0);
  emitByte(scanner, 0);
}

void setParameters(SourceScanner* scanner, int n, bool takesExtra) {
  FunctionState* fs = current(scanner);
  fs->localCount += n;
  if (takesExtra) {
    // Written before "arg" becomes a local, so the count covers only named parameters. With two of
    // them the stack and localCount still end at 3.
    fs->proto->code[1] = uint8_t(fs->localCount + kVarargFlag);
    changeStack(scanner, fs->localCount + 1);
    activateLocal(scanner, internString("arg"));
  } else {
    fs->proto->code[1] = uint8_t(fs->localCount);
    changeStack(scanner, fs->localCount);
  }
}

void closeFunction(SourceScanner* scanner) {
  FunctionState* fs = current(scanner);
  FunctionProto* f = fs->proto;
  // Emitted before the trimming below, since afterwards codeCapacity no longer matches the block
  // and nothing more may be added.
  emitOp(scanner, ENDCODE, 0);
  f->code[0] = uint8_t(fs->maxStackSize);
  f->code = static_cast<uint8_t*>(reallocBlock(f->code, size_t(fs->pc)));
  f->codeLength = fs->pc;
  f->consts = static_cast<Value*>(reallocBlock(f->consts, sizeof(Value) * size_t(f->nconsts)));
  if (fs->localInfoCapacity >= 0) {
    // The nameless record with line -1 terminates the list and must be in place before the block
    // is cut to size.
    addLocalInfo(fs, nullptr, -1);
    f->localVarInfo =
        static_cast<LocalVarInfo*>(reallocBlock(f->localVarInfo, sizeof(LocalVarInfo) * size_t(fs->localInfoCount)));
  }
  scanner->function = fs->enclosing;
}

void pushClosure(SourceScanner* scanner, const FunctionState* nested) {
  FunctionState* fs = current(scanner);
  int32_t k = newConstant(fs);
  fs->proto->consts[k] = makeProto(nested->proto);
  for (int i = 0; i < nested->upvalueCount; i++) {
    ExprRef ref = nested->upvalues[i];
    pushValue(scanner, ref);
  }
  emitConstant(scanner, k);
  if (nested->upvalueCount > 0) emitOpArg(scanner, CLOSURE, nested->upvalueCount, -nested->upvalueCount);
}

void emitLineInfo(SourceScanner* scanner) {
  FunctionState* fs = current(scanner);
  // The flag is read afresh for each call, unlike the local records, and an unchanged line emits
  // nothing.
  if (!generateDebugInfo || scanner->line == fs->lastLine) return;
  emitOpArg(scanner, SETLINE, scanner->line, 0);
  fs->lastLine = scanner->line;
}

void endBlockScope(SourceScanner* scanner, int previousCount) {
  FunctionState* fs = current(scanner);
  adjustStack(scanner, fs->localCount - previousCount);
  if (fs->localCount == previousCount) return;
  for (; fs->localCount > previousCount; fs->localCount--) addLocalInfo(fs, nullptr, scanner->line);
  // The names that went out of scope leave the filter.
  for (uint64_t& word : fs->localFilter) word = 0;
  for (int i = 0; i < fs->localCount; i++) addToFilter(fs->localFilter, fs->localNames[i]);
}
