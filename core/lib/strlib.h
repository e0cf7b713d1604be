// The string library: strlen, strsub, strlower, strupper, strchar, strrep,
// ascii, strbyte, format, strfind and gsub, written against the host API.
#pragma once

#include "core/runtime/hostapi.h"

constexpr int kStringFunctionCount = 11;

// Names and bodies in registration order.
extern const HostFunctionEntry kStringFunctions[];

// Opens the state if needed and registers every function as a global.
void openStringLibrary();
