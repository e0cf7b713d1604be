#include "core/runtime/call.h"

#include <cstring>

#include "core/object/collector.h"
#include "core/object/istring.h"
#include "core/object/memory.h"
#include "core/object/proto.h"
#include "core/object/table.h"
#include "core/runtime/error.h"
#include "core/runtime/tagmethod.h"
#include "core/runtime/vm.h"

CallHook callHook = nullptr;
LineHook lineHook = nullptr;

// The stack may hold this many slots in use. While the error method runs it
// may use a little more, so that reporting an overflow cannot overflow again.
constexpr int32_t kStackLimit = 6000;
constexpr int32_t kErrorMethodStack = 1000;
constexpr int32_t kStackGrowth = 128;

// Resizes an array of `used` live elements to newSize. The stack-always-moves
// build takes a fresh block every time, so that a position held as a pointer
// across a room check shows up at once under the sanitizers.
template <class T>
static T* resizeArray(T* array, int32_t used, int32_t newSize) {
#ifdef IXO_STACK_MOVES
  auto* moved = static_cast<T*>(reallocBlock(nullptr, sizeof(T) * size_t(newSize)));
  std::memcpy(static_cast<void*>(moved), array, sizeof(T) * size_t(used));
  reallocBlock(array, 0);
  return moved;
#else
  (void)used;
  return static_cast<T*>(reallocBlock(array, sizeof(T) * size_t(newSize)));
#endif
}

static void resizeStack(int32_t newSize) {
  InterpreterState* S = currentState;
  int32_t top = stackIndex(S->stackTop);
  S->stack = resizeArray(S->stack, top, newSize);
  S->stackTop = S->stack + top;
  S->stackLast = S->stack + newSize - 1;
}

void checkStack(int32_t n) {
  InterpreterState* S = currentState;
  int32_t top = stackIndex(S->stackTop);
  int32_t limit = S->errorMethodRunning ? kStackLimit + kErrorMethodStack : kStackLimit;
  bool overflow = int64_t(top) + n >= limit;
#ifndef IXO_STACK_MOVES
  if (S->stackLast - S->stackTop > n && !overflow) return;
#endif
  int32_t size = int32_t(S->stackLast - S->stack) + 1;
  if (S->stackLast - S->stackTop <= n) size += n + kStackGrowth;
  resizeStack(size);
  // Measured on the slots in use, so a caught overflow recurs at the same
  // depth and the array stays bounded; the room just made serves the report.
  if (overflow) raiseError(stackedFunction(100) != 0 ? "stack size overflow" : "Ixo2C - C2Ixo overflow");
}

void adjustTop(int32_t index) {
  InterpreterState* S = currentState;
  Value* target = S->stack + index;
  if (target > S->stackTop) {
    if (target > S->stackLast) {
      checkStack(int32_t(target - S->stackTop));
      target = S->stack + index;
    }
    while (S->stackTop < target) *S->stackTop++ = nilValue;
  }
  S->stackTop = target;
}

void insertBelowTop(int32_t n) {
  InterpreterState* S = currentState;
  if (S->stackTop >= S->stackLast) checkStack(1);
  Value* top = S->stackTop;
  std::memmove(static_cast<void*>(top - n + 1), top - n, sizeof(Value) * size_t(n));
  S->stackTop++;
}

void pushValue(const Value& v) {
  InterpreterState* S = currentState;
  // The limit is checked on every push, so that values piling up through the
  // host overflow at the same count each time.
  if (S->stackTop >= S->stackLast || S->stackTop - S->stack >= kStackLimit - 1) {
    Value copy = v;  // v may live in the stack that is about to move
    checkStack(1);
    *S->stackTop++ = copy;
    return;
  }
  *S->stackTop++ = v;
}

static bool isMark(int32_t tag) {
  return tag == IXO_T_CLOSUREMARK || tag == IXO_T_FUNCTIONMARK || tag == IXO_T_CFUNCTIONMARK;
}

int32_t stackedFunction(int32_t level) {
  InterpreterState* S = currentState;
  for (Value* slot = S->stackTop - 1; slot >= S->stack; slot--) {
    if (isMark(slot->tag) && level-- == 0) return stackIndex(slot) + 1;
  }
  return 0;
}

