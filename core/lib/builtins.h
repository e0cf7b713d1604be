// The built-in functions that openState registers as globals.
#pragma once

#include "core/runtime/hostapi.h"

constexpr int kBuiltinCount = 35;

// Names and bodies in registration order.
extern const HostFunctionEntry kBuiltins[];

// Registers every built-in as a global of its name, in table order.
void registerBuiltins();
