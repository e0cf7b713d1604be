// Control-flow reconstruction: if/elseif/else, while, repeat and break from
// the fixed jump shapes the code generator emits.
#pragma once

#include <cstdint>
#include <map>

#include "decompiler/engine.h"

// Loop head -> address of the IFFUPJMP that closes the outermost loop there.
// Only backward jumps count: a jump "up" past itself is no loop.
std::map<int32_t, int32_t> scanLoopHeads(const DecompileContext& ctx, int32_t start, int32_t limit);

struct TrailingJump {
  bool found = false;
  int32_t address = 0;  // the JMP, which becomes the end of the range
  int32_t target = 0;
};
// Whether the last instruction of [start, rangeEnd) is a JMP or JMPW.
TrailingJump findTrailingJump(const DecompileContext& ctx, int32_t start, int32_t rangeEnd);

// Opcodes that may make up an elseif condition.
bool isConditionOp(int opcode);
// Opcodes that only compute a value: the condition opcodes, the list
// stores of large constructors and calls for several results.
bool isExpressionOp(int opcode);

// Handlers called by decompileBlock; each returns where the walk goes on.
// `limit` is the end of the current block: nested ranges never pass it.
// `d` is the instruction at pc, as the walk decoded it.
int32_t decompileRepeat(DecompileContext& ctx, int32_t head, int32_t jump);
int32_t decompileJump(DecompileContext& ctx, int32_t pc, const DecodedInstruction& d, int32_t limit,
                      bool blockHasEnd);
int32_t decompileIf(DecompileContext& ctx, int32_t pc, const DecodedInstruction& d, int32_t limit);
