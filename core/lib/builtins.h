// The built-in functions that openState registers as globals.
#pragma once

constexpr int kBuiltinCount = 35;

// Names in registration order.
extern const char* const kBuiltinNames[kBuiltinCount];

// Registers every built-in as a global of its name, in table order.
void registerBuiltins();
