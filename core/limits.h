// Limits of the language and of its code, each defined once for the code
// generator, the parser, the chunk reader, the runtime and the tools.
#pragma once

#include <cstdint>

// A call's result count that asks for all results, however many there are.
constexpr int32_t MULT_RESULTS = 255;

// Operators pending at once on one arithmetic expression's operator stack.
constexpr int kMaxPendingOperators = 20;
// Nested syntax levels in a source, and nested functions in a chunk: every
// tool that walks either recurses once per level.
constexpr int kMaxNesting = 200;

constexpr int kListBlock = 64;    // list items stored by one SETLIST
constexpr int kRecordBlock = 32;  // record pairs stored by one SETMAP

constexpr int kMaxLocals = 32;     // per function
constexpr int kMaxUpvalues = 16;   // per function
constexpr int kMaxStackSize = 255;  // values in one function's frame
constexpr int32_t kMaxOperand = 65534;  // largest word operand
