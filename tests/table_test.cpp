#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "core/object/istring.h"
#include "core/object/table.h"
#include "core/runtime/state.h"
#include "tests/support.h"

namespace {

Value num(float n) { return makeNumber(n); }

int32_t slotOfKey(const Table* t, const Value& key) {
  for (int32_t i = 0; i < t->size; i++)
    if (t->nodes[i].key.tag != IXO_T_NIL && valuesEqual(t->nodes[i].key, key)) return i;
  return -1;
}

// Stores a number value under a key; returns the slot the key took.
int32_t put(Table* t, const Value& key, float value) {
  *tableSet(t, key) = num(value);
  return slotOfKey(t, key);
}

int32_t liveCount(const Table* t) {
  int32_t live = 0;
  for (int32_t i = 0; i < t->size; i++)
    if (t->nodes[i].key.tag != IXO_T_NIL && t->nodes[i].value.tag != IXO_T_NIL) live++;
  return live;
}

Value tagged(int32_t tag) {
  Value v = makeNil();
  v.tag = tag;
  return v;
}

}  // namespace

using TableTest = StateTest;

// Keys inserted in this order into a 23-slot table: the first probe is
// h mod 23, the step h mod 21 + 1, wrapping past the end.
TEST_F(TableTest, CollidingKeysFollowTheStepRule) {
  struct Case {
    float key;
    int32_t slot;
  };
  const Case cases[] = {
      {3, 3},    // home slot
      {26, 9},   // 3 taken, step 6
      {49, 11},  // step 8
      {72, 13},  // step 10
      {95, 15},  // step 12
      {9, 19},   // 9 taken by 26, step 10
      {32, 21},  // home 9, step 12
      {55, 0},   // home 9, step 14: 23 wraps to 0
      {78, 2},   // home 9, step 16: 25 wraps to 2
      {509, 4},  // home 3, step 6: 9, 15, 21 taken, 27 wraps to 4
      {-4, 7},   // h = -(-4 + 1) = 3, step 4
  };
  Table* t = newTable(10);
  ASSERT_EQ(t->size, 23);
  for (const Case& c : cases) EXPECT_EQ(put(t, num(c.key), c.key), c.slot) << "key " << c.key;
  EXPECT_EQ(t->useCount, 11);
  for (const Case& c : cases) {
    ASSERT_NE(tableGet(t, num(c.key)), nullptr);
    EXPECT_EQ(tableGet(t, num(c.key))->number, c.key);
    EXPECT_EQ(slotOfKey(t, num(c.key)), c.slot);
  }
  // A dead entry in the middle of a walk keeps the walk going.
  *tableGet(t, num(26)) = makeNil();
  ASSERT_NE(tableGet(t, num(509)), nullptr);
  EXPECT_EQ(tableGet(t, num(509))->number, 509);
  EXPECT_EQ(put(t, num(509), 1), 4);
  EXPECT_EQ(tableGet(t, num(118)), nullptr);  // home 3, step 14: 17 is free
}

// The slot a single key takes in a fresh 5-slot table: h mod 5, with numbers
// truncated toward zero, negatives folded to -(h + 1), out of range to
// -(INT32_MIN + 1) = 2147483647.
TEST_F(TableTest, NumberKeysHashByTruncation) {
  struct Case {
    float key;
    int32_t slot;
  };
  const Case cases[] = {
      {0, 0},    {-1, 0},    {-1.5f, 0}, {-0.5f, 0},    {0.001f, 0}, {1.5f, 1},
      {7, 2},    {-8, 2},    {4, 4},     {-5, 4},       {1e10f, 2},  {-1e10f, 2},
      {2147483648.0f, 2},    {-2147483648.0f, 2},       {2147483520.0f, 0},
  };
  for (const Case& c : cases) {
    Table* t = newTable(0);
    ASSERT_EQ(t->size, 5);
    EXPECT_EQ(put(t, num(c.key), 1), c.slot) << "key " << c.key;
  }
  // Infinities are out of range too.
  Table* t = newTable(0);
  EXPECT_EQ(put(t, num(INFINITY), 1), 2);
  EXPECT_EQ(put(t, num(-INFINITY), 2), 4);  // 2 taken; step 2147483647 mod 3 + 1 = 2
}

