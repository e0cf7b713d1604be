// Storage for expression nodes. A walk makes and drops millions of small
// nodes; blocks of each size are kept on a free list of their own and
// reused, without the general allocator's bookkeeping per node.
#pragma once

#include <cstddef>

void* allocateNode(size_t size);
void freeNode(void* node, size_t size);
