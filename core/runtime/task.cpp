#include "core/runtime/task.h"

#include <cstring>

#include "core/object/collector.h"
#include "core/object/memory.h"
#include "core/object/proto.h"
#include "core/runtime/auxlib.h"
#include "core/runtime/call.h"
#include "core/runtime/error.h"
#include "core/runtime/hostapi.h"
#include "core/runtime/vm.h"

constexpr int32_t kTaskStack = 128;
constexpr int32_t kTaskFrames = 8;

static ContextState& context(InterpreterState* S) { return *S; }

static void switchToTask(Task* t) {
  InterpreterState* S = currentState;
  S->currentTask->saved = context(S);
  S->currentTask = t;
  context(S) = t->saved;
}

Value* taskStackBottom(const Task* t) {
  return t == currentState->currentTask ? currentState->stack : t->saved.stack;
}
Value* taskStackTop(const Task* t) {
  return t == currentState->currentTask ? currentState->stackTop : t->saved.stackTop;
}
int32_t taskStatusOf(const Task* t) {
  return t == currentState->currentTask ? currentState->taskStatus : t->saved.taskStatus;
}

void releaseTask(Task* t) {
  reallocBlock(t->saved.stack, 0);
  reallocBlock(t->saved.frames, 0);
  reallocBlock(t->saved.textBuffer.storage, 0);
  reallocBlock(t, 0);
}

// The value in slot 0 of a task's stack: the function it was started with.
static const Value& startedWith(const Task* t) { return taskStackBottom(t)[0]; }

// The first task after the root with that number, or nullptr.
static Task* findTask(int32_t number) {
  for (Task* t = currentState->rootTask->next; t != nullptr; t = t->next)
    if (t->number == number) return t;
  return nullptr;
}

static Value argumentValue(int32_t n) {
  IxoObject o = getParam(n);
  if (o == 0) return nilValue;
  pushObject(o);  // marks read as plain functions
  return *--currentState->stackTop;
}

static bool sameFunction(const Value& slot, const Value& f) {
  if (f.tag == IXO_T_CLOSURE)
    return (slot.tag == IXO_T_CLOSURE || slot.tag == IXO_T_CLOSUREMARK) && slot.closure == f.closure;
  return (slot.tag == IXO_T_FUNCTION || slot.tag == IXO_T_FUNCTIONMARK) && slot.proto == f.proto;
}

// Builds the new task's context in the state, switched to it, and switches
// back. Everything that can fail while switched (allocation, packing the
// arguments) is caught there: the caller's context comes back first, the
// half-built task is released, and only then is the error reported.
void builtinStartScript() {
  InterpreterState* S = currentState;
  IxoObject first = getParam(1);
  Value f = first != 0 ? argumentValue(1) : nilValue;
  Value function = f.tag == IXO_T_CLOSURE ? f.closure->values()[0] : f;
  if (first != 0 && function.tag == IXO_T_NIL) return;
  if (function.tag != IXO_T_FUNCTION) raiseError("can only start_script with a Ixo function");
  if (nextTaskNumber > kMaxCount) raiseError("too many tasks (limit=2147483645)");

  int32_t count = S->window.countIn;
  int32_t firstIn = S->window.firstIn;
  int32_t stackSize = count + 1 + kTaskStack;
  auto* t = static_cast<Task*>(reallocBlock(nullptr, sizeof(Task)));
  std::memset(static_cast<void*>(t), 0, sizeof(Task));
  t->saved.stack = static_cast<Value*>(reallocBlock(nullptr, sizeof(Value) * size_t(stackSize)));
  t->saved.frames = static_cast<CallFrame*>(reallocBlock(nullptr, sizeof(CallFrame) * kTaskFrames));
  std::memset(static_cast<void*>(t->saved.frames), 0, sizeof(CallFrame) * kTaskFrames);
  t->saved.stackTop = t->saved.stack;
  t->saved.stackLast = t->saved.stack + stackSize - 1;
  t->saved.frame = t->saved.frames;
  t->saved.framesSize = kTaskFrames;
  t->saved.framesEnd = t->saved.frames + kTaskFrames;

  Task* caller = S->currentTask;
  S->noCollect++;
  S->switchedFrom = caller;
  bool wasRunning = S->errorMethodRunning;
  S->errorMethodRunning = true;  // nothing is reported while switched
  switchToTask(t);
  // The new context has a protected point of its own while it is built.
  char message[sizeof IxoError::text] = "";
  bool failed = false;
  ProtectedPoint point{};
  S->protectedPoint = &point;
  try {
    Value* from = caller->saved.stack;
    Value* top = S->stackTop;
    for (int32_t i = 0; i < count; i++) *top++ = from[firstIn + i];  // f itself, then its arguments
    S->stackTop = top;
    pushFrame(0, 1, MULT_RESULTS);
    S->taskStatus = TASK_READY;
  } catch (const IxoError& e) {
    failed = true;
    std::strcpy(message, e.what());
  }
  S = currentState;
  S->protectedPoint = nullptr;
  switchToTask(caller);
  S->errorMethodRunning = wasRunning;
  S->switchedFrom = nullptr;
  S->noCollect--;
  if (failed) {
    releaseTask(t);
    raiseError(message[0] != '\0' ? message : "not enough memory");
  }
  t->number = nextTaskNumber++;
  S->lastTask->next = t;
  S->lastTask = t;
  checkCollection();
  pushValue(makeTask(t->number));
}

void builtinBreakHere() {
  InterpreterState* S = currentState;
  if (S->currentTask == S->rootTask) raiseError("Cannot break in root thread");
  for (CallFrame* f = S->frame - 1; f > S->frames; f--)
    if (f->proto == nullptr) raiseError("Cannot yield through C function");
  S->taskStatus = TASK_READY;
}

