/*
 * Turns allocation, resizing and freeing into one operation and picks capacities for vectors and
 * hash tables. growVector chooses a capacity and hands it to reallocBlock, which raises an error
 * on failure, so callers need no nullptr test. In the fuzzing build reallocBlock also updates
 * shared counters that bound live bytes and total growth.
 */
#include "core/object/memory.h"

#include <cstdlib>

#include "core/runtime/state.h"

#ifdef IXO_FUZZ_LIMITS
#include <malloc.h>

// The shipped build carries no counter.
int64_t memoryLimit = INT64_MAX;
int64_t memoryInUse = 0;
int64_t allocationBudget = INT64_MAX;
#endif

void* reallocBlock(void* block, size_t newSize) {
#ifdef IXO_FUZZ_LIMITS
  // Only growth is refused: a shrink or a free always goes through.
  int64_t oldSize = block != nullptr ? int64_t(malloc_usable_size(block)) : 0;
  int64_t growth = newSize > size_t(INT64_MAX) ? INT64_MAX : int64_t(newSize) - oldSize;
  if (growth > 0 && (growth > memoryLimit - memoryInUse || growth > allocationBudget))
    raiseError("not enough memory");
  if (growth > 0) allocationBudget -= growth;
#endif
  if (newSize == 0) {
    std::free(block);
#ifdef IXO_FUZZ_LIMITS
    memoryInUse -= oldSize;
#endif
    return nullptr;
  }
  void* p = std::realloc(block, newSize);
  if (p == nullptr) raiseError("not enough memory");
#ifdef IXO_FUZZ_LIMITS
  memoryInUse += int64_t(malloc_usable_size(p)) - oldSize;
#endif
  return p;
}

int32_t growVector(void** vectorRef, int32_t count, size_t elementSize,
                   const char* overflowMessage, int32_t limit) {
  if (count >= limit) raiseError(overflowMessage);
  // Computed in 64 bits because doubling a large count would overflow int32_t: 1500000000 gives
  // 3000000000, which is then cut to the limit.
  int64_t wanted = count == 0 ? 32 : int64_t(count) * 2;
  int32_t capacity = wanted > limit ? limit : int32_t(wanted);
  *vectorRef = reallocBlock(*vectorRef, size_t(capacity) * elementSize);
  return capacity;
}

static const int32_t kTableSizes[] = {
    5,      11,     23,     47,      97,      197,     397,     797,
    1597,   3203,   6421,   12853,   25717,   51437,   102811,  205619,
    411233, 822433, 1644817, 3289613, 6579211, 13158023, kMaxCount,
};

int32_t nextTableSize(int32_t n) {
  for (int32_t size : kTableSizes) {
    // The last entry only ends the list and is never returned, so n = 13158023 raises. The
    // comparison is strict: n = 5 gives 11.
    if (size == kMaxCount) break;
    if (size > n) return size;
  }
  raiseError("table overflow");
}
