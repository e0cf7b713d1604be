#include "core/lib/builtins.h"

#include <utility>

#include "core/object/istring.h"
#include "core/runtime/state.h"

const char* const kBuiltinNames[kBuiltinCount] = {
    "assert",        "call",          "collectgarbage", "dofile",        "copytagmethods",
    "dostring",      "error",         "foreach",        "foreachvar",    "getglobal",
    "newtag",        "next",          "nextvar",        "print",         "rawgetglobal",
    "rawgettable",   "rawsetglobal",  "rawsettable",    "seterrormethod", "setglobal",
    "settagmethod",  "gettagmethod",  "settag",         "tonumber",      "tostring",
    "tag",           "type",          "start_script",   "stop_script",   "next_script",
    "identify_script", "pause_scripts", "unpause_scripts", "find_script", "break_here",
};

// The bodies belong to the runtime, which the tools do not run; until it is
// built, calling one says so instead of doing something half right.
template <int I>
static void notAvailable() {
  raiseErrorf("built-in function `%s' is not yet available", kBuiltinNames[I]);
}

template <int... I>
static void registerAll(std::integer_sequence<int, I...>) {
  static constexpr HostFunction bodies[] = {notAvailable<I>...};
  for (int i = 0; i < kBuiltinCount; i++)
    setGlobalValue(internFixedString(kBuiltinNames[i]), makeHostFunction(bodies[i]));
}

void registerBuiltins() { registerAll(std::make_integer_sequence<int, kBuiltinCount>{}); }
