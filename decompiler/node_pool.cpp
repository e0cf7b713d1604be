#include "decompiler/node_pool.h"

#include <new>
#include <vector>

// Under AddressSanitizer every node goes to the general allocator, so that a
// use after free is caught rather than hidden by reuse.
#if defined(__SANITIZE_ADDRESS__)
#define IXO_NODE_POOL 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define IXO_NODE_POOL 0
#endif
#endif
#ifndef IXO_NODE_POOL
#define IXO_NODE_POOL 1
#endif

namespace {

// Sizes are rounded up to a multiple of kGrain; larger nodes than
// kLargestPooled go to the general allocator.
constexpr size_t kGrain = 8;
constexpr size_t kLargestPooled = 256;
constexpr size_t kSlabSize = size_t(64) << 10;

struct FreeBlock {
  FreeBlock* next;
};

class NodePool {
 public:
  NodePool() = default;
  NodePool(const NodePool&) = delete;
  NodePool& operator=(const NodePool&) = delete;
  ~NodePool() {
    for (void* slab : slabs_) ::operator delete(slab);
  }

  void* allocate(size_t size) {
    const size_t index = (size + kGrain - 1) / kGrain;
    FreeBlock*& head = free_[index];
    if (head == nullptr) refill(index);
    FreeBlock* block = head;
    head = block->next;
    return block;
  }

  void release(void* node, size_t size) {
    const size_t index = (size + kGrain - 1) / kGrain;
    auto* block = static_cast<FreeBlock*>(node);
    block->next = free_[index];
    free_[index] = block;
  }

 private:
  // Cuts a new slab into blocks of one size.
  void refill(size_t index) {
    const size_t blockSize = index * kGrain;
    char* slab = static_cast<char*>(::operator new(kSlabSize));
    slabs_.push_back(slab);
    for (size_t offset = 0; offset + blockSize <= kSlabSize; offset += blockSize) {
      auto* block = reinterpret_cast<FreeBlock*>(slab + offset);
      block->next = free_[index];
      free_[index] = block;
    }
  }

  FreeBlock* free_[kLargestPooled / kGrain + 1] = {};
  std::vector<void*> slabs_;
};

// One pool per thread: nodes are made and dropped by the walk that owns them.
thread_local NodePool pool;

}  // namespace

void* allocateNode(size_t size) {
  if (!IXO_NODE_POOL || size > kLargestPooled || size == 0) return ::operator new(size);
  return pool.allocate(size);
}

void freeNode(void* node, size_t size) {
  if (node == nullptr) return;
  if (!IXO_NODE_POOL || size > kLargestPooled || size == 0) {
    ::operator delete(node);
    return;
  }
  pool.release(node, size);
}