static int32_t taskArgument(int32_t n, const char* message) {
  IxoObject o = getParam(n);
  if (o == 0 || currentState->stack[o - 1].tag != IXO_T_TASK) raiseError(message);
  return currentState->stack[o - 1].taskNumber;
}

void builtinStopScript() {
  InterpreterState* S = currentState;
  Value x = argumentValue(1);
  if (getParam(1) == 0 || (x.tag != IXO_T_CLOSURE && x.tag != IXO_T_FUNCTION && x.tag != IXO_T_TASK))
    raiseError("Bad argument to stop_script");
  Task* p = S->rootTask;
  while (Task* t = p->next) {
    bool match = x.tag == IXO_T_TASK ? t->number == x.taskNumber : sameFunction(startedWith(t), x);
    if (!match) {
      p = t;
      continue;
    }
    p->next = t->next;
    t->next = nullptr;
    if (p->next == nullptr) S->lastTask = p;
    if (t == S->currentTask) {
      // Its turn ends when it next reaches its bottom level or break_here;
      // it is released after that turn. Last in the list, it ends at once.
      if (p->next == nullptr) S->taskStatus = TASK_DONE;
      S->stoppedRunning = t;
    } else {
      releaseTask(t);
    }
  }
}

void builtinNextScript() {
  InterpreterState* S = currentState;
  IxoObject o = getParam(1);
  if (o == 0) raiseError("Bad argument to next_script: no obeject");
  const Value& x = S->stack[o - 1];
  Task* candidate;
  if (x.tag == IXO_T_NIL)
    candidate = S->rootTask;
  else if (x.tag == IXO_T_TASK)
    candidate = findTask(x.taskNumber);
  else
    raiseError("Bad argument to next_script.");
  if (candidate != nullptr && candidate->next != nullptr)
    pushValue(makeTask(candidate->next->number));
  else
    pushNil();
}

void builtinIdentifyScript() {
  Task* t = findTask(taskArgument(1, "Bad argument to identify_script"));
  if (t == nullptr || taskStatusOf(t) == TASK_DONE) {
    pushNil();
    return;
  }
  Value f = startedWith(t);
  if (f.tag == IXO_T_CLOSUREMARK) f.tag = IXO_T_CLOSURE;
  if (f.tag == IXO_T_FUNCTIONMARK) f.tag = IXO_T_FUNCTION;
  pushValue(f);
}

static void setOthers(int32_t status) {
  InterpreterState* S = currentState;
  for (Task* t = S->rootTask->next; t != nullptr; t = t->next)
    if (t != S->currentTask && t->saved.taskStatus != TASK_DONE) t->saved.taskStatus = status;
}

void builtinPauseScripts() { setOthers(TASK_PAUSED); }
void builtinUnpauseScripts() { setOthers(TASK_READY); }

void builtinFindScript() {
  InterpreterState* S = currentState;
  Value x = argumentValue(1);
  if (getParam(1) == 0 || (x.tag != IXO_T_CLOSURE && x.tag != IXO_T_FUNCTION && x.tag != IXO_T_TASK))
    raiseError("Bad argument to find_script");
  Task* found = nullptr;
  int32_t count = 0;
  if (x.tag == IXO_T_TASK) {
    for (Task* t = S->rootTask->next; t != nullptr && found == nullptr; t = t->next)
      if (t->number == x.taskNumber && taskStatusOf(t) != TASK_DONE) found = t;
    count = found != nullptr ? 1 : 0;
  } else {
    for (Task* t = S->rootTask->next; t != nullptr; t = t->next)
      if (sameFunction(startedWith(t), x)) {
        found = t;
        count++;
      }
  }
  if (found != nullptr)
    pushValue(makeTask(found->number));
  else
    pushNil();
  pushNumber(count);
}

void pushCurrentTask() {
  InterpreterState* S = currentState;
  if (S->currentTask == S->rootTask)
    pushNil();
  else
    pushValue(makeTask(S->currentTask->number));
}

// One turn of the task that is current: its bottom frame continues where it
// stopped. A normal return ends it; a suspension (-1) keeps its status; an
// error, reported through the error method, ends it.
static void runTurn() {
  InterpreterState* S = currentState;
  S->taskStatus = TASK_RUNNING;
  int32_t result = -1;
  int failed = runProtected([&] { result = execute(currentState->frames + 1); });
  S = currentState;
  if (failed || result >= 0) S->taskStatus = TASK_DONE;
}

int32_t runTasks() {
  InterpreterState* S = currentState;
  if (S->currentTask != S->rootTask) raiseError("runTasks called from a task");
  if (S->runningTasks) raiseError("runTasks is already running");
  struct Running {
    Running() { currentState->runningTasks = true; }
    ~Running() { currentState->runningTasks = false; }
  } running;
  Task* root = S->rootTask;
  int32_t turns = 0;
  // Each step follows the link of the task just handled, so a task that
  // stopped itself ends the pass.
  for (Task* t = root->next; t != nullptr;) {
    switchToTask(t);
    if (S->taskStatus != TASK_PAUSED) {
      turns++;
      runTurn();
    }
    switchToTask(root);
    Task* next = t->next;
    if (S->stoppedRunning == t) {
      S->stoppedRunning = nullptr;
      releaseTask(t);
    }
    t = next;
  }
  Task* p = root;
  while (Task* t = p->next) {
    if (t->saved.taskStatus != TASK_DONE) {
      p = t;
      continue;
    }
    p->next = t->next;
    if (p->next == nullptr) S->lastTask = p;
    releaseTask(t);
  }
  return turns;
}

void finishTasks() {
  InterpreterState* S = currentState;
  while (S->rootTask->next != nullptr && runTasks() > 0) S = currentState;
}
