// The collector's numbers (blocks, thresholds), its roots and weak
// references, and the "gc" methods, driven from the host side.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/object/collector.h"
#include "core/object/istring.h"
#include "core/object/memory.h"
#include "core/object/reference.h"
#include "core/object/table.h"
#include "core/runtime/hostapi.h"
#include "core/runtime/run.h"
#include "core/runtime/state.h"
#include "core/runtime/tagmethod.h"
#include "core/runtime/task.h"
#include "tests/support.h"

namespace {

// What the "gc" methods saw, in call order: "table <name>", "user data <n>",
// "end", each with the threshold in force during the call.
struct GcCall {
  std::string what;
  int32_t threshold;
};
std::vector<GcCall> gcCalls;
// Run by the recording method at its first call, if set.
void (*atFirstCall)() = nullptr;

void recordGcCall() {
  IxoObject o = getParam(1);
  std::string what = "end";
  if (isTable(o)) {
    // The name field, read raw: the method must not run scripts.
    const Value* name = tableGet(currentState->stack[o - 1].table, makeString(internString("name")));
    what = "table " + std::string(name != nullptr && name->tag == IXO_T_STRING ? name->string->text() : "?");
  } else if (isUserData(o)) {
    what = "user data " + std::to_string(reinterpret_cast<intptr_t>(getUserData(o)));
  } else if (!isNil(o)) {
    what = "unexpected";
  }
  gcCalls.push_back({what, currentState->collectThreshold});
  if (atFirstCall != nullptr) {
    auto first = atFirstCall;
    atFirstCall = nullptr;
    first();
  }
}

std::vector<std::string> callNames() {
  std::vector<std::string> names;
  for (const GcCall& c : gcCalls) names.push_back(c.what);
  return names;
}

class CollectorTest : public StateTest {
 protected:
  void SetUp() override {
    StateTest::SetUp();
    gcCalls.clear();
    atFirstCall = nullptr;
  }
  void TearDown() override {
    StateTest::TearDown();
    atFirstCall = nullptr;
  }
  static void setGcMethod(int32_t tag, HostFunction f) {
    Value slot = f != nullptr ? makeHostFunction(f) : makeNil();
    setTagMethod(tag, "gc", &slot);
  }
  // A tag whose tables and user data report to the recording method, which
  // also ends every collection.
  static int32_t recordingTag() {
    int32_t tag = newTag();
    setGcMethod(tag, recordGcCall);
    setGcMethod(IXO_T_NIL, recordGcCall);
    return tag;
  }
  // A table with a "name" field, held by no one.
  static Table* namedTable(const char* name, int32_t tag = IXO_T_TABLE) {
    Table* t = newTable(1);
    *tableSet(t, makeString(internString("name"))) = makeString(internString(name));
    if (tag != IXO_T_TABLE) t->userTag = tag;
    return t;
  }
  static int32_t blocks() { return currentState->blockCount; }
  static int32_t threshold() { return currentState->collectThreshold; }
};

#ifdef IXO_GC_STRESS
#define SKIP_UNDER_STRESS() GTEST_SKIP() << "the stress build collects at every check, whatever the threshold"
#else
#define SKIP_UNDER_STRESS() (void)0
#endif

TEST_F(CollectorTest, ThresholdReachedCollectsAtTheNextCheck) {
  SKIP_UNDER_STRESS();
  EXPECT_EQ(threshold(), 150);  // as the state opens
  setGcMethod(IXO_T_NIL, recordGcCall);
  collectGarbage(0);
  gcCalls.clear();
  const int32_t survivors = blocks();
  currentState->collectThreshold = survivors + 150;
  for (int i = 1; i <= 150; i++) {
    checkCollection();
    ASSERT_TRUE(gcCalls.empty()) << "collected before table " << i;
    newTable(0);
    ASSERT_EQ(blocks(), survivors + i) << "an empty table is one block";
  }
  // Reaching the threshold collects nothing by itself: the next check does.
  EXPECT_TRUE(gcCalls.empty());
  checkCollection();
  EXPECT_EQ(callNames(), std::vector<std::string>{"end"});
  EXPECT_EQ(blocks(), survivors);
  EXPECT_EQ(threshold(), 2 * survivors);
  // Below the new threshold the checks leave things alone again.
  newTable(0);
  checkCollection();
  EXPECT_EQ(gcCalls.size(), 1u);
}

TEST_F(CollectorTest, LimitSetsTheNextThreshold) {
  // The "gc" method of nil sees the threshold in force while the methods
  // run: four times the old one, saturated.
  setGcMethod(IXO_T_NIL, recordGcCall);
  struct Case {
    int32_t oldThreshold;
    int32_t limit;
    int32_t duringMethods;
  };
  const Case cases[] = {
      {150, 1000, 600},
      {1000, 0, 4000},
      {300, -5, 1200},
      {536870911, 7, 2147483644},
      {536870912, 7, kMaxCount},
      {kMaxCount, kMaxCount, kMaxCount},
  };
  for (const Case& c : cases) {
    gcCalls.clear();
    currentState->collectThreshold = c.oldThreshold;
    collectGarbage(c.limit);
    int32_t survivors = blocks();
    ASSERT_EQ(gcCalls.size(), 1u);
    EXPECT_EQ(gcCalls[0].threshold, c.duringMethods) << "old " << c.oldThreshold;
    int64_t expected = c.limit == 0 ? 2 * int64_t(survivors) : int64_t(survivors) + c.limit;
    if (expected > kMaxCount) expected = kMaxCount;
    EXPECT_EQ(threshold(), expected) << "limit " << c.limit;
  }
  collectGarbage(1000);
  EXPECT_EQ(threshold(), blocks() + 1000);
}

TEST_F(CollectorTest, BlocksFreedFollowTheSizeOfEachObject) {
  collectGarbage(0);
  struct Case {
    int length;
    int32_t blocks;
  };
  const Case strings[] = {{1, 1}, {63, 1}, {64, 2}, {127, 2}, {128, 3}, {1000, 16}};
  int32_t total = 0;
  for (const Case& c : strings) {
    // Texts of control bytes, interned by nothing else.
    std::string text = std::string(size_t(c.length), '\x02');
    int32_t before = blocks();
    internStringLen(text.data(), text.size());
    EXPECT_EQ(blocks() - before, c.blocks) << "string of " << c.length;
    total += blocks() - before;
  }
  int32_t before = blocks();
  for (int i = 0; i < 10; i++) internUserData(reinterpret_cast<void*>(intptr_t(1000 + i)), 0);
  EXPECT_EQ(blocks() - before, 10) << "a user-data record is one block";
  total += 10;
  EXPECT_EQ(collectGarbage(0), total);
  EXPECT_EQ(collectGarbage(0), 0);
}

TEST_F(CollectorTest, HeldReferencesAreClearedLockedOnesKeepWhatTheyReach) {
  int32_t tag = recordingTag();
  collectGarbage(0);
  gcCalls.clear();
  Table* outer = newTable(1);
  Table* inner = newTable(0);
  *tableSet(outer, makeNumber(1)) = makeTable(inner);
  const int32_t locked = makeReference(makeTable(outer), true);
  const int32_t heldInner = makeReference(makeTable(inner), false);
  const int32_t heldTable = makeReference(makeTable(newTable(0)), false);
  const int32_t heldString = makeReference(makeString(internString("held and then collected")), false);
  const int32_t heldNamed = makeReference(makeTable(namedTable("finalized", tag)), false);
  const int32_t heldHost = makeReference(makeHostFunction(recordGcCall), false);
  const int32_t heldNumber = makeReference(makeNumber(3), false);
  const int32_t heldTask = makeReference(makeTask(77), false);
  collectGarbage(0);
  EXPECT_EQ(getReference(heldTable), nullptr);
  EXPECT_EQ(getReference(heldString), nullptr);
  // Cleared at once, although the table waits for its method to run.
  EXPECT_EQ(getReference(heldNamed), nullptr);
  EXPECT_EQ(callNames(), (std::vector<std::string>{"table finalized", "end"}));
  ASSERT_NE(getReference(locked), nullptr);
  EXPECT_EQ(getReference(locked)->table, outer);
  ASSERT_NE(getReference(heldInner), nullptr);
  EXPECT_EQ(getReference(heldInner)->table, inner);
  ASSERT_NE(getReference(heldHost), nullptr);
  EXPECT_EQ(getReference(heldHost)->host, &recordGcCall);
  ASSERT_NE(getReference(heldNumber), nullptr);
  EXPECT_EQ(getReference(heldNumber)->number, 3);
  ASSERT_NE(getReference(heldTask), nullptr);
  EXPECT_EQ(getReference(heldTask)->taskNumber, 77);
  // Values that are no objects stay held through any number of collections.
  collectGarbage(0);
  collectGarbage(0);
  EXPECT_EQ(getReference(heldNumber)->number, 3);
  EXPECT_EQ(getReference(heldHost)->host, &recordGcCall);
  // The lock released, what it kept goes at the next collection.
  releaseReference(locked);
  collectGarbage(0);
  EXPECT_EQ(getReference(heldInner), nullptr);
  EXPECT_EQ(callNames(), (std::vector<std::string>{"table finalized", "end", "end", "end", "end"}));

  // Collected entries are not reused until released; then the lowest free
  // entry comes first.
  const int32_t lowest = std::min({heldTable, heldString, heldNamed, heldInner});
  std::vector<int32_t> taken;
  for (int i = 0; i < 3; i++) taken.push_back(makeReference(makeNumber(float(i)), true));
  for (int32_t r : taken)
    for (int32_t collected : {heldTable, heldString, heldNamed, heldInner}) EXPECT_NE(r, collected);
  releaseReference(heldString);
  releaseReference(heldNamed);
  releaseReference(heldTable);
  releaseReference(heldInner);
  EXPECT_EQ(makeReference(makeNumber(9), false), lowest);
  EXPECT_EQ(getReference(-1), &nilValue);
}

TEST_F(CollectorTest, GlobalSetBackToNilFreesItsNameAndValue) {
  collectGarbage(0);
  const std::string text(200, 'g');  // four blocks
  InternedString* name = internString(text.c_str());
  Table* value = newTable(0);
  const int32_t heldValue = makeReference(makeTable(value), false);
  setGlobalValue(name, makeTable(value));
  auto listed = [&] {
    for (GcHeader* h = currentState->globalList.next; h != nullptr; h = h->next)
      if (h == &name->gc) return true;
    return false;
  };
  EXPECT_TRUE(listed());
  // Only the global keeps the name and its value.
  EXPECT_EQ(collectGarbage(0), 0);
  ASSERT_NE(getReference(heldValue), nullptr);
  EXPECT_TRUE(listed());
  setGlobalValue(name, makeNil());
  EXPECT_EQ(collectGarbage(0), 4 + 1);
  EXPECT_EQ(getReference(heldValue), nullptr);
  // Name is freed: nothing in the list is it any more, and the same text
  // interned again is a fresh string in no list.
  for (GcHeader* h = currentState->globalList.next; h != nullptr; h = h->next)
    EXPECT_NE(std::string(reinterpret_cast<InternedString*>(h)->text()), text);
  InternedString* again = internString(text.c_str());
  EXPECT_EQ(again->gc.next, &again->gc);
  EXPECT_EQ(again->globalValue.tag, IXO_T_NIL);
}

// Each unreachable table and user-data record with a method is called once
// (in an order the next test fixes), then the method of nil; objects without
// a method go at once, those with one in the collection after their call.
TEST_F(CollectorTest, EachUnreachableObjectIsCalledOnceThenNil) {
  int32_t tag = recordingTag();
  int32_t silent = newTag();  // no "gc" method
  collectGarbage(0);
  gcCalls.clear();
  for (const char* name : {"a", "b", "c"}) namedTable(name, tag);
  Table* self = namedTable("self", tag);
  *tableSet(self, makeTable(self)) = makeTable(self);
  internUserData(reinterpret_cast<void*>(intptr_t(5)), tag);
  newTable(0)->userTag = silent;
  internUserData(reinterpret_cast<void*>(intptr_t(6)), silent);
  EXPECT_EQ(collectGarbage(0), 2);
  std::vector<std::string> names = callNames();
  ASSERT_EQ(names.size(), 6u);
  EXPECT_EQ(names.back(), "end");
  std::sort(names.begin(), names.end() - 1);
  EXPECT_EQ(names, (std::vector<std::string>{"table a", "table b", "table c", "table self", "user data 5", "end"}));
  // Then they are freed without another call, with the strings they held
  // ("a", "b", "c", "self" and "name").
  gcCalls.clear();
  EXPECT_EQ(collectGarbage(0), 4 + 1 + 5);
  collectGarbage(0);
  EXPECT_EQ(callNames(), (std::vector<std::string>{"end", "end"}));
}

// Tables are called before user data. Disabled: the waiting objects are
// called from the end of their list, so user data come first.
TEST_F(CollectorTest, MethodsRunForTablesBeforeUserData) {
  int32_t tag = recordingTag();
  collectGarbage(0);
  gcCalls.clear();
  namedTable("first", tag);
  internUserData(reinterpret_cast<void*>(intptr_t(5)), tag);
  collectGarbage(0);
  EXPECT_EQ(callNames(), (std::vector<std::string>{"table first", "user data 5", "end"}));
}

TEST_F(CollectorTest, ObjectsWaitingForTheirMethodSurviveACollectionStartedByOne) {
  int32_t tag = recordingTag();
  collectGarbage(0);
  const int32_t base = blocks();
  gcCalls.clear();
  // The first method call collects again, with the other objects still
  // waiting: they stay alive and are called once each.
  atFirstCall = [] { collectGarbage(0); };
  for (const char* name : {"a", "b", "c"}) namedTable(name, tag);
  for (intptr_t p = 1; p <= 2; p++) internUserData(reinterpret_cast<void*>(p), tag);
  collectGarbage(0);
  std::vector<std::string> names = callNames();
  names.erase(std::remove(names.begin(), names.end(), "end"), names.end());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"table a", "table b", "table c", "user data 1", "user data 2"}));
  EXPECT_EQ(currentState->gcPendingCount, 0);
  collectGarbage(0);
  collectGarbage(0);
  EXPECT_EQ(blocks(), base);
}

