// Cooperative script tasks: separate contexts that scripts start and that the
// host's scheduler gives a turn each. A switch copies the per-context part of
// the state into the running task's record and loads another.
#pragma once

#include <cstdint>

#include "core/runtime/state.h"

enum TaskStatus : int32_t { TASK_RUNNING = 0, TASK_READY = 1, TASK_PAUSED = 2, TASK_DONE = 3 };

// Gives every task in the list one turn, in list order, then removes the
// finished ones. Called by the host from its own context; returns how many
// tasks had a turn.
int32_t runTasks();
// Calls runTasks while a task other than the root remains and the last call
// gave at least one task a turn.
void finishTasks();
// Pushes the running task's value, or nil in the host's context.
void pushCurrentTask();

// The task built-in functions.
void builtinStartScript();
void builtinStopScript();
void builtinNextScript();
void builtinIdentifyScript();
void builtinPauseScripts();
void builtinUnpauseScripts();
void builtinFindScript();
void builtinBreakHere();

// The collector's view: the value stack of a task as it stands (the live one
// for the running task).
Value* taskStackBottom(const Task* t);
Value* taskStackTop(const Task* t);
int32_t taskStatusOf(const Task* t);
// Frees a task's record with its stack, frames and text storage.
void releaseTask(Task* t);
