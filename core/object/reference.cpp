/*
 * Hands out integer handles for script values, kept in a growing array in the interpreter state.
 * An entry's status alone decides whether its handle resolves: makeReference claims a free entry,
 * getReference reads it, and releaseReference frees it for reuse.
 */
#include "core/object/reference.h"

#include "core/object/memory.h"
#include "core/runtime/state.h"

static RefEntry*& entries() { return *reinterpret_cast<RefEntry**>(&currentState->refTable); }

int32_t makeReference(const Value& value, bool lock) {
  if (value.tag == IXO_T_NIL) return -1;
  InterpreterState* S = currentState;
  int32_t r = 0;
  while (r < S->refTableSize && entries()[r].status != REF_FREE) r++;
  if (r == S->refTableSize) {
    Value copy = value;  // growing does not run scripts, but keep it plain
    int32_t oldSize = S->refTableSize;
    S->refTableSize = growVector(&entries(), oldSize, "reference table overflow", kMaxCount);
    // The grown part is uninitialized, so it must be marked free before a later search reads it.
    // With 32 full entries r is 32, and 33 to 63 stay free.
    for (int32_t i = oldSize; i < S->refTableSize; i++) entries()[i].status = REF_FREE;
    entries()[r].value = copy;
  } else {
    entries()[r].value = value;
  }
  entries()[r].status = lock ? REF_LOCKED : REF_HELD;
  return r;
}

const Value* getReference(int32_t ref) {
  if (ref == -1) return &nilValue;
  if (ref < 0 || ref >= currentState->refTableSize) return nullptr;
  const RefEntry& e = entries()[ref];
  return e.status == REF_LOCKED || e.status == REF_HELD ? &e.value : nullptr;
}

void releaseReference(int32_t ref) {
  if (ref < 0 || ref >= currentState->refTableSize) return;
  entries()[ref].status = REF_FREE;
}
