// The memory primitives every allocation of the system goes through.
#pragma once

#include <cstddef>
#include <cstdint>

// The largest count the system uses anywhere.
constexpr int32_t kMaxCount = 2147483645;

// Resizes, allocates (no block) or frees (newSize 0) a block; raises
// "not enough memory" on failure, leaving the old block as it was.
void* reallocBlock(void* block, size_t newSize);

#ifdef IXO_FUZZ_LIMITS
// The fuzzing build bounds the bytes live blocks may take: growing past
// memoryLimit raises "not enough memory". memoryInUse counts usable sizes.
extern int64_t memoryLimit;
extern int64_t memoryInUse;
// Bytes a run may still allocate in all, freed or not: a loop that builds
// ever longer strings ends before it turns quadratic in time.
extern int64_t allocationBudget;
#endif

// Grows a vector whose element count has reached `count`: 32 from empty, else
// doubled, capped at `limit`; raises `overflowMessage` when count >= limit.
int32_t growVector(void** vectorRef, int32_t count, size_t elementSize,
                   const char* overflowMessage, int32_t limit);

template <class T>
int32_t growVector(T** vectorRef, int32_t count, const char* overflowMessage, int32_t limit) {
  void* p = *vectorRef;
  int32_t n = growVector(&p, count, sizeof(T), overflowMessage, limit);
  *vectorRef = static_cast<T*>(p);
  return n;
}

// The first hash-table size strictly greater than n; raises "table overflow".
int32_t nextTableSize(int32_t n);
