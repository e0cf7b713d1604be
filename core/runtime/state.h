// The interpreter state: the running context and everything shared.
#pragma once

#include <cstdint>

#include "core/frontend/textbuffer.h"
#include "core/limits.h"  // MULT_RESULTS
#include "core/object/value.h"

struct Task;

// Where a running host function finds its values (stack indexes).
struct HostWindow {
  int32_t base;     // its own pushes and results begin here
  int32_t firstIn;  // first value handed to it
  int32_t countIn;  // how many values were handed
};

struct CallFrame {
  Closure* closure;
  FunctionProto* proto;  // none: a host function's frame (frame 0 is a sentinel)
  int32_t argBase;
  const uint8_t* pc;
  int32_t resultCount;
  // Set by the frame's first SETLINE, which opens the line slot at argBase;
  // never inferred from a slot an earlier call may have left behind.
  bool hasLineSlot;
};

// Marks an active protected point; raiseError throws only when one exists.
struct ProtectedPoint {
  int32_t unused;
};

constexpr int kSavedWindows = 10;

// The fields from stackTop through taskStatus are the per-context part that a
// task saves and restores; everything from rootTask on is shared.
struct ContextState {
  Value* stackTop;
  Value* stack;
  Value* stackLast;
  HostWindow window;
  ProtectedPoint* protectedPoint;
  CallFrame* frame;
  CallFrame* frames;
  int32_t framesSize;
  CallFrame* framesEnd;
  TextBuffer textBuffer;
  HostWindow savedWindows[kSavedWindows];
  int32_t savedWindowCount;
  int32_t taskStatus;
};

struct InterpreterState : ContextState {
  Task* rootTask;
  Task* currentTask;
  Task* lastTask;
  Value errorMethod;
  GcHeader protoList;
  GcHeader closureList;
  GcHeader tableList;
  GcHeader globalList;
  void* stringTable;  // StringBucket[61]
  Value* tagMethods;  // kTagEvents values per row
  int32_t tagMethodRows;
  int32_t lastTag;
  void* refTable;
  int32_t refTableSize;
  int32_t collectThreshold;
  int32_t blockCount;
  // Not part of any context: the machine stack is shared by every task.
  int32_t hostNesting;       // C++ frames that re-entered the machine
  bool errorMethodRunning;   // an error raised meanwhile is not reported again
  // The collector: no collection while noCollect is above zero (a chunk is
  // being compiled or loaded, a task being built) or while closing; objects
  // whose "gc" method is still to be called wait in gcPending, a root.
  int32_t noCollect;
  bool closing;
  Value* gcPending;
  int32_t gcPendingCount;
  int32_t gcPendingSize;
  // The scheduler: whether runTasks is running, the running task once it
  // stopped itself (released at the end of its turn), and the context that
  // start_script switched away from while it builds a task.
  bool runningTasks;
  Task* stoppedRunning;
  Task* switchedFrom;
};

struct Task {
  ContextState saved;
  Task* next;
  int32_t number;
};

constexpr int kTagEvents = 18;

constexpr const char* kIxoVersion = "Ixo 3.1";

extern InterpreterState* currentState;
extern int32_t nextTaskNumber;

// Creates the state if there is none.
void openState();
// Releases the state and every object; currentState becomes none.
void closeState();
// Makes `state` current; returns the previous one.
InterpreterState* selectState(InterpreterState* state);

inline int32_t stackIndex(const Value* slot) { return int32_t(slot - currentState->stack); }

#include "core/runtime/error.h"