void failingGcMethod() {
  gcCalls.push_back({isNil(getParam(1)) ? "end" : "object", currentState->collectThreshold});
  if (!isNil(getParam(1))) raiseError("gc method failed");
}

TEST_F(CollectorTest, AFailingMethodLeavesTheOthersWaiting) {
  int32_t tag = newTag();
  setGcMethod(tag, failingGcMethod);
  collectGarbage(0);
  const int32_t base = blocks();
  for (int i = 0; i < 3; i++) namedTable("doomed", tag);
  // Each collection calls one method, which fails; the objects after it wait
  // for the next collection, and nothing is called twice.
  // As a protected call would, each failure drops what the collection left
  // on the stack.
  auto collect = [] {
    int32_t top = stackIndex(currentState->stackTop);
    std::string message = raisedMessage([] { collectGarbage(0); });
    currentState->stackTop = currentState->stack + top;
    return message;
  };
  for (int i = 1; i <= 3; i++) {
    EXPECT_EQ(collect(), "gc method failed") << "collection " << i;
    EXPECT_EQ(gcCalls.size(), size_t(i));
    EXPECT_EQ(currentState->gcPendingCount, 3 - i);
  }
  EXPECT_EQ(collect(), "<no error>");
  EXPECT_EQ(gcCalls.size(), 3u);
  EXPECT_EQ(blocks(), base);
}

