/*
 * Lets host code exchange values with scripts through a window on the value stack. The values the
 * host has pushed lie from window.base to the top. An operation that gives an object inserts it at
 * window.base and raises the base by one, so objects gather just below the pushed values.
 * Operations that take a fixed number of pushed values count them with checkArgs before touching
 * the stack. Calls place the function at window.base for protectedCall, and beginBlock and
 * endBlock bracket objects that can be dropped together.
 */
#include "core/runtime/hostapi.h"

#include <cstring>

#include "core/object/collector.h"
#include "core/object/istring.h"
#include "core/object/proto.h"
#include "core/object/reference.h"
#include "core/object/table.h"
#include "core/runtime/call.h"
#include "core/runtime/error.h"
#include "core/runtime/operations.h"
#include "core/runtime/tagmethod.h"

// Object 5 is slot 4. Object 0 would land before the stack, so callers rule it out first.
static Value* slotOf(IxoObject o) { return currentState->stack + (o - 1); }

// What the host sees of a slot: running-function marks read as functions.
static Value unmarked(const Value& v) {
  Value copy = v;
  switch (v.tag) {
    case IXO_T_CLOSUREMARK: copy.tag = IXO_T_CLOSURE; break;
    case IXO_T_FUNCTIONMARK: copy.tag = IXO_T_FUNCTION; break;
    case IXO_T_CFUNCTIONMARK: copy.tag = IXO_T_CFUNCTION; break;
    default: break;
  }
  return copy;
}

// Counts from window.base, so objects already given do not pass as arguments.
static void checkArgs(int32_t n) {
  InterpreterState* S = currentState;
  if (stackIndex(S->stackTop) - S->window.base < n)
    raiseError("API error - wrong number of arguments in C2ixo stack");
}

// Stores the value at window.base, below what the host has pushed, and
// gives its object number.
static IxoObject giveObject(const Value& v) {
  InterpreterState* S = currentState;
  // Copied first because v may refer to a slot that the insertion shifts. With base 5 and top 7,
  // the value goes into slot 5, the two pushed values move to slots 6 and 7, and both the new base
  // and the object number are 6.
  Value copy = v;
  insertBelowTop(stackIndex(S->stackTop) - S->window.base);
  S = currentState;
  S->stack[S->window.base] = copy;
  return ++S->window.base;
}

IxoObject getParam(int32_t n) {
  const HostWindow& w = currentState->window;
  return n < 1 || n > w.countIn ? 0 : w.firstIn + n;
}

bool isNil(IxoObject o) { return o == 0 || slotOf(o)->tag == IXO_T_NIL; }
// toNumber rewrites a numeric string in its slot, which lets getNumber read the number field
// straight after this test.
bool isNumber(IxoObject o) { return o != 0 && (slotOf(o)->tag == IXO_T_NUMBER || toNumber(slotOf(o)) == 0); }
bool isString(IxoObject o) {
  return o != 0 && (slotOf(o)->tag == IXO_T_STRING || slotOf(o)->tag == IXO_T_NUMBER);
}
bool isTable(IxoObject o) { return o != 0 && slotOf(o)->tag == IXO_T_TABLE; }
bool isUserData(IxoObject o) { return o != 0 && slotOf(o)->tag == IXO_T_USERDATA; }
bool isFunction(IxoObject o) {
  int32_t t = tagOf(o);
  return t == IXO_T_FUNCTION || t == IXO_T_CFUNCTION;
}
bool isCFunction(IxoObject o) { return tagOf(o) == IXO_T_CFUNCTION; }

int32_t tagOf(IxoObject o) {
  if (o == 0) return IXO_T_NIL;
  Value v = unmarked(*slotOf(o));
  switch (v.tag) {
    case IXO_T_USERDATA: return v.string->userTag();
    case IXO_T_TABLE: return v.table->userTag;
    // A closure reports the tag of the function it wraps, so isFunction and isCFunction need no
    // closure case of their own.
    case IXO_T_CLOSURE: return v.closure->values()[0].tag;
    default: return v.tag;
  }
}

