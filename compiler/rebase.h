// Rebase: reorders a function's constants after those of a base chunk so that
// a recompiled script stays close to the base at the byte level.
#pragma once

struct FunctionProto;

// Rebases the function, then its nested functions paired by constant index,
// on base (only read); raises "cannot rebase on this base chunk: %s" when a
// pair breaks the rebase's invariants, leaving the refused function as it was.
void rebaseProto(FunctionProto* proto, const FunctionProto* base);
