// The optimizer: merges constants, drops line instructions and local records.
#pragma once

struct FunctionProto;

// Optimizes the function and its nested functions in place, with reports.
void optimizeProto(FunctionProto* proto);
