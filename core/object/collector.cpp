#include "core/object/collector.h"

#include <algorithm>

#include "core/frontend/textbuffer.h"
#include "core/object/istring.h"
#include "core/object/memory.h"
#include "core/object/proto.h"
#include "core/object/reference.h"
#include "core/object/table.h"
#include "core/runtime/call.h"
#include "core/runtime/error.h"
#include "core/runtime/state.h"
#include "core/runtime/tagmethod.h"
#include "core/runtime/task.h"

// A debug build that collects at every check, so that an object reachable
// only from a C++ frame is freed at once and caught by the sanitizers.
#ifdef IXO_GC_STRESS
constexpr bool kStress = true;
#else
constexpr bool kStress = false;
#endif

NoCollection::NoCollection() { currentState->noCollect++; }
NoCollection::~NoCollection() { currentState->noCollect--; }

// The fuzzing build also collects at every 64th check, so that short runs
// reach the collector, the "gc" methods and the marking of task stacks.
static bool forced() {
#ifdef IXO_FUZZ_LIMITS
  static uint32_t checks = 0;
  return kStress || (++checks & 63) == 0;
#else
  return kStress;
#endif
}

// Collections are not forced while "gc" methods run: a method that
// allocates would otherwise start a collection that calls it again.
static bool finalizing = false;

void checkCollection() {
  InterpreterState* S = currentState;
  if (((forced() && !finalizing) || S->blockCount >= S->collectThreshold) && S->noCollect == 0 && !S->closing)
    collectGarbage(0);
}

