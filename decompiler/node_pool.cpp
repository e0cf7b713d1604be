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

}  // namespace

void* refill(size_t index) {
  const size_t blockSize = index * kGrain;
  char* slab = static_cast<char*>(::operator new(kSlabSize));
  slabs.slabs.push_back(slab);
  // The first block is handed out, the rest go on the free list.
  for (size_t offset = blockSize; offset + blockSize <= kSlabSize; offset += blockSize) {
    auto* block = reinterpret_cast<FreeBlock*>(slab + offset);
    block->next = freeBlocks[index];
    freeBlocks[index] = block;
  }
  return slab;
}

}  // namespace node_pool
