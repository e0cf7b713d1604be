// The binary chunk writer.
#pragma once

#include <cstdio>

struct FunctionProto;

// Where a prototype's code ends: through its first ENDCODE, found by walking
// the instructions, or at codeLength, as the parser, the optimizer and the
// rebaser leave it (the walk would stop there), which spares the walk.
enum class CodeEnd { FirstEndcode, AtLength };

// Appends one chunk holding `proto` and its nested prototypes to `file`.
void dumpChunk(const FunctionProto* proto, FILE* file, CodeEnd end = CodeEnd::FirstEndcode);