double getNumber(IxoObject o) { return isNumber(o) ? slotOf(o)->number : 0; }

const char* getString(IxoObject o) {
  checkCollection();
  // The conversion replaces the value in the slot, so a number read this way is a string from then
  // on. A table or function gives nullptr and stays as it was.
  if (o == 0 || toString(slotOf(o)) != 0) return nullptr;
  return slotOf(o)->string->text();
}

int32_t getStringLength(IxoObject o) {
  checkCollection();
  if (o == 0 || toString(slotOf(o)) != 0) return 0;
  return slotOf(o)->string->length;
}

HostFunction getCFunction(IxoObject o) {
  if (!isCFunction(o)) return nullptr;
  Value v = unmarked(*slotOf(o));
  // isCFunction also accepts a closure over a host function, whose pointer sits in the closure's
  // first value.
  return v.tag == IXO_T_CLOSURE ? v.closure->values()[0].host : v.host;
}

void* getUserData(IxoObject o) { return isUserData(o) ? slotOf(o)->string->hostPointer() : nullptr; }

void pushNil() { pushValue(nilValue); }
void pushNumber(double n) { pushValue(makeNumber(narrowToFloat(n))); }

void pushLString(const char* bytes, int32_t length) {
  // The push comes before checkCollection so that the new string is already on the stack if a
  // collection runs.
  pushValue(makeString(internStringLen(bytes, size_t(length))));
  checkCollection();
}

void pushString(const char* text) {
  if (text == nullptr) {
    pushNil();
    return;
  }
  pushLString(text, int32_t(std::strlen(text)));
}

void pushCClosure(HostFunction f, int32_t n) {
  if (f == nullptr) raiseError("API error - attempt to push a NULL Cfunction");
  // The n values to capture must be pushed already; they are counted before the function goes on
  // top of them. With n = 0, makeClosure leaves the plain function.
  checkArgs(n);
  pushValue(makeHostFunction(f));
  makeClosure(n);
  checkCollection();
}

void pushCFunction(HostFunction f) { pushCClosure(f, 0); }

void pushUserTag(void* pointer, int32_t tag) {
  if (tag < 0 && tag != -1) checkUserTag(tag);
  Value v;
  v.tag = IXO_T_USERDATA;
  v.string = internUserData(pointer, tag);
  pushValue(v);
  checkCollection();
}

void pushUserData(void* pointer) { pushUserTag(pointer, 0); }

void pushObject(IxoObject o) {
  if (o == 0) raiseError("API error - attempt to push a NOOBJECT");
  pushValue(unmarked(*slotOf(o)));
}

// A reference without a value makes getRef return 0, which pushObject turns into an error.
// Otherwise a copy also stays in the object area.
void pushRef(int32_t r) { pushObject(getRef(r)); }

IxoObject pop() {
  checkArgs(1);
  InterpreterState* S = currentState;
  // The value leaves the top and re-enters at window.base, so the stack height is unchanged but
  // one pushed value has become an object.
  Value v = *--S->stackTop;
  return giveObject(v);
}

IxoObject getGlobalObject(const char* name) {
  checkStack(2);
  getGlobal(internString(name));
  return pop();
}

IxoObject rawGetGlobal(const char* name) { return giveObject(internString(name)->globalValue); }

void setGlobalByName(const char* name) {
  checkArgs(1);
  checkStack(2);
  setGlobal(internString(name));
}

void rawSetGlobal(const char* name) {
  checkArgs(1);
  InternedString* s = internString(name);
  // The value stays on the stack until the global holds it, and is dropped only afterwards.
  setGlobalValue(s, currentState->stackTop[-1]);
  currentState->stackTop--;
}

IxoObject createTable() {
  // Collects before the table exists, since a new table is not on the stack until giveObject
  // stores it.
  checkCollection();
  return giveObject(makeTable(newTable(0)));
}

IxoObject getTableObject() {
  checkArgs(2);
  getTable();
  return pop();
}

