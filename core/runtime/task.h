// Cooperative script tasks: the host's side of the scheduler.
#pragma once

// Calls runTasks while a task other than the root remains and the last call
// gave at least one task a turn.
void finishTasks();
