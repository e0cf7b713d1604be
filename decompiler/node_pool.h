// Storage for expression nodes. A walk makes and drops millions of small
// nodes; blocks of each size are kept on a free list of their own and
// reused, without the general allocator's bookkeeping per node.
#pragma once

#include <cstddef>
#include <new>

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

namespace node_pool {

// Sizes are rounded up to a multiple of kGrain; larger nodes than
// kLargestPooled go to the general allocator.
constexpr size_t kGrain = 8;
constexpr size_t kLargestPooled = 256;
constexpr size_t kClasses = kLargestPooled / kGrain + 1;

struct FreeBlock {
  FreeBlock* next;
};

// One set of free lists per thread: nodes are made and dropped by the walk
// that owns them.
extern constinit thread_local FreeBlock* freeBlocks[kClasses];

// A block of class `index` none of whose kind has been freed: the next one
// of the class's slab, or the first of a new slab.
void* refill(size_t index);

constexpr bool pooled(size_t size) { return IXO_NODE_POOL && size > 0 && size <= kLargestPooled; }

}  // namespace node_pool

inline void* allocateNode(size_t size) {
  if (!node_pool::pooled(size)) return ::operator new(size);
  const size_t index = (size + node_pool::kGrain - 1) / node_pool::kGrain;
  node_pool::FreeBlock* block = node_pool::freeBlocks[index];
  if (block == nullptr) return node_pool::refill(index);
  node_pool::freeBlocks[index] = block->next;
  return block;
}

inline void freeNode(void* node, size_t size) {
  if (node == nullptr) return;
  if (!node_pool::pooled(size)) {
    ::operator delete(node);
    return;
  }
  const size_t index = (size + node_pool::kGrain - 1) / node_pool::kGrain;
  auto* block = static_cast<node_pool::FreeBlock*>(node);
  block->next = node_pool::freeBlocks[index];
  node_pool::freeBlocks[index] = block;
}