// Closing the state calls the method of every table still alive and of
// every object still waiting for its call, once, then the method of nil.
TEST_F(CollectorTest, ClosingCallsWhatIsAliveOrStillWaiting) {
  int32_t tag = recordingTag();
  setGlobalValue(internString("kept"), makeTable(namedTable("live", tag)));
  for (const char* name : {"a", "b", "c"}) namedTable(name, tag);
  atFirstCall = [] { raiseError("first fails"); };
  int32_t top = stackIndex(currentState->stackTop);
  EXPECT_EQ(raisedMessage([] { collectGarbage(0); }), "first fails");
  currentState->stackTop = currentState->stack + top;
  ASSERT_EQ(gcCalls.size(), 1u);
  const std::string failed = gcCalls[0].what;
  EXPECT_EQ(currentState->gcPendingCount, 2);
  gcCalls.clear();
  closeState();
  std::vector<std::string> names = callNames();
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.back(), "end");
  EXPECT_EQ(std::count(names.begin(), names.end(), "end"), 1);
  for (const char* name : {"table live", "table a", "table b", "table c"}) {
    if (name == failed) continue;
    EXPECT_EQ(std::count(names.begin(), names.end(), name), 1) << name;
  }
  openState();
  currentState->errorMethod = makeNil();
}