TEST_F(TableTest, KeysThatHashAlikeStayDistinct) {
  Table* t = newTable(0);
  EXPECT_EQ(put(t, num(1), 10), 1);
  EXPECT_EQ(put(t, num(1.5f), 15), 3);  // 1 taken, step 1 mod 3 + 1 = 2
  EXPECT_EQ(tableGet(t, num(1))->number, 10);
  EXPECT_EQ(tableGet(t, num(1.5f))->number, 15);
  EXPECT_EQ(tableGet(t, num(1.25f)), nullptr);  // same walk, not present
  EXPECT_EQ(t->useCount, 2);
  // Setting an existing key does not count as a new one.
  *tableSet(t, num(1.5f)) = num(16);
  EXPECT_EQ(t->useCount, 2);
  EXPECT_EQ(tableGet(t, num(1.5f))->number, 16);

  Table* u = newTable(0);
  EXPECT_EQ(put(u, num(0), 1), 0);
  EXPECT_EQ(put(u, num(-1), 2), 1);  // -1 hashes to 0 too; step 0 mod 3 + 1 = 1
  EXPECT_EQ(tableGet(u, num(0))->number, 1);
  EXPECT_EQ(tableGet(u, num(-1))->number, 2);

  // Strings, tables and host functions are keys by identity.
  Table* w = newTable(0);
  Value s = makeString(internString("k"));
  *tableSet(w, s) = num(1);
  *tableSet(w, makeTable(u)) = num(2);
  EXPECT_EQ(tableGet(w, makeString(internString("k")))->number, 1);
  EXPECT_EQ(tableGet(w, makeTable(u))->number, 2);
  EXPECT_EQ(tableGet(w, makeTable(t)), nullptr);
  EXPECT_EQ(tableGet(w, makeString(internString("K"))), nullptr);
}

TEST_F(TableTest, SizesOnCreationAndGrowth) {
  struct Case {
    int32_t entries;
    int32_t size;
  };
  // n / 0.7 truncated, then the next size above it.
  const Case cases[] = {{0, 5}, {1, 5}, {3, 5}, {4, 11}, {7, 11}, {10, 23}, {16, 23}, {17, 47}, {100, 197}};
  for (const Case& c : cases) {
    int32_t before = currentState->blockCount;
    Table* t = newTable(c.entries);
    EXPECT_EQ(t->size, c.size) << "for " << c.entries;
    EXPECT_EQ(currentState->blockCount - before, c.size / 16 + 1) << "for " << c.entries;
    EXPECT_EQ(t->useCount, 0);
    EXPECT_EQ(t->userTag, IXO_T_TABLE);
    EXPECT_EQ(tableNext(t, makeNil()), -1);
  }

  // The fourth new key of a 5-slot table (4 > 3.5) rehashes it to 11; then
  // 11 -> 23 at the eighth (8 > 7.7), 23 -> 47 at the seventeenth, 47 -> 97 at the 33rd.
  Table* t = newTable(0);
  struct Growth {
    int32_t key;
    int32_t sizeAfter;
  };
  const Growth steps[] = {{3, 5}, {4, 11}, {7, 11}, {8, 23}, {16, 23}, {17, 47}, {32, 47}, {33, 97}};
  int32_t key = 0;
  for (const Growth& g : steps) {
    while (key < g.key) {
      int32_t oldSize = t->size;
      int32_t before = currentState->blockCount;
      key++;
      put(t, num(float(key)), float(key));
      EXPECT_EQ(currentState->blockCount - before, t->size / 16 - oldSize / 16) << "key " << key;
    }
    EXPECT_EQ(t->size, g.sizeAfter) << "after key " << g.key;
    EXPECT_EQ(t->useCount, key);
  }
  for (int32_t k = 1; k <= key; k++) ASSERT_EQ(tableGet(t, num(float(k)))->number, float(k));
}