IxoObject rawGetTable() {
  checkArgs(2);
  InterpreterState* S = currentState;
  Value* t = S->stackTop - 2;
  if (t->tag != IXO_T_TABLE) raiseError("indexed expression not a table in rawgettable");
  const Value* v = tableGet(t->table, t[1]);
  // A missing key reads as nil. The result is copied out before table and key are dropped.
  Value result = v != nullptr ? *v : nilValue;
  S->stackTop -= 2;
  return giveObject(result);
}

void setTableTop() {
  checkArgs(3);
  // Table, key and value are the three topmost slots, in that order. Mode 1 lets a settable method
  // take over; rawSetTable passes 0 to bypass it.
  setTable(stackIndex(currentState->stackTop) - 3, 1);
}

void rawSetTable() {
  checkArgs(3);
  setTable(stackIndex(currentState->stackTop) - 3, 0);
}

IxoObject getTagMethodObject(int32_t tag, const char* event) { return giveObject(getTagMethod(tag, event)); }

IxoObject setTagMethodObject(int32_t tag, const char* event) {
  checkArgs(1);
  Value method = currentState->stackTop[-1];
  setTagMethod(tag, event, &method);
  currentState->stackTop--;
  return giveObject(method);
}

void setTag(int32_t tag) {
  checkArgs(1);
  setTag(currentState->stackTop[-1], tag);
  currentState->stackTop--;
}

int32_t newTagFrom(int32_t tag) { return copyTagMethods(newTag(), tag); }

IxoObject setErrorMethod() {
  checkArgs(1);
  InterpreterState* S = currentState;
  // The old method is saved before the popped value overwrites it, so the host gets it back as an
  // object and can reinstate it later.
  Value old = S->errorMethod;
  S->errorMethod = *--S->stackTop;
  return giveObject(old);
}

int32_t ref(bool lock) {
  checkArgs(1);
  InterpreterState* S = currentState;
  int32_t r = makeReference(S->stackTop[-1], lock);
  currentState->stackTop--;
  return r;
}

IxoObject getRef(int32_t r) {
  const Value* v = getReference(r);
  // No object is stored when the reference has no value, so window.base stays put.
  return v == nullptr ? 0 : giveObject(*v);
}

void unref(int32_t r) { releaseReference(r); }

int callObject(IxoObject f) {
  if (f == 0) return 1;
  Value function = unmarked(*slotOf(f));
  InterpreterState* S = currentState;
  // Unlike giveObject, this leaves window.base alone, because protectedCall looks for the function
  // there. With base 5 and arguments in slots 5 and 6, the function goes to slot 5 and the
  // arguments to 6 and 7.
  insertBelowTop(stackIndex(S->stackTop) - S->window.base);
  currentState->stack[currentState->window.base] = function;
  return protectedCall(MULT_RESULTS);
}

// The function is first stored as an object, which raises window.base by one; callObject then
// inserts its copy above that, directly below the arguments.
int callByName(const char* name) { return callObject(getGlobalObject(name)); }

void beginBlock() {
  InterpreterState* S = currentState;
  if (S->savedWindowCount >= kSavedWindows) raiseError("too many nested blocks");
  S->savedWindows[S->savedWindowCount++] = S->window;
}

void endBlock() {
  InterpreterState* S = currentState;
  if (S->savedWindowCount == 0) raiseError("API error - wrong number of arguments in C2ixo stack");
  S->window = S->savedWindows[--S->savedWindowCount];
  // Cutting the stack back to the restored base drops the objects given and the values pushed
  // since beginBlock, so their numbers must not be used afterwards.
  adjustTop(S->window.base);
}

void registerFunction(const char* name, HostFunction f) {
  pushCFunction(f);
  setGlobalByName(name);
}

void registerFunctions(const HostFunctionEntry* list, int32_t count) {
  // The state must be open before the first push, which works on currentState.
  openState();
  for (int32_t i = 0; i < count; i++) registerFunction(list[i].name, list[i].function);
}

