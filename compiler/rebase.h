// Rebase: reorders a function's constants after those of a base chunk so that
// a recompiled script stays close to the base at the byte level.
#pragma once

struct FunctionProto;

void rebaseProto(FunctionProto* proto, const FunctionProto* base);
