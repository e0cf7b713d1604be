// The value stack, the call frames and every way a function gets called.
#pragma once

#include <cstdint>

#include "core/runtime/state.h"

// Room for more than n values between the top and the last slot; grows the
// stack by n + 128 slots. "stack size overflow" (or "Ixo2C - C2Ixo overflow"
// when few functions are active) once 6000 slots are in use.
void checkStack(int32_t n);
// Sets the top to the index; slots that become live are nil.
void adjustTop(int32_t index);
// Opens a slot below the n topmost values, which move up by one.
void insertBelowTop(int32_t n);
// Pushes one value, securing room first.
void pushValue(const Value& v);
// Object number (stack index + 1) of the level-th active function from the
// top, level 0 being the innermost; 0 when there are not that many.
int32_t stackedFunction(int32_t level);

// Calls the value in slot firstArg - 1 with the values from firstArg to the
// top; the results replace function and arguments, starting at firstArg - 1.
void callFunction(int32_t firstArg, int32_t resultCount);
// Calls `method` with the n topmost values as its arguments.
void callTagMethod(const Value& method, int32_t n, int32_t resultCount);
// The host's call of the function at window.base with the values above it,
// under a protected point: 0 and the results handed through the window, or 1
// with the stack back at window.base.
int protectedCall(int32_t resultCount);

// Pushes the frame of a call of the function in slot functionSlot (an Ixo
// function, a closure or a host function) and retags that slot as running.
void pushFrame(int32_t functionSlot, int32_t firstArg, int32_t resultCount);
// Moves the results from firstResult to the top down to the function's slot.
void popFrame(int32_t firstResult);

// Host re-entry into the machine nests C++ frames; this bounds how deep.
constexpr int32_t kMaxHostNesting = 180;
struct HostNesting {
  HostNesting();
  ~HostNesting() { currentState->hostNesting--; }
  HostNesting(const HostNesting&) = delete;
  HostNesting& operator=(const HostNesting&) = delete;
};

// Debugging hooks, none by default.
using CallHook = void (*)(int32_t function, const char* source, int32_t line);
using LineHook = void (*)(int32_t line);
extern CallHook callHook;
extern LineHook lineHook;
// Reports a call (or a return, with function 0) to callHook with an empty window.
void reportCall(int32_t function, const char* source, int32_t line);
void reportLine(int32_t line);
