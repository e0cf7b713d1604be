#include "core/object/collector.h"

#include "core/object/memory.h"
#include "core/runtime/state.h"

// Allocation is counted in blockCount from the start; marking and sweeping
// arrive with the tasks, whose saved stacks are roots. Until then nothing is
// freed before closeState, and a check keeps the threshold ahead of the count.
void checkCollection() {
  InterpreterState* S = currentState;
  if (S->blockCount >= S->collectThreshold) collectGarbage(0);
}

int32_t collectGarbage(int32_t limit) {
  InterpreterState* S = currentState;
  int64_t next = limit == 0 ? 2 * int64_t(S->blockCount) : int64_t(S->blockCount) + limit;
  S->collectThreshold = next > kMaxCount ? kMaxCount : int32_t(next);
  return 0;
}