// The error method gets a few levels of its own, so that the overflow it
// is asked to report can be reported.
constexpr int32_t kErrorMethodNesting = 10;

HostNesting::HostNesting() {
  InterpreterState* S = currentState;
  int32_t limit = kMaxHostNesting + (S->errorMethodRunning ? kErrorMethodNesting : 0);
  if (S->hostNesting >= limit) raiseError("stack size overflow");
  S->hostNesting++;
}

static void withEmptyWindow(auto&& report) {
  InterpreterState* S = currentState;
  HostWindow saved = S->window;
  int32_t top = stackIndex(S->stackTop);
  S->window = {top, top, 0};
  report();
  S = currentState;
  S->stackTop = S->stack + top;
  S->window = saved;
}

void reportCall(int32_t function, const char* source, int32_t line) {
  withEmptyWindow([&] { callHook(function, source, line); });
}

void reportLine(int32_t line) {
  withEmptyWindow([&] { lineHook(line); });
}

// Doubles the frame array when the next frame would reach its end; the
// stack-always-moves build moves it at every push, growing only as needed.
static void growFrames() {
  InterpreterState* S = currentState;
  int32_t current = int32_t(S->frame - S->frames);
  int32_t oldSize = S->framesSize;
  bool full = S->frame + 1 >= S->framesEnd;
  if (full && oldSize > kMaxCount / 2) raiseError("not enough memory");
  int32_t newSize = full ? oldSize * 2 : oldSize;
  S->frames = resizeArray(S->frames, oldSize, newSize);
  std::memset(static_cast<void*>(S->frames + oldSize), 0, sizeof(CallFrame) * size_t(newSize - oldSize));
  S->framesSize = newSize;
  S->framesEnd = S->frames + newSize;
  S->frame = S->frames + current;
}

// Packs the values from firstExtra to the top into the table that becomes
// the local after the fixed parameters.
static void adjustVarargs(int32_t firstExtra) {
  InterpreterState* S = currentState;
  if (stackIndex(S->stackTop) < firstExtra) adjustTop(firstExtra);  // missing fixed arguments are nil
  int32_t n = stackIndex(S->stackTop) - firstExtra;
  Table* t = newTable(n + 1);
  for (int32_t i = 0; i < n; i++) *tableSet(t, makeNumber(float(i + 1))) = S->stack[firstExtra + i];
  *tableSet(t, makeString(internString("n"))) = makeNumber(float(n));
  S->stackTop = S->stack + firstExtra;
  *S->stackTop++ = makeTable(t);  // room: the frame's need was secured
}

void pushFrame(int32_t functionSlot, int32_t firstArg, int32_t resultCount) {
  InterpreterState* S = currentState;
#ifdef IXO_STACK_MOVES
  growFrames();
#else
  if (S->frame + 1 >= S->framesEnd) growFrames();
#endif
  CallFrame* f = S->frame + 1;
  Value* slot = S->stack + functionSlot;
  Value function = *slot;
  f->closure = nullptr;
  if (slot->tag == IXO_T_CLOSURE) {
    f->closure = slot->closure;
    function = slot->closure->values()[0];
    slot->tag = IXO_T_CLOSUREMARK;
  } else {
    slot->tag = function.tag == IXO_T_CFUNCTION ? IXO_T_CFUNCTIONMARK : IXO_T_FUNCTIONMARK;
  }
  f->argBase = firstArg;
  f->resultCount = resultCount;
  f->hasLineSlot = false;
  if (function.tag == IXO_T_CFUNCTION) {
    f->proto = nullptr;
    f->pc = nullptr;
    S->frame = f;
    return;
  }
  FunctionProto* proto = function.proto;
  f->proto = proto;
  f->pc = proto->code + 2;
  S->frame = f;
  if (callHook != nullptr)
    reportCall(functionSlot + 1, proto->sourceName ? proto->sourceName->text() : "", proto->definedAtLine);
  checkStack(proto->code[0] + 5);
  int params = proto->code[1];
  if (params >= kVarargFlag) {
    checkCollection();
    adjustVarargs(firstArg + params - kVarargFlag);
  } else {
    adjustTop(firstArg + params);
  }
}

