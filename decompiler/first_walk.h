// The first walk over a function body: where its values sit on the stack,
// which of them the POPs that close do blocks drop and what those values
// read, for the second walk, which prints.
#pragma once

#include "decompiler/engine.h"

class FunctionScope;

// The walk on expression trees, into the context's output, which discards.
void firstWalkOnTrees(FunctionScope& scope, BodyState& body, DecompileContext& ctx);

// The same facts from a walk on ValueShapes, which builds no tree; false,
// with the body's facts as before, when it gave up (see ShapeWalkGaveUp).
bool firstWalkOnShapes(FunctionScope& scope, BodyState& body, DecompileContext& ctx);

// One instruction of the walk on shapes (decompileBlock's step when
// ctx.shapesOnly); returns the next address, or kNoAddress at the end.
int32_t executeShape(DecompileContext& ctx, int32_t pc, const DecodedInstruction& d, int32_t limit,
                     bool blockHasEnd);
