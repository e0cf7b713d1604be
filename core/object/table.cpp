#include "core/object/table.h"

#include <cmath>
#include <cstring>

#include "core/object/memory.h"
#include "core/runtime/auxlib.h"
#include "core/runtime/state.h"

// Objects hash by the low 32 bits of their address, read as a signed integer.
static int32_t addressHash(const void* p) { return int32_t(uint32_t(reinterpret_cast<uintptr_t>(p))); }

// A number truncates toward zero; outside the int32 range it is the most
// negative integer. The result is never negative. NaN is refused earlier.
static int32_t hashIndex(const Value& key) {
  int32_t h;
  switch (key.tag) {
    case IXO_T_NUMBER: {
      float n = key.number;
      h = (n >= -2147483648.0f && n < 2147483648.0f) ? int32_t(n) : INT32_MIN;
      break;
    }
    case IXO_T_TASK:
      h = key.taskNumber;  // as a number of the same value would hash
      break;
    case IXO_T_STRING:
    case IXO_T_USERDATA:
    case IXO_T_TABLE:
    case IXO_T_FUNCTION:
    case IXO_T_CLOSURE:
      h = addressHash(key.pointer);
      break;
    case IXO_T_CFUNCTION:
      h = addressHash(reinterpret_cast<const void*>(key.host));
      break;
    default:
      raiseError("unexpected type to index table");
  }
  return h < 0 ? -(h + 1) : h;
}

static bool isNaNKey(const Value& key) { return key.tag == IXO_T_NUMBER && std::isnan(key.number); }

// Double hashing: the step h mod (size - 2) + 1 is coprime with the prime
// size, so the walk visits every slot; a table is never full.
static int32_t probeSlot(const Table* t, const Value& key, int32_t h) {
  int32_t size = t->size;
  int32_t i = h % size;
  const TableNode* nodes = t->nodes;
  if (nodes[i].key.tag == IXO_T_NIL || valuesEqual(nodes[i].key, key)) return i;
  int32_t step = h % (size - 2) + 1;
  for (;;) {
    i += step;
    if (i >= size) i -= size;
    if (nodes[i].key.tag == IXO_T_NIL || valuesEqual(nodes[i].key, key)) return i;
  }
}

static TableNode* allocNodes(int32_t size) {
  auto* nodes = static_cast<TableNode*>(reallocBlock(nullptr, sizeof(TableNode) * size_t(size)));
  for (int32_t i = 0; i < size; i++) nodes[i].key = nilValue;
  return nodes;
}

// A table made for a few entries starts on this shared array of free slots
// and gets its own only when its first key is stored: half the nodes of a
// tree are empty leaves, so this halves the memory such programs hold. Only
// reads ever reach it.
static constexpr int32_t kSharedSize = 5;
static TableNode sharedFreeSlots[kSharedSize] = {
    {makeNil(), makeNil()}, {makeNil(), makeNil()}, {makeNil(), makeNil()}, {makeNil(), makeNil()}, {makeNil(), makeNil()}};

static bool ownsSlots(const Table* t) { return t->nodes != sharedFreeSlots; }

static void freeSlots(Table* t) {
  if (ownsSlots(t)) reallocBlock(t->nodes, 0);
}

Table* newTable(int32_t n) {
  int32_t size = nextTableSize(int32_t(double(n) / 0.7));
  TableNode* nodes = size == kSharedSize ? sharedFreeSlots : allocNodes(size);
  auto* t = static_cast<Table*>(reallocBlock(nullptr, sizeof(Table)));
  t->nodes = nodes;
  t->size = size;
  t->useCount = 0;
  t->userTag = IXO_T_TABLE;
  t->gray = nullptr;
  t->finalized = false;
  linkObject(&currentState->tableList, &t->gc);
  currentState->blockCount += size / 16 + 1;
  return t;
}

// Grows only when the live entries need it; otherwise it just drops the dead
// entries. useCount becomes the live count, so a table used as a queue does
// not rehash again at every new key.
static void rehash(Table* t) {
  int32_t oldSize = t->size;
  TableNode* oldNodes = t->nodes;
  int32_t live = 0;
  for (int32_t i = 0; i < oldSize; i++)
    if (oldNodes[i].key.tag != IXO_T_NIL && oldNodes[i].value.tag != IXO_T_NIL) live++;
  int32_t newSize = oldSize < 2 * int64_t(live) + 2 ? nextTableSize(oldSize) : oldSize;
  t->nodes = allocNodes(newSize);
  t->size = newSize;
  for (int32_t i = 0; i < oldSize; i++) {
    const TableNode& n = oldNodes[i];
    if (n.key.tag == IXO_T_NIL || n.value.tag == IXO_T_NIL) continue;
    t->nodes[probeSlot(t, n.key, hashIndex(n.key))] = n;
  }
  t->useCount = live;
  currentState->blockCount += newSize / 16 - oldSize / 16;
  if (oldNodes != sharedFreeSlots) reallocBlock(oldNodes, 0);
}

Value* tableGet(Table* t, const Value& key) {
  if (isNaNKey(key)) return nullptr;
  TableNode& n = t->nodes[probeSlot(t, key, hashIndex(key))];
  return n.key.tag == IXO_T_NIL ? nullptr : &n.value;
}

Value* tableSet(Table* t, const Value& key) {
  // A NaN key could never be found again, and traversal would fail on it.
  if (isNaNKey(key)) raiseError("unexpected type to index table");
  int32_t h = hashIndex(key);
  int32_t i = probeSlot(t, key, h);
  if (t->nodes[i].key.tag == IXO_T_NIL) {
    if (!ownsSlots(t)) t->nodes = allocNodes(kSharedSize);  // every slot free: i stays right
    if (++t->useCount > t->size * 0.7) {
      rehash(t);
      i = probeSlot(t, key, h);
      t->useCount++;
    }
    t->nodes[i].key = key;
    t->nodes[i].value = nilValue;
  }
  return &t->nodes[i].value;
}

int32_t tableNext(Table* t, const Value& key) {
  int32_t i = 0;
  if (key.tag != IXO_T_NIL) {
    if (isNaNKey(key)) argError(2, "key not found");
    i = probeSlot(t, key, hashIndex(key));
    if (t->nodes[i].key.tag == IXO_T_NIL || t->nodes[i].value.tag == IXO_T_NIL) argError(2, "key not found");
    i++;
  }
  for (; i < t->size; i++)
    if (t->nodes[i].key.tag != IXO_T_NIL && t->nodes[i].value.tag != IXO_T_NIL) return i;
  return -1;
}

void freeTableList(Table* list) {
  while (list != nullptr) {
    auto* next = reinterpret_cast<Table*>(list->gc.next);
    currentState->blockCount -= list->size / 16 + 1;
    freeSlots(list);
    reallocBlock(list, 0);
    list = next;
  }
}