void popFrame(int32_t firstResult) {
  InterpreterState* S = currentState;
  if (S->frame == S->frames) raiseError("call stack underflow");
  CallFrame* f = S->frame;
  if (f->resultCount != MULT_RESULTS) adjustTop(firstResult + f->resultCount);
  int32_t count = stackIndex(S->stackTop) - firstResult;
  Value* destination = S->stack + f->argBase - 1;
  std::memmove(static_cast<void*>(destination), S->stack + firstResult, sizeof(Value) * size_t(count));
  S->stackTop = destination + count;
  S->frame--;
}

static int32_t callHostFunction(HostFunction function, int32_t firstArg) {
  InterpreterState* S = currentState;
  HostWindow saved = S->window;
  int32_t top = stackIndex(S->stackTop);
  S->window = {top, firstArg, top - firstArg};
  if (callHook != nullptr) reportCall(firstArg, "(C)", -1);
  function();
  if (callHook != nullptr) reportCall(0, "(return)", 0);
  S = currentState;
  int32_t first = S->window.base;
  S->window = saved;
  return first;
}

// A host closure receives its upvalues as its first arguments.
static int32_t callHostClosure(Closure* closure, HostFunction function, int32_t firstArg) {
  InterpreterState* S = currentState;
  int32_t k = closure->upvalueCount;
  checkStack(k);
  Value* args = S->stack + firstArg;
  int32_t count = stackIndex(S->stackTop) - firstArg;
  std::memmove(static_cast<void*>(args + k), args, sizeof(Value) * size_t(count));
  std::memcpy(static_cast<void*>(args), closure->values() + 1, sizeof(Value) * size_t(k));
  S->stackTop += k;
  return callHostFunction(function, firstArg);
}

static bool isCallable(const Value& v) {
  return v.tag == IXO_T_FUNCTION || v.tag == IXO_T_CFUNCTION || v.tag == IXO_T_CLOSURE;
}

void callFunction(int32_t firstArg, int32_t resultCount) {
  HostNesting nesting;
  InterpreterState* S = currentState;
  int32_t functionSlot = firstArg - 1;
  Value f = S->stack[functionSlot];
  int32_t first;
  switch (f.tag) {
    case IXO_T_CLOSURE: {
      Value inner = f.closure->values()[0];
      pushFrame(functionSlot, firstArg, resultCount);
      first = inner.tag == IXO_T_CFUNCTION ? callHostClosure(f.closure, inner.host, firstArg)
                                           : execute(currentState->frame);
      break;
    }
    case IXO_T_CFUNCTION:
      pushFrame(functionSlot, firstArg, resultCount);
      first = callHostFunction(f.host, firstArg);
      break;
    case IXO_T_FUNCTION:
      pushFrame(functionSlot, firstArg, resultCount);
      first = execute(currentState->frame);
      break;
    default: {
      // The method receives the called object followed by the arguments. A
      // method that is not itself a function would chain without end.
      Value method = tagMethod(effectiveTag(f), EVENT_FUNCTION);
      if (!isCallable(method)) raiseError("call expression not a function");
      callTagMethod(method, stackIndex(S->stackTop) - functionSlot, resultCount);
      return;
    }
  }
  if (first < 0) return;  // a task suspended: its frames stay in place
  popFrame(first);
}

void callTagMethod(const Value& method, int32_t n, int32_t resultCount) {
  Value m = method;  // the method's row may move while it runs
  insertBelowTop(n);
  InterpreterState* S = currentState;
  S->stackTop[-n - 1] = m;
  callFunction(stackIndex(S->stackTop) - n, resultCount);
}

int protectedCall(int32_t resultCount) {
  InterpreterState* S = currentState;
  HostWindow saved = S->window;
  int32_t frameIndex = int32_t(S->frame - S->frames);
  int status = runProtected([&] { callFunction(saved.base + 1, resultCount); });
  S = currentState;
  if (status == 0) {
    int32_t count = stackIndex(S->stackTop) - saved.base;
    S->window.firstIn = saved.base;
    S->window.countIn = count;
    S->window.base = saved.base + count;
  } else {
    S->window = saved;
    S->stackTop = S->stack + saved.base;
    S->frame = S->frames + frameIndex;
  }
  return status;
}
