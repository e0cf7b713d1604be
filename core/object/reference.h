// The reference table: host handles on script values, locked or held.
#pragma once

#include <cstdint>

#include "core/object/value.h"

enum RefStatus : int32_t { REF_LOCKED = 0, REF_HELD = 1, REF_FREE = 2, REF_COLLECTED = 3 };

struct RefEntry {
  Value value;
  int32_t status;
};

// -1 for nil; otherwise the lowest free entry, the table growing as needed.
int32_t makeReference(const Value& value, bool lock);
// The referenced value, nilValue for -1, nullptr when out of range or released.
const Value* getReference(int32_t ref);
void releaseReference(int32_t ref);
