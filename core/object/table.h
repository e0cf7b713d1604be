// Tables: the language's associative arrays (raw access, no tag methods).
#pragma once

#include <cstdint>

#include "core/object/value.h"

struct TableNode {
  Value key;  // nil: free slot
  Value value;  // nil with a key: dead entry, dropped at the next rehash
};

struct Table {
  GcHeader gc;
  TableNode* nodes;
  int32_t size;
  int32_t useCount;
  int32_t userTag;
};

void freeTableList(Table* list);
