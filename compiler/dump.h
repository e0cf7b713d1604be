// The binary chunk writer.
#pragma once

#include <cstdio>

struct FunctionProto;

// Appends one chunk holding `proto` and its nested prototypes to `file`.
void dumpChunk(const FunctionProto* proto, FILE* file);
