// Tables: the language's associative arrays (raw access, no tag methods).
#pragma once

#include <cstdint>

#include "core/object/value.h"

struct TableNode {
  Value key;    // nil: free slot
  Value value;  // nil with a key: dead entry, dropped at the next rehash
};

struct Table {
  GcHeader gc;
  TableNode* nodes;
  int32_t size;      // always a size from nextTableSize's list: prime, at least 5
  int32_t useCount;  // keys put into free slots since the last rehash
  int32_t userTag;   // the tag for tag methods; IXO_T_TABLE unless settag changed it
  Table* gray;       // the collector's list of tables to traverse
  bool finalized;    // its "gc" method has been called
};

// A new empty table prepared for about n entries, linked into the table list.
Table* newTable(int32_t n);

// The location of the key's value, or nullptr when absent (a dead entry gives
// its nil value). A NaN key is never present.
Value* tableGet(Table* t, const Value& key);
// The location of the key's value, creating the entry with a nil value. The
// location is valid only until the next tableSet on this table.
Value* tableSet(Table* t, const Value& key);
// The slot index of the next live entry after `key` (nil starts), or -1 at
// the end. A key that is absent or dead raises the "key not found" error.
int32_t tableNext(Table* t, const Value& key);

// Frees the tables of a list (linked through gc.next) with their slots.
void freeTableList(Table* list);
