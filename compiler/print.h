// The bytecode listing on standard output.
#pragma once

struct FunctionProto;

// Lists the function and, depth first in code order, its nested functions.
void listProto(const FunctionProto* proto);
