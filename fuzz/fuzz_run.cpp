// Runs the input bytes as the ixo program runs a file: source text, or binary
// chunks when the first byte is the chunk mark. Each run is bounded on the
// instructions it may execute and on the bytes it may hold, so endless loops
// and unbounded allocation end as raised errors, not as time-outs or
// out-of-memory reports.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "core/frontend/codegen.h"
#include "core/lib/mathlib.h"
#include "core/lib/strlib.h"
#include "core/object/memory.h"
#include "core/runtime/run.h"
#include "core/runtime/hostapi.h"
#include "core/runtime/state.h"
#include "core/runtime/task.h"
#include "core/runtime/vm.h"
#include "fuzz/fuzz_support.h"

namespace {

// Enough for loops of a few thousand turns and for deep recursion; a few
// milliseconds under the sanitizers.
constexpr int64_t kInstructionBudget = 200000;
// Well below the fuzzer's RSS limit, with room for the sanitizers' own use.
constexpr int64_t kMemoryLimit = 64 << 20;
constexpr int64_t kAllocationBudget = int64_t(256) << 20;

// Keeps the error path (calling the method with the message) in play while
// printing nothing; IXO_FUZZ_VERBOSE=1 shows the messages when replaying.
void silentErrorMethod() {}
HostFunction errorMethod = silentErrorMethod;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  silenceOutput();
  // A script that reads standard input must find it empty, not wait.
  if (std::freopen("/dev/null", "r", stdin) == nullptr) std::abort();
  if (const char* verbose = std::getenv("IXO_FUZZ_VERBOSE"); verbose != nullptr && verbose[0] == '1')
    errorMethod = stderrorim;
  memoryLimit = kMemoryLimit;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  silenceOutput();
  // A "$debug" pragma of an earlier input must not change how this one compiles.
  generateDebugInfo = false;
  openState();
  // The string and math libraries as ixo opens them; not the I/O library,
  // whose functions would write files and end the process.
  openStringLibrary();
  openMathLibrary();
  currentState->errorMethod = makeHostFunction(errorMethod);
  instructionBudget = kInstructionBudget;
  allocationBudget = kAllocationBudget;
  // As the ixo program runs a chunk: in a block, then the tasks it started.
  beginBlock();
  int status = doBuffer(reinterpret_cast<const char*>(data), int32_t(size), "fuzz");
  endBlock();
  if (status == 0) finishTasks();
  // The "gc" methods that closing the state calls get a budget of their own.
  instructionBudget = kInstructionBudget;
  allocationBudget = kAllocationBudget;
  closeState();
  // Closing gives back every block the state took; what stays is a leak.
  if (memoryInUse != 0) {
    std::fprintf(stderr, "fuzz_run: %lld bytes still in use after closeState\n", (long long)memoryInUse);
    std::abort();
  }
  return 0;
}