namespace {

// Objects reached but not yet traversed, threaded through their own `gray`
// fields: marking a chain of a million tables needs no deep recursion and
// allocates nothing.
struct Gray {
  Table* tables = nullptr;
  Closure* closures = nullptr;
  FunctionProto* protos = nullptr;
};

// Marks an object that must be traversed and puts it on its gray list.
template <class T>
void shade(T* object, T*& list) {
  if (object->gc.marked != 0) return;
  object->gc.marked = 1;
  object->gray = list;
  list = object;
}

void markValue(Gray& gray, const Value& v) {
  switch (v.tag) {
    case IXO_T_STRING:
    case IXO_T_USERDATA:
      if (v.string->gc.marked == 0) v.string->gc.marked = 1;
      break;
    case IXO_T_TABLE:
      shade(v.table, gray.tables);
      break;
    case IXO_T_FUNCTION:
    case IXO_T_FUNCTIONMARK:
      shade(v.proto, gray.protos);
      break;
    case IXO_T_CLOSURE:
    case IXO_T_CLOSUREMARK:
      shade(v.closure, gray.closures);
      break;
    default:
      break;
  }
}

void markString(InternedString* s) {
  if (s != nullptr && s->gc.marked == 0) s->gc.marked = 1;
}

void propagate(Gray& gray) {
  for (;;) {
    if (Table* t = gray.tables) {
      gray.tables = t->gray;
      for (int32_t i = 0; i < t->size; i++) {
        const TableNode& n = t->nodes[i];
        if (n.key.tag == IXO_T_NIL) continue;
        markValue(gray, n.key);
        markValue(gray, n.value);
      }
    } else if (Closure* c = gray.closures) {
      gray.closures = c->gray;
      for (int32_t i = c->upvalueCount; i >= 0; i--) markValue(gray, c->values()[i]);
    } else if (FunctionProto* f = gray.protos) {
      gray.protos = f->gray;
      markString(f->sourceName);
      for (int32_t i = 0; i < f->nconsts; i++) markValue(gray, f->consts[i]);
      if (f->localVarInfo != nullptr)
        for (const LocalVarInfo* e = f->localVarInfo; e->line != -1; e++) markString(e->name);
    } else {
      return;
    }
  }
}

void markRange(Gray& gray, const Value* from, const Value* to) {
  for (const Value* v = from; v < to; v++) markValue(gray, *v);
}

void markRoots(Gray& gray) {
  InterpreterState* S = currentState;
  markRange(gray, S->stack, S->stackTop);
  for (Task* t = S->rootTask; t != nullptr; t = t->next) {
    if (t == S->currentTask) continue;
    if (t->saved.taskStatus != TASK_DONE)
      markRange(gray, t->saved.stack, t->saved.stackTop);
    else if (t->saved.stackTop > t->saved.stack)
      markValue(gray, t->saved.stack[0]);  // find_script still compares it
  }
  if (Task* t = S->switchedFrom; t != nullptr && t != S->currentTask)
    markRange(gray, t->saved.stack, t->saved.stackTop);
  for (GcHeader* h = S->globalList.next; h != nullptr; h = h->next) {
    auto* s = reinterpret_cast<InternedString*>(h);
    if (s->globalValue.tag == IXO_T_NIL) continue;
    markValue(gray, s->globalValue);
    markString(s);
  }
  auto* refs = static_cast<RefEntry*>(S->refTable);
  for (int32_t i = 0; i < S->refTableSize; i++)
    if (refs[i].status == REF_LOCKED) markValue(gray, refs[i].value);
  markValue(gray, S->errorMethod);
  for (int32_t tag = 0; tag >= S->lastTag; tag--)
    for (int e = 0; e < kEventCount; e++) markValue(gray, tagMethod(tag, e));
  markRange(gray, S->gcPending, S->gcPending + S->gcPendingCount);
}

bool isCollectable(const Value& v) {
  switch (v.tag) {
    case IXO_T_STRING:
    case IXO_T_USERDATA:
    case IXO_T_TABLE:
    case IXO_T_FUNCTION:
    case IXO_T_CLOSURE:
      return true;
    default:
      return false;
  }
}

bool isMarked(const Value& v) {
  switch (v.tag) {
    case IXO_T_STRING:
    case IXO_T_USERDATA:
      return v.string->gc.marked != 0;
    case IXO_T_TABLE:
      return v.table->gc.marked != 0;
    case IXO_T_FUNCTION:
      return v.proto->gc.marked != 0;
    case IXO_T_CLOSURE:
      return v.closure->gc.marked != 0;
    default:
      return true;
  }
}

void clearWeakReferences() {
  InterpreterState* S = currentState;
  auto* refs = static_cast<RefEntry*>(S->refTable);
  for (int32_t i = 0; i < S->refTableSize; i++)
    if (refs[i].status == REF_HELD && isCollectable(refs[i].value) && !isMarked(refs[i].value))
      refs[i].status = REF_COLLECTED;
}

bool hasGcMethod(const Value& v) { return tagMethod(effectiveTag(v), EVENT_GC).tag != IXO_T_NIL; }

void addPending(const Value& v) {
  InterpreterState* S = currentState;
  if (S->gcPendingCount == S->gcPendingSize)
    S->gcPendingSize = growVector(&S->gcPending, S->gcPendingSize, "not enough memory", kMaxCount);
  S->gcPending[S->gcPendingCount++] = v;
}

// Whether a tag made by newtag carries a "gc" method (user data can have one
// only through such a tag; tables also through their own tag).
bool anyNewTagGcMethod() {
  InterpreterState* S = currentState;
  for (int32_t tag = IXO_T_NIL - 1; tag >= S->lastTag; tag--)
    if (tagMethod(tag, EVENT_GC).tag != IXO_T_NIL) return true;
  return false;
}

// Unreachable tables and user data with a "gc" method, not yet finalized,
// are kept (with all they reach) until their method has run, so that no
// method ever sees freed memory. Each is flagged so it is called once. The
// walks are skipped when no tag has a method, the common case.
void keepFinalizable(Gray& gray) {
  InterpreterState* S = currentState;
  int32_t first = S->gcPendingCount;
  bool userData = anyNewTagGcMethod();
  bool tables = userData || tagMethod(IXO_T_TABLE, EVENT_GC).tag != IXO_T_NIL;
  for (GcHeader* h = tables ? S->tableList.next : nullptr; h != nullptr; h = h->next) {
    auto* t = reinterpret_cast<Table*>(h);
    if (t->gc.marked != 0 || t->finalized || !hasGcMethod(makeTable(t))) continue;
    addPending(makeTable(t));
    markValue(gray, makeTable(t));
  }
  auto* buckets = static_cast<StringBucket*>(S->stringTable);
  for (int b = 0; b < kStringBuckets && userData; b++) {
    for (int32_t i = 0; i < buckets[b].size; i++) {
      InternedString* u = buckets[b].slots[i];
      if (u == nullptr || u == &deletedString || u->constIndex != -1 || u->gc.marked != 0) continue;
      Value v;
      v.tag = IXO_T_USERDATA;
      v.string = u;
      if (!hasGcMethod(v)) continue;
      addPending(v);
      u->gc.marked = 1;
    }
  }
  // The list is popped from its end: reversed, the tables come first, in
  // list order, then the user data.
  std::reverse(S->gcPending + first, S->gcPending + S->gcPendingCount);
  propagate(gray);
}

template <class T>
T* sweepList(GcHeader* head) {
  T* freed = nullptr;
  GcHeader* node = head;
  while (GcHeader* h = node->next) {
    if (h->marked == 0) {
      node->next = h->next;
      h->next = freed == nullptr ? nullptr : reinterpret_cast<GcHeader*>(freed);
      freed = reinterpret_cast<T*>(h);
    } else {
      h->marked = 0;
      node = h;
    }
  }
  head->marked = 0;
  return freed;
}

void callPendingMethods() {
  InterpreterState* S = currentState;
  while (currentState->gcPendingCount > 0) {
    S = currentState;
    // Popped and flagged before its call, so it is never called twice, not
    // even when the state closes.
    Value v = S->gcPending[--S->gcPendingCount];
    if (v.tag == IXO_T_TABLE)
      v.table->finalized = true;
    else
      v.string->constIndex = kFinalizedUserData;  // still user data
    pushValue(v);  // reachable while its method runs
    int32_t slot = stackIndex(currentState->stackTop) - 1;
    callGcMethod(v);
    adjustTop(slot);
  }
}

}  // namespace

