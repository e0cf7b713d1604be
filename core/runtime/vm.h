// The virtual machine: the dispatch loop.
#pragma once

#include <cstdint>

struct CallFrame;

// Runs the current frame (and the Ixo calls it makes, in the same loop) until
// it returns: the stack index of its first result, or -1 when the running
// task asked to suspend.
int32_t execute(CallFrame* frame);

#ifdef IXO_FUZZ_LIMITS
// Instructions left before the fuzzing build raises "instruction budget exhausted".
extern int64_t instructionBudget;
#endif
