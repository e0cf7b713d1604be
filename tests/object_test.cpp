#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/object/istring.h"
#include "core/object/memory.h"
#include "core/object/proto.h"
#include "core/runtime/state.h"
#include "tests/support.h"

#if defined(__SANITIZE_ADDRESS__)
#define IXO_TEST_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define IXO_TEST_UNDER_ASAN 1
#endif
#endif
#ifdef IXO_TEST_UNDER_ASAN
#include <sanitizer/asan_interface.h>
#endif

TEST(Values, TypeNamesAndEquality) {
  EXPECT_STREQ(typeName(IXO_T_FUNCTION), "function");
  EXPECT_STREQ(typeName(IXO_T_CFUNCTION), "function");
  EXPECT_STREQ(typeName(IXO_T_CLOSURE), "function");
  EXPECT_STREQ(typeName(IXO_T_TASK), "task");
  EXPECT_STREQ(typeName(IXO_T_LINE), "line");
  EXPECT_TRUE(valuesEqual(makeNumber(0.5f), makeNumber(0.5f)));
  EXPECT_FALSE(valuesEqual(makeNumber(NAN), makeNumber(NAN)));
  EXPECT_TRUE(valuesEqual(makeNumber(0.0f), makeNumber(-0.0f)));
  Value task = makeTask(3);
  EXPECT_TRUE(valuesEqual(task, makeTask(3)));
  EXPECT_FALSE(valuesEqual(task, makeTask(4)));
  EXPECT_FALSE(valuesEqual(task, makeNumber(3)));
  Value line;
  line.tag = IXO_T_LINE;
  line.line = 4;
  EXPECT_FALSE(valuesEqual(line, line));
}

TEST_F(StateTest, GrowVectorLimits) {
  int* v = nullptr;
  EXPECT_EQ(growVector(&v, 0, "overflow", 65534), 32);
  // Twice 40000 would pass the limit of 65534, and the limit itself comes back; asked again at the
  // limit, growVector raises the given text.
  EXPECT_EQ(growVector(&v, 40000, "overflow", 65534), 65534);
  EXPECT_EQ(raisedMessage([&] { growVector(&v, 65534, "overflow", 65534); }), "overflow");
  reallocBlock(v, 0);
  EXPECT_EQ(reallocBlock(nullptr, 0), nullptr);
}

TEST_F(StateTest, NextTableSize) {
  EXPECT_EQ(nextTableSize(0), 5);
  EXPECT_EQ(nextTableSize(5), 11);
  EXPECT_EQ(nextTableSize(6579211), 13158023);
  // The result is strictly larger than the argument: one below the largest size still gets that
  // size, the size itself raises.
  EXPECT_EQ(nextTableSize(13158022), 13158023);
  EXPECT_EQ(raisedMessage([] { nextTableSize(13158023); }), "table overflow");
}

TEST_F(StateTest, InterningIsIdentity) {
  EXPECT_EQ(internString("abc"), internString("abc"));
  InternedString* one = internStringLen("a", 1);
  InternedString* three = internStringLen("a\0b", 3);
  EXPECT_NE(one, three);
  EXPECT_EQ(three->length, 3);
  EXPECT_EQ(std::memcmp(three->text(), "a\0b", 4), 0);
}

static StringBucket& bucket(int i) { return static_cast<StringBucket*>(currentState->stringTable)[i]; }

static bool inBucket(int i, InternedString* s) {
  for (int32_t j = 0; j < bucket(i).size; j++)
    if (bucket(i).slots[j] == s) return true;
  return false;
}

TEST_F(StateTest, BucketChoiceByFirstByte) {
  EXPECT_TRUE(inBucket(0, internString("")));
  // The character = is 61, and 61 % 61 is 0, the bucket the empty string has.
  EXPECT_TRUE(inBucket(0, internString("=x")));
  EXPECT_TRUE(inBucket('a' % 61, internString("a-thing")));
}