int32_t collectGarbage(int32_t limit) {
  InterpreterState* S = currentState;
  if (S->closing) return 0;
  int32_t before = S->blockCount;
  {
    Gray gray;
    markRoots(gray);
    propagate(gray);
    clearWeakReferences();
    keepFinalizable(gray);
    InternedString* strings = sweepStrings();
    Table* tables = sweepList<Table>(&S->tableList);
    FunctionProto* protos = sweepList<FunctionProto>(&S->protoList);
    Closure* closures = sweepList<Closure>(&S->closureList);
    int64_t raised = int64_t(S->collectThreshold) * 4;
    S->collectThreshold = raised > kMaxCount ? kMaxCount : int32_t(raised);
    freeTableList(tables);
    freeStringList(strings);
    freeProtoList(protos);
    freeClosureList(closures);
  }
  // The methods run in a text segment of their own, so the routine that was
  // building text when the collection started keeps it.
  if (S->gcPendingCount > 0 || tagMethod(IXO_T_NIL, EVENT_GC).tag != IXO_T_NIL) {
    int32_t segment = beginNestedText(0);
    struct Finalizing {
      bool saved = finalizing;
      Finalizing() { finalizing = true; }
      ~Finalizing() { finalizing = saved; }
    } running;
    callPendingMethods();
    callGcMethod(nilValue);
    endNestedText(segment);
  }
  S = currentState;
  int64_t next = limit == 0 ? 2 * int64_t(S->blockCount) : int64_t(S->blockCount) + limit;
  S->collectThreshold = next > kMaxCount ? kMaxCount : int32_t(next);
  return before - S->blockCount;
}
