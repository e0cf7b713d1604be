// Code generation: function state, stack bookkeeping and instruction encoding.
#pragma once

// Emit line instructions and local-variable records. Written by the compiler
// driver and the "debug"/"nodebug" pragmas; lives for the whole process.
extern bool generateDebugInfo;
