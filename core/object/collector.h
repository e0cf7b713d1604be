// The collector: stop-the-world mark and sweep, driven by blockCount.
#pragma once

#include <cstdint>

// A collection when blockCount has reached collectThreshold (deferred while
// a chunk is compiled or loaded, a task is built, or the state closes).
void checkCollection();
// A full collection; the number of blocks freed.
int32_t collectGarbage(int32_t limit);

// Defers collections while a C++ frame holds the only reference to objects
// (a prototype tree under construction, say).
struct NoCollection {
  NoCollection();
  ~NoCollection();
  NoCollection(const NoCollection&) = delete;
  NoCollection& operator=(const NoCollection&) = delete;
};
