// The host's side of tasks: runTasks and its turn count, finishTasks,
// pushCurrentTask, where runTasks may not be called, and task numbers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/object/istring.h"
#include "core/object/memory.h"
#include "core/runtime/hostapi.h"
#include "core/runtime/run.h"
#include "core/runtime/state.h"
#include "core/runtime/task.h"
#include "tests/support.h"

namespace {

std::vector<std::string> seen;

// `note(x)` records tostring-like text of x, and the current task as the
// host sees it.
void note() {
  const Value& v = currentState->stack[getParam(1) - 1];
  std::string text = v.tag == IXO_T_STRING ? v.string->text() : v.tag == IXO_T_NIL ? "nil" : "?";
  pushCurrentTask();
  const Value& current = currentState->stackTop[-1];
  text += current.tag == IXO_T_TASK ? " in task " + std::to_string(current.taskNumber)
                                    : current.tag == IXO_T_NIL ? " in the host" : " in ?";
  currentState->stackTop--;
  seen.push_back(text);
}

// `nested()` tries to run the tasks from inside one.
void nested() { seen.push_back(raisedMessage([] { runTasks(); })); }

class TaskTest : public StateTest {
 protected:
  void SetUp() override {
    StateTest::SetUp();
    seen.clear();
    savedNumber = nextTaskNumber;
    registerFunction("note", note);
    registerFunction("nested", nested);
  }
  void TearDown() override {
    StateTest::TearDown();
    nextTaskNumber = savedNumber;
  }
  int32_t savedNumber = 0;
  static const Value& global(const char* name) { return internString(name)->globalValue; }
};

}  // namespace

TEST_F(TaskTest, RunTasksGivesOneTurnEachAndCountsThem) {
  EXPECT_EQ(runTasks(), 0);  // none yet
  ASSERT_EQ(doString("note('chunk')\n"
                     "function twice(name) note(name) break_here() note(name) end\n"
                     "start_script(twice, 'a') start_script(twice, 'b')"),
            0);
  EXPECT_EQ(seen, std::vector<std::string>{"chunk in the host"});
  EXPECT_EQ(runTasks(), 2);
  EXPECT_EQ(runTasks(), 2);
  EXPECT_EQ(runTasks(), 0);  // both finished and were removed
  EXPECT_EQ(seen, (std::vector<std::string>{"chunk in the host", "a in task 1", "b in task 2", "a in task 1",
                                            "b in task 2"}));
  EXPECT_EQ(currentState->rootTask->next, nullptr);
  EXPECT_EQ(currentState->lastTask, currentState->rootTask);
  // The host's context is the same after the rounds.
  pushCurrentTask();
  EXPECT_EQ(currentState->stackTop[-1].tag, IXO_T_NIL);
  currentState->stackTop--;
}

TEST_F(TaskTest, FinishTasksStopsWhenARoundGivesNoTurn) {
  ASSERT_EQ(doString("function loop() while 1 do break_here() end end\n"
                     "function counted(n) local i = 0 while i < n do break_here() i = i + 1 end note('counted') end\n"
                     "start_script(counted, 3)"),
            0);
  finishTasks();
  EXPECT_EQ(seen, std::vector<std::string>{"counted in task 1"});
  EXPECT_EQ(currentState->rootTask->next, nullptr);
  // Paused tasks are passed over: the rounds end with them still listed.
  ASSERT_EQ(doString("start_script(loop) start_script(loop) pause_scripts()"), 0);
  finishTasks();
  ASSERT_NE(currentState->rootTask->next, nullptr);
  EXPECT_EQ(runTasks(), 0);
}

TEST_F(TaskTest, RunTasksFromATaskIsRefused) {
  ASSERT_EQ(doString("start_script(function () nested() note('after') end)"), 0);
  EXPECT_EQ(runTasks(), 1);
  EXPECT_EQ(seen, (std::vector<std::string>{"runTasks called from a task", "after in task 1"}));
}

TEST_F(TaskTest, NumbersAreExactAboveTheFloatRangeAndEndAtTheLimit) {
  // Past 2^24 a float could not tell neighbours apart.
  nextTaskNumber = 16777216;
  ASSERT_EQ(doString("function f() end\n"
                     "a = start_script(f) b = start_script(f)\n"
                     "same = a == b\n"
                     "found = find_script(b)\n"
                     "ta, tb = tostring(a), tostring(b)\n"
                     "keys = {[a] = 1, [b] = 2}\n"
                     "ka, kb = keys[a], keys[b]"),
            0);
  EXPECT_EQ(global("same").tag, IXO_T_NIL);
  ASSERT_EQ(global("found").tag, IXO_T_TASK);
  EXPECT_EQ(global("found").taskNumber, 16777217);
  EXPECT_EQ(std::string(global("ta").string->text()), "task: 16777216");
  EXPECT_EQ(std::string(global("tb").string->text()), "task: 16777217");
  EXPECT_EQ(global("ka").number, 1);
  EXPECT_EQ(global("kb").number, 2);
  runTasks();

  nextTaskNumber = kMaxCount;
  ASSERT_EQ(doString("last = start_script(f)"), 0);
  EXPECT_EQ(global("last").taskNumber, kMaxCount);
  EXPECT_EQ(doString("seterrormethod(function (m) message = m end) start_script(f)"), 1);
  ASSERT_EQ(global("message").tag, IXO_T_STRING);
  EXPECT_EQ(std::string(global("message").string->text()), "too many tasks (limit=2147483645)");
  // The failed start left no half-built task behind.
  EXPECT_EQ(currentState->lastTask->number, kMaxCount);
  EXPECT_EQ(runTasks(), 1);
  EXPECT_EQ(currentState->rootTask->next, nullptr);
}
