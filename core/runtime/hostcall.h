// The small part of the host-call convention the core needs before the VM:
// calling a host function over values on the stack, and reading its arguments.
#pragma once

#include <cstdint>

#include "core/object/value.h"

// Calls the function value over the top `argCount` stack values, discarding
// its results; the stack and window are as before the arguments were pushed.
void callHostValue(const Value& function, int32_t argCount);

// The text form of argument n (from 1) of the running host function: a
// string's text, a number's text (written into `scratch`, 32 bytes), "(nil)"
// for nil or an absent argument, and "?" for other values.
const char* hostArgumentText(int32_t n, char* scratch);

// The text form of a number: "%d" for integral values, else "%g".
void formatNumber(float n, char* out, int size);
