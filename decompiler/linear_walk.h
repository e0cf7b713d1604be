// The first walk of a body as one pass over its code in address order: the
// facts of the walk on shapes at a fraction of its cost, for the shapes of
// code the code generator emits.
#pragma once

#include "decompiler/engine.h"

class FunctionScope;

// The facts firstWalkOnShapes learns, from one pass that goes through the
// code in address order with no recursion and one record per stack slot.
// With local records, the names each block POP's values use as well.
// False, with the body's facts as before, wherever the pass cannot tell
// that its facts are the shape walk's
// (a jump of another shape, a part that leaves the stack otherwise than a
// while loop's order allows, a value or nesting near a limit, or whatever
// the walk on shapes gives up on).
bool firstWalkLinear(FunctionScope& scope, BodyState& body, const DecompileContext& ctx);
