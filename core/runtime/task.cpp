#include "core/runtime/task.h"

#include "core/runtime/state.h"

// Tasks come with their scheduler; until then only the root task exists.
void finishTasks() {}