// An object whose method has run is not called again when the state closes
// before the collection that would free it. Disabled: closing calls every
// table still listed, finalized ones included.
TEST_F(CollectorTest, ClosingDoesNotCallAFinalizedObjectAgain) {
  int32_t tag = recordingTag();
  namedTable("finalized", tag);
  collectGarbage(0);
  EXPECT_EQ(callNames(), (std::vector<std::string>{"table finalized", "end"}));
  gcCalls.clear();
  closeState();
  EXPECT_EQ(callNames(), std::vector<std::string>{"end"});
  openState();
  currentState->errorMethod = makeNil();
}

TEST_F(CollectorTest, NoCollectionDefersTheCheck) {
  setGcMethod(IXO_T_NIL, recordGcCall);
  collectGarbage(0);
  gcCalls.clear();
  currentState->collectThreshold = 0;
  {
    NoCollection hold;
    newTable(0);
    checkCollection();
    EXPECT_TRUE(gcCalls.empty());
  }
  checkCollection();
  EXPECT_EQ(callNames(), std::vector<std::string>{"end"});
}

TEST_F(CollectorTest, DeepChainsAreMarkedAndFreed) {
  // A million tables reached one through the other from a global: marked
  // without deep recursion, here in the stress build too (nothing checks).
  collectGarbage(0);
  const int32_t base = blocks();
  constexpr int kLength = 1000000;
  InternedString* head = internString("chain_head");
  Value list = makeNil();
  for (int i = 0; i < kLength; i++) {
    Table* t = newTable(1);
    *tableSet(t, makeNumber(1)) = list;
    list = makeTable(t);
  }
  setGlobalValue(head, list);
  EXPECT_EQ(collectGarbage(0), 0);
  setGlobalValue(head, makeNil());
  EXPECT_EQ(collectGarbage(0), kLength + 1);  // and the name
  EXPECT_EQ(blocks(), base);
}