// The frame whose function sits in slot o - 1, or nullptr.
static CallFrame* frameOf(IxoObject o) {
  InterpreterState* S = currentState;
  // Searches from the innermost frame outwards and stops before the first entry of the array. A
  // function in slot o - 1 has its arguments from slot o, hence the test on argBase.
  for (CallFrame* f = S->frame; f > S->frames; f--)
    if (f->argBase == o) return f;
  return nullptr;
}

int32_t currentLine(IxoObject function) {
  CallFrame* f = frameOf(function);
  if (f == nullptr || !f->hasLineSlot) return -1;
  // The line is kept in the slot right after the function. The tag test guards against reading
  // that slot when it holds something else.
  const Value* slot = slotOf(function) + 1;
  if (slot >= currentState->stackTop || slot->tag != IXO_T_LINE) return -1;
  return slot->line;
}

static const FunctionProto* protoOf(IxoObject o) {
  Value v = unmarked(*slotOf(o));
  if (v.tag == IXO_T_CLOSURE) v = v.closure->values()[0];
  return v.tag == IXO_T_FUNCTION ? v.proto : nullptr;
}

void funcinfo(IxoObject function, const char** source, int32_t* line) {
  if (!isFunction(function)) raiseError("API - `funcinfo' called with a non-function value");
  const FunctionProto* p = protoOf(function);
  if (p != nullptr) {
    *source = p->sourceName != nullptr ? p->sourceName->text() : "";
    *line = p->definedAtLine;
  } else {
    *source = "(C)";
    *line = -1;
  }
}

// A local's slot, or 0 when it has no name at the current line or lies
// outside the function's own locals.
static IxoObject localSlot(IxoObject function, int32_t n, const char** name) {
  if (function == 0 || !isFunction(function)) return 0;
  const FunctionProto* p = protoOf(function);
  CallFrame* f = frameOf(function);
  if (p == nullptr || f == nullptr || n < 1) return 0;
  const char* found = getLocalName(p, n, currentLine(function));
  if (found == nullptr) return 0;
  // Locals follow the function's slot and the line slot, if there is one. For function object 10
  // with a line slot, slot 9 is the function, 10 the line and 11 the first local, which is object
  // 12.
  IxoObject o = function + n + (f->hasLineSlot ? 1 : 0);
  CallFrame* inner = f + 1;
  // The next inner frame's function slot ends this function's locals; for the innermost function
  // the stack top does.
  Value* end = inner <= currentState->frame ? currentState->stack + inner->argBase - 1 : currentState->stackTop;
  if (slotOf(o) >= end) return 0;
  if (name != nullptr) *name = found;
  return o;
}

IxoObject getLocal(IxoObject function, int32_t n, const char** name) { return localSlot(function, n, name); }

int setLocal(IxoObject function, int32_t n) {
  checkArgs(1);
  InterpreterState* S = currentState;
  // The value is popped before the lookup, so it cannot count as a local of the innermost
  // function. It is gone even when 0 is returned.
  Value v = *--S->stackTop;
  IxoObject o = localSlot(function, n, nullptr);
  if (o == 0) return 0;
  *slotOf(o) = v;
  return 1;
}

// Kept outside the function because the search routines take a plain predicate, which gets nothing
// but the candidate value.
static Value wanted;  // the object getObjectName looks for

static bool sameFunction(const Value& v) {
  Value w = wanted;
  if (v.tag != w.tag) return false;
  return valuesEqual(v, w);
}

const char* getObjectName(IxoObject o, const char** name) {
  *name = nullptr;
  if (o == 0) return "";
  wanted = unmarked(*slotOf(o));
  // Tag methods are searched first, so a function that is both a tag method and a global is
  // reported as a tag method.
  if (const char* event = findTagMethodName(sameFunction)) {
    *name = event;
    return "tag-method";
  }
  if (const char* global = findGlobalName(sameFunction)) {
    *name = global;
    return "global";
  }
  return "";
}