TEST_F(TableTest, DeadEntriesStayUntilTheNextRehash) {
  Table* t = newTable(0);
  put(t, num(1), 1);
  put(t, num(2), 2);
  put(t, num(3), 3);
  *tableGet(t, num(2)) = makeNil();
  // Found as nil, skipped by the traversal, still occupying its slot.
  ASSERT_NE(tableGet(t, num(2)), nullptr);
  EXPECT_EQ(tableGet(t, num(2))->tag, IXO_T_NIL);
  std::vector<int32_t> visited;
  for (int32_t i = tableNext(t, makeNil()); i >= 0; i = tableNext(t, t->nodes[i].key))
    visited.push_back(int32_t(t->nodes[i].key.number));
  EXPECT_EQ(visited, (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(t->useCount, 3);
  // Setting the dead key again revives the same slot without a new count.
  put(t, num(2), 22);
  EXPECT_EQ(t->useCount, 3);
  EXPECT_EQ(slotOfKey(t, num(2)), 2);
  *tableGet(t, num(2)) = makeNil();

  // The fourth new key rehashes: the dead key is gone, the live ones stay.
  put(t, num(4), 4);
  EXPECT_EQ(t->size, 11);
  EXPECT_EQ(tableGet(t, num(2)), nullptr);
  EXPECT_EQ(slotOfKey(t, num(2)), -1);
  for (float k : {1.0f, 3.0f, 4.0f}) EXPECT_EQ(tableGet(t, num(k))->number, k);
  EXPECT_EQ(t->useCount, 3);
  EXPECT_EQ(liveCount(t), 3);
}

TEST_F(TableTest, TraversalFromADeadOrAbsentKeyFails) {
  Table* t = newTable(0);
  put(t, num(1), 1);
  put(t, num(2), 2);
  *tableGet(t, num(2)) = makeNil();
  const char* expected = "bad argument #2 to function `??\?' (key not found)";
  EXPECT_EQ(raisedMessage([&] { tableNext(t, num(2)); }), expected);   // dead
  EXPECT_EQ(raisedMessage([&] { tableNext(t, num(7)); }), expected);   // absent, walk ends at a free slot
  EXPECT_EQ(raisedMessage([&] { tableNext(t, num(NAN)); }), expected);  // never present
  EXPECT_EQ(raisedMessage([&] { tableNext(t, makeString(internString("x"))); }), expected);
  EXPECT_EQ(tableNext(t, num(1)), -1);
}

// Visiting every key while clearing the one visited before the current one.
TEST_F(TableTest, TraversalThatClearsVisitedValuesGoesOn) {
  Table* t = newTable(0);
  const int32_t n = 30;
  for (int32_t k = 1; k <= n; k++) put(t, num(float(k * 7)), float(k));
  std::set<int32_t> seen;
  Value previous = makeNil();
  int32_t steps = 0;
  for (int32_t i = tableNext(t, makeNil()); i >= 0; i = tableNext(t, t->nodes[i].key)) {
    ASSERT_LE(++steps, n);
    EXPECT_TRUE(seen.insert(int32_t(t->nodes[i].key.number)).second);
    if (previous.tag != IXO_T_NIL) *tableGet(t, previous) = makeNil();
    // Overwriting the current value is allowed as well.
    t->nodes[i].value = num(-1);
    previous = t->nodes[i].key;
  }
  EXPECT_EQ(int32_t(seen.size()), n);
  EXPECT_EQ(liveCount(t), 1);
  EXPECT_EQ(tableGet(t, previous)->number, -1);
}

TEST_F(TableTest, KeysThatCannotIndex) {
  Table* t = newTable(0);
  const char* expected = "unexpected type to index table";
  EXPECT_EQ(raisedMessage([&] { tableSet(t, num(NAN)); }), expected);
  EXPECT_EQ(tableGet(t, num(NAN)), nullptr);
  for (int32_t tag : {IXO_T_NIL, IXO_T_CLOSUREMARK, IXO_T_FUNCTIONMARK, IXO_T_CFUNCTIONMARK, IXO_T_LINE}) {
    Value key = tagged(tag);
    EXPECT_EQ(raisedMessage([&] { tableSet(t, key); }), expected) << "tag " << tag;
    EXPECT_EQ(raisedMessage([&] { tableGet(t, key); }), expected) << "tag " << tag;
    if (tag != IXO_T_NIL) {
      EXPECT_EQ(raisedMessage([&] { tableNext(t, key); }), expected) << "tag " << tag;
    }
  }
  EXPECT_EQ(t->useCount, 0);
  EXPECT_EQ(tableNext(t, makeNil()), -1);
}

// A table filled with 7 keys and emptied has useCount 7. The eighth new key
// rehashes it without growing, and the count restarts from the live entries,
// so the keys after it do not rehash again.
TEST_F(TableTest, EmptiedTableRehashesOnceNotAtEveryKey) {
  Table* t = newTable(0);
  for (int32_t k = 1; k <= 7; k++) put(t, num(float(k)), 1);
  ASSERT_EQ(t->size, 11);
  for (int32_t k = 1; k <= 7; k++) *tableGet(t, num(float(k))) = makeNil();
  EXPECT_EQ(t->useCount, 7);
  TableNode* before = t->nodes;
  put(t, num(100), 1);
  EXPECT_NE(t->nodes, before);
  EXPECT_EQ(t->size, 11);
  EXPECT_EQ(t->useCount, 1);
  EXPECT_EQ(liveCount(t), 1);
  for (int32_t k = 1; k <= 7; k++) EXPECT_EQ(tableGet(t, num(float(k))), nullptr);
  TableNode* rehashed = t->nodes;
  for (int32_t k = 101; k <= 106; k++) put(t, num(float(k)), 1);
  EXPECT_EQ(t->nodes, rehashed);
  EXPECT_EQ(t->useCount, 7);
}

// A queue: every step adds a new key and removes the oldest. Each rehash
// leaves useCount at the live entries, the table grows only until twice the
// live entries fit, and rehashes come many keys apart.
TEST_F(TableTest, QueueDoesNotRehashAtEveryNewKey) {
  struct Case {
    int32_t kept;  // live entries at any time
    int32_t maxSize;
  };
  const Case cases[] = {{3, 11}, {10, 23}, {40, 97}, {100, 397}};
  const int32_t steps = 2000;
  for (const Case& c : cases) {
    Table* t = newTable(0);
    int32_t lateRehashes = 0;  // in the second half, once the size has settled
    int32_t settledSize = 0;
    for (int32_t k = 0; k < steps; k++) {
      TableNode* nodes = t->nodes;
      put(t, num(float(k)), 1);
      if (k >= c.kept) *tableGet(t, num(float(k - c.kept))) = makeNil();
      if (t->nodes != nodes) {
        // The new key, and the one just removed, are not counted yet.
        EXPECT_EQ(t->useCount, liveCount(t) + (k >= c.kept ? 1 : 0)) << "kept " << c.kept << " key " << k;
        if (k >= steps / 2) lateRehashes++;
      }
      if (k == steps / 2) settledSize = t->size;
    }
    EXPECT_EQ(t->size, settledSize) << "kept " << c.kept;
    EXPECT_LE(t->size, c.maxSize) << "kept " << c.kept;
    // floor(0.7 * size) - kept new keys lie between two rehashes; a count
    // that is never lowered would rehash at nearly every key.
    int32_t gap = int32_t(0.7 * t->size) - c.kept;
    ASSERT_GE(gap, 1);
    EXPECT_LE(lateRehashes, steps / 2 / gap + 1) << "kept " << c.kept;
    EXPECT_GE(lateRehashes, steps / 2 / gap - 1) << "kept " << c.kept;
    EXPECT_EQ(liveCount(t), c.kept);
  }
}

// Small tables start without slots of their own: storing into one of them
// must leave every other empty table empty, and a rehash or the collector
// must never free what they start with.
TEST_F(TableTest, EmptyTablesStayIndependent) {
  Table* first = newTable(0);
  Table* second = newTable(3);
  EXPECT_EQ(tableNext(first, makeNil()), -1);
  put(first, num(1), 10);
  EXPECT_EQ(tableGet(second, num(1)), nullptr);
  EXPECT_EQ(tableNext(second, makeNil()), -1);
  for (int i = 2; i <= 20; i++) put(second, num(float(i)), float(i));  // rehashes twice
  EXPECT_EQ(liveCount(first), 1);
  EXPECT_EQ(liveCount(second), 19);
  Table* third = newTable(0);
  EXPECT_EQ(liveCount(third), 0);
  EXPECT_EQ(tableGet(third, num(2)), nullptr);
}