// Without the compiler's cache of recent strings, then with it: a swept
// string must leave the cache too, or the same bytes would find the freed one.
TEST_F(StateTest, SweptSlotIsReusedWithoutGrowingInUse) {
  for (bool keepRecent : {false, true}) {
    if (keepRecent) keepRecentStrings();
    // Strings beginning with '~' share bucket 126 % 61 = 4 with nothing the state registers.
    InternedString* doomed = internString("~doomed");
    int32_t inUse = bucket(4).inUse;
    // Everything live is marked except the doomed string.
    for (int i = 0; i < kStringBuckets; i++)
      for (int32_t j = 0; j < bucket(i).size; j++) {
        InternedString* s = bucket(i).slots[j];
        if (s != nullptr && s != &deletedString && s->gc.marked == 0 && s != doomed) s->gc.marked = 1;
      }
    InternedString* freed = sweepStrings();
    ASSERT_EQ(freed, doomed) << keepRecent;
    EXPECT_EQ(freed->gc.next, nullptr);
    freeStringList(freed);
    // The same bytes walk the same probe chain and land in the deleted slot.
    InternedString* again = internString("~doomed");
    EXPECT_EQ(bucket(4).inUse, inUse) << keepRecent;
    EXPECT_TRUE(inBucket(4, again)) << keepRecent;
    EXPECT_EQ(internString("~doomed"), again) << keepRecent;
  }
}

// Marks every live string of the table but those in `doomed`.
static void markAllBut(const std::vector<InternedString*>& doomed) {
  for (int i = 0; i < kStringBuckets; i++)
    for (int32_t j = 0; j < bucket(i).size; j++) {
      InternedString* s = bucket(i).slots[j];
      if (s == nullptr || s == &deletedString || s->gc.marked != 0) continue;
      if (std::find(doomed.begin(), doomed.end(), s) == doomed.end()) s->gc.marked = 1;
    }
}

// At least 8 bytes: the tag and number make each text its own.
static std::string textOf(char tag, int i, size_t length) {
  std::string t = tag + std::to_string(i) + ":";
  while (t.size() < length) t += char('a' + t.size() % 26);
  t.resize(length);
  return t;
}

// Strings of every room size and beyond the largest, live ones among freed
// ones, then new ones made into the freed rooms: a room taken for the wrong
// size would overwrite a neighbour, which nothing but the text shows (the
// rooms are no allocations of their own). Strings of the blocks are freed by
// the sweep, the rest by the list, and the block count comes back all the same.
TEST_F(StateTest, StringsInBlocksAreFreedAndReused) {
  keepRecentStrings();
  InternedString* before = internString("~made before the blocks");
  keepStringsInBlocks();
  auto blocksOf = [](const InternedString* s) { return s->length / 64 + 1; };
  int32_t expectedBlocks = currentState->blockCount - blocksOf(before);
  std::vector<InternedString*> live, doomed;
  for (int i = 0; i < 600; i++) {
    bool keep = i % 3 == 0;
    InternedString* s = internString(textOf(keep ? 'L' : 'D', i, size_t(8 + i % 300)).c_str());
    (keep ? live : doomed).push_back(s);
    if (keep) expectedBlocks += blocksOf(s);
  }
  EXPECT_FALSE(before->inBlock);
  EXPECT_TRUE(doomed[0]->inBlock);       // 9 bytes
  EXPECT_FALSE(doomed.back()->inBlock);  // 307 bytes: an allocation of its own
  std::vector<InternedString*> expectListed = {before}, freedRooms;
  for (InternedString* s : doomed) (s->inBlock ? freedRooms : expectListed).push_back(s);
  doomed.push_back(before);
  markAllBut(doomed);
  InternedString* head = sweepStrings();
  std::vector<InternedString*> listed;
  for (InternedString* s = head; s != nullptr; s = reinterpret_cast<InternedString*>(s->gc.next)) listed.push_back(s);
  std::sort(listed.begin(), listed.end());
  std::sort(expectListed.begin(), expectListed.end());
  EXPECT_EQ(listed, expectListed);
  freeStringList(head);
  EXPECT_EQ(currentState->blockCount, expectedBlocks);
#ifdef IXO_TEST_UNDER_ASAN
  // A freed room is out of bounds until it is given again.
  for (InternedString* s : freedRooms) EXPECT_TRUE(__asan_address_is_poisoned(s->text()));
#endif
  // Into the freed rooms, lengths shifted against the freed ones.
  std::vector<InternedString*> made;
  for (int i = 0; i < 400; i++) {
    made.push_back(internString(textOf('N', i, size_t(8 + i * 7 % 300)).c_str()));
    expectedBlocks += blocksOf(made.back());
  }
  EXPECT_EQ(currentState->blockCount, expectedBlocks);
  // A room too small for its string runs into the record after it.
  auto intact = [](const InternedString* s) { return s->gc.next == &s->gc && s->gc.marked == 0; };
  for (size_t k = 0; k < live.size(); k++) {
    int i = int(k) * 3;
    ASSERT_TRUE(intact(live[k])) << i;
    ASSERT_EQ(std::string(live[k]->text(), size_t(live[k]->length)), textOf('L', i, size_t(8 + i % 300))) << i;
    EXPECT_EQ(internString(textOf('L', i, size_t(8 + i % 300)).c_str()), live[k]) << i;
  }
  for (int i = 0; i < 400; i++) {
    ASSERT_TRUE(intact(made[size_t(i)])) << i;
    ASSERT_EQ(std::string(made[size_t(i)]->text()), textOf('N', i, size_t(8 + i * 7 % 300))) << i;
  }
}

