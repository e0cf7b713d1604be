#include "decompiler/node_pool.h"

#include <vector>

namespace node_pool {

constinit thread_local FreeBlock* freeBlocks[kClasses] = {};

namespace {

constexpr size_t kSlabSize = size_t(64) << 10;

// The slabs of one thread, given back when it ends.
struct Slabs {
  Slabs() = default;
  Slabs(const Slabs&) = delete;
  Slabs& operator=(const Slabs&) = delete;
  ~Slabs() {
    for (void* slab : slabs) ::operator delete(slab);
  }
  std::vector<void*> slabs;
};

thread_local Slabs slabs;

// Per class, the part of its last slab not handed out yet. Blocks are cut
// from it one at a time, so that a slab's pages are touched only as far as
// the walk has needed blocks at once.
thread_local char* unused[kClasses];
thread_local char* unusedEnd[kClasses];

}  // namespace

void* refill(size_t index) {
  const size_t blockSize = index * kGrain;
  if (size_t(unusedEnd[index] - unused[index]) < blockSize) {
    char* slab = static_cast<char*>(::operator new(kSlabSize));
    slabs.slabs.push_back(slab);
    unused[index] = slab;
    unusedEnd[index] = slab + kSlabSize;
  }
  void* block = unused[index];
  unused[index] += blockSize;
  return block;
}

}  // namespace node_pool
