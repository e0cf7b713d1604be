// The bytecode listing on standard output.
#pragma once

#include <cstdint>

struct FunctionProto;

// Lists the function and, depth first in code order, its nested functions.
void listProto(const FunctionProto* proto);
// Lists one function and its nested ones; `parent` (or none) refers to it
// from the instruction at `offset` of its code.
void printFunction(const FunctionProto* proto, const FunctionProto* parent, int32_t offset);
