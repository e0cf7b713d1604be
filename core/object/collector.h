// The collector's entry points.
#pragma once

#include <cstdint>

// A collection when blockCount has reached collectThreshold.
void checkCollection();
// A full collection; the number of blocks freed.
int32_t collectGarbage(int32_t limit);
