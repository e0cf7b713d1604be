/*
 * Creates, destroys and switches the interpreter state that currentState points to. openState
 * allocates the state block first, then fills in its root task, stack, frames, strings, tag
 * methods and builtins. closeState runs the "gc" methods while the state is still whole, then
 * frees the objects, the tasks and the arrays, with the state block last. selectState swaps only
 * the pointer, so closeState acts on whichever state is selected.
 */
#include "core/runtime/state.h"

#include <cstring>

#include "core/frontend/lexer.h"
#include "core/lib/builtins.h"
#include "core/object/istring.h"
#include "core/object/memory.h"
#include "core/object/proto.h"
#include "core/object/table.h"
#include "core/runtime/error.h"
#include "core/runtime/tagmethod.h"

InterpreterState* currentState = nullptr;
int32_t nextTaskNumber = 0;

constexpr int32_t kInitialStack = 128;
constexpr int32_t kInitialFrames = 8;
constexpr int32_t kInitialTagRows = 16;

template <class T>
static T* allocZeroed(size_t count) {
  // Zeroing stands in for constructors: openState relies on null pointers, zero counts and false
  // flags in fields it does not set.
  auto* p = static_cast<T*>(reallocBlock(nullptr, sizeof(T) * count));
  std::memset(static_cast<void*>(p), 0, sizeof(T) * count);
  return p;
}

void openState() {
  if (currentState != nullptr) return;
  currentState = allocZeroed<InterpreterState>(1);
  InterpreterState* S = currentState;
  nextTaskNumber = 1;
  S->collectThreshold = 150;
  S->rootTask = S->currentTask = S->lastTask = allocZeroed<Task>(1);
  S->errorMethod = makeHostFunction(stderrorim);

  S->stack = allocZeroed<Value>(kInitialStack);
  S->stackTop = S->stack;
  S->stackLast = S->stack + kInitialStack - 1;
  S->frames = S->frame = allocZeroed<CallFrame>(kInitialFrames);
  S->framesSize = kInitialFrames;
  S->framesEnd = S->frames + kInitialFrames;

  initStringTable();
  initReservedWords();

  S->tagMethods = allocZeroed<Value>(size_t(kInitialTagRows) * kTagEvents);
  // A zeroed Value has tag 0, which is user data and not nil, so the 16 * 18 = 288 entries are set
  // explicitly.
  for (int32_t i = 0; i < kInitialTagRows * kTagEvents; i++) S->tagMethods[i] = makeNil();
  S->tagMethodRows = kInitialTagRows;
  // Rows 0 to 7 serve the built-in tags; newTag can hand out -8 to -15 before the table must grow.
  S->lastTag = IXO_T_NIL;

  internFixedString("table overflow");
  internFixedString("not enough memory");
  registerBuiltins();
  setGlobalValue(internString("_VERSION"), makeString(internString(kIxoVersion)));
}

// Every table, then every user-data record, gets its "gc" call, then nil
// signals the end. The lists are detached first, so objects those methods
// create get no call; each call has its own protected point, so one failing
// method is reported and the close goes on.
static void callCloseMethods(Table* tables, InternedString* userData) {
  auto call = [](const Value& v) { runProtected([&] { callGcMethod(v); }); };
  // An object whose method has run already gets no second call.
  for (Table* t = tables; t != nullptr; t = reinterpret_cast<Table*>(t->gc.next))
    if (!t->finalized) call(makeTable(t));
  for (InternedString* u = userData; u != nullptr; u = reinterpret_cast<InternedString*>(u->gc.next)) {
    if (u->constIndex == kFinalizedUserData) continue;
    Value v;
    v.tag = IXO_T_USERDATA;
    v.string = u;
    call(v);
  }
  // callGcMethod looks this up in nil's own row, tag -7.
  call(nilValue);
}

void closeState() {
  InterpreterState* S = currentState;
  if (S == nullptr) return;
  S->closing = true;  // no collection from here on
  InternedString* userData = collectUserData();
  S->collectThreshold = kMaxCount;
  auto* tables = reinterpret_cast<Table*>(S->tableList.next);
  // Emptied so that tables created by the close methods stay apart from the detached ones; both
  // lists are freed below.
  S->tableList.next = nullptr;
  S->stackTop = S->stack;
  S->window = HostWindow{};
  S->frame = S->frames;
  callCloseMethods(tables, userData);
  freeTableList(tables);
  freeTableList(reinterpret_cast<Table*>(S->tableList.next));
  freeProtoList(reinterpret_cast<FunctionProto*>(S->protoList.next));
  freeClosureList(reinterpret_cast<Closure*>(S->closureList.next));
  freeStringList(userData);
  freeAllStrings();
  for (Task* t = S->rootTask; t != nullptr;) {
    Task* next = t->next;
    // The current task's live context is in the state itself. Its saved copy may hold old pointers
    // to the same blocks, so freeing both could free a block twice.
    if (t != S->currentTask) {
      reallocBlock(t->saved.stack, 0);
      reallocBlock(t->saved.frames, 0);
      reallocBlock(t->saved.textBuffer.storage, 0);
    }
    reallocBlock(t, 0);
    t = next;
  }
  reallocBlock(S->stack, 0);
  reallocBlock(S->frames, 0);
  reallocBlock(S->tagMethods, 0);
  reallocBlock(S->refTable, 0);
  reallocBlock(S->gcPending, 0);
  reallocBlock(S->textBuffer.storage, 0);
  reallocBlock(S, 0);
  currentState = nullptr;
}

// After selecting nullptr, openState creates a separate state; the caller must keep the returned
// pointer to reach the old one.
InterpreterState* selectState(InterpreterState* state) {
  InterpreterState* previous = currentState;
  currentState = state;
  return previous;
}