// Held references to what tasks hold: the host function `hold` makes a weak
// reference to its argument.
std::vector<int32_t> heldByTasks;
void holdArgument() { heldByTasks.push_back(makeReference(currentState->stack[getParam(1) - 1], false)); }

class TaskRootsTest : public CollectorTest {
 protected:
  void SetUp() override {
    CollectorTest::SetUp();
    heldByTasks.clear();
    registerFunction("hold", holdArgument);
  }
  static bool alive(size_t i) { return getReference(heldByTasks.at(i)) != nullptr; }
};

TEST_F(TaskRootsTest, SuspendedTasksKeepTheirStacksStoppedAndFinishedOnesDoNot) {
  ASSERT_EQ(doString("function keeper(arg, rounds)\n"
                     "  local mine = {} hold(mine)\n"
                     "  local i = 0 while i < rounds do break_here() i = i + 1 end\n"
                     "end\n"
                     "local a = {} hold(a) first = start_script(keeper, a, 5)\n"
                     "local b = {} hold(b) second = start_script(keeper, b, 1)\n"),
            0);
  // Before their first turn, only the new tasks' stacks hold the arguments.
  collectGarbage(0);
  EXPECT_TRUE(alive(0));
  EXPECT_TRUE(alive(1));
  EXPECT_EQ(runTasks(), 2);
  ASSERT_EQ(heldByTasks.size(), 4u);  // the two locals
  collectGarbage(0);
  for (size_t i = 0; i < 4; i++) EXPECT_TRUE(alive(i)) << i;
  // The second task finishes in this round and is removed.
  EXPECT_EQ(runTasks(), 2);
  collectGarbage(0);
  EXPECT_TRUE(alive(0));
  EXPECT_FALSE(alive(1));
  EXPECT_TRUE(alive(2));
  EXPECT_FALSE(alive(3));
  // Stopped from the host's context, the first one keeps nothing either.
  ASSERT_EQ(doString("stop_script(first)"), 0);
  collectGarbage(0);
  EXPECT_FALSE(alive(0));
  EXPECT_FALSE(alive(2));
  EXPECT_EQ(currentState->rootTask->next, nullptr);
}

}  // namespace
