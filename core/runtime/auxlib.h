// Argument checks and errors for host functions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/runtime/hostapi.h"

// "bad argument #n to function `name' (message)".
[[noreturn]] void argError(int32_t n, const char* message);
const char* checkString(int32_t n, size_t* length);
const char* optString(int32_t n, const char* fallback);
double checkNumber(int32_t n);
double optNumber(int32_t n, double fallback);
IxoObject checkTable(int32_t n);
IxoObject checkFunction(int32_t n);
IxoObject checkAny(int32_t n);
// Index of name in a nullptr-terminated list, or -1.
int findName(const char* name, const char* const* list);