// A compiler's sweep rehashes a bucket it freed strings of the blocks in: no
// deleted marker is left there to lengthen the walks of later lookups, and
// the strings kept are in the bucket still, not only in the cache of recent
// strings, which finds them either way.
TEST_F(StateTest, SweepOfTheBlocksRehashesTheirBuckets) {
  keepStringsInBlocks();
  const int b = 'K' % kStringBuckets;
  std::vector<InternedString*> live, doomed;
  for (int i = 0; i < 300; i++) (i % 4 == 0 ? live : doomed).push_back(internString(textOf('K', i, 12).c_str()));
  markAllBut(doomed);
  freeStringList(sweepStrings());
  int32_t inBucketNow = 0;
  for (int32_t j = 0; j < bucket(b).size; j++) {
    InternedString* s = bucket(b).slots[j];
    EXPECT_NE(s, &deletedString) << j;
    if (s != nullptr && s != &deletedString) inBucketNow++;
  }
  EXPECT_EQ(bucket(b).inUse, inBucketNow);
  for (size_t k = 0; k < live.size(); k++) {
    EXPECT_TRUE(inBucket(b, live[k])) << k;
    EXPECT_EQ(internString(textOf('K', int(k) * 4, 12).c_str()), live[k]) << k;
  }
}

TEST_F(StateTest, UserDataLookupByTag) {
  int host = 0;
  InternedString* a = internUserData(&host, 5);
  // Tag -1 matches whatever tag the pointer has; for a pointer not seen before it gives tag 0, as
  // the last check shows.
  EXPECT_EQ(internUserData(&host, -1), a);
  EXPECT_EQ(internUserData(&host, 5), a);
  InternedString* b = internUserData(&host, 6);
  EXPECT_NE(a, b);
  EXPECT_EQ(b->userTag(), 6);
  EXPECT_EQ(internUserData(&b, -1)->userTag(), 0);
}

TEST_F(StateTest, GlobalsAndStartUp) {
  InternedString* version = internString("_VERSION");
  ASSERT_EQ(version->globalValue.tag, IXO_T_STRING);
  EXPECT_STREQ(version->globalValue.string->text(), "Ixo 3.1");
  EXPECT_EQ(internString("print")->globalValue.tag, IXO_T_CFUNCTION);
  EXPECT_TRUE(isGlobalDefined("print"));
  EXPECT_FALSE(isGlobalDefined("nosuchglobal"));
  InterpreterState* before = currentState;
  openState();
  EXPECT_EQ(currentState, before);
  EXPECT_EQ(internString("while")->gc.marked, 275);
}

TEST_F(StateTest, LocalNames) {
  FunctionProto* f = newProto();
  EXPECT_EQ(getLocalName(f, 1, 1), nullptr);
  LocalVarInfo info[] = {{internString("x"), 1}, {internString("y"), 2}, {nullptr, 5}, {nullptr, -1}};
  f->localVarInfo = info;
  EXPECT_STREQ(getLocalName(f, 2, 3), "y");
  EXPECT_EQ(getLocalName(f, 2, 2), nullptr);
  EXPECT_EQ(getLocalName(f, 2, 6), nullptr);
  EXPECT_STREQ(getLocalName(f, 1, 6), "x");
  // The array is on the stack, so the function must not keep pointing at it.
  f->localVarInfo = nullptr;
}
