// Error signalling: every failure of the system is raised through here.
#pragma once

#include <stdexcept>
#include <string>

// Thrown to the innermost protected point; the error method has already
// reported the message.
struct IxoError : std::runtime_error {
  explicit IxoError(const char* message) : std::runtime_error(message ? message : "") {}
};

// Reports the message through the error method (when given), then unwinds to
// the innermost protected point, or ends the process with status 1.
[[noreturn]] void raiseError(const char* message);
// raiseError with a printf-formatted message of at most 500 bytes.
[[noreturn]] void raiseErrorf(const char* format, ...) __attribute__((format(printf, 1, 2)));

void callErrorMethod(const char* message);

// The default error method: "ixo error: %s\n" on standard error.
void stderrorim();

// Runs work at a new protected point: 0 on success, 1 when an error was raised.
template <class Work>
int runProtected(Work&& work);

#include "core/runtime/state.h"

template <class Work>
int runProtected(Work&& work) {
  ProtectedPoint point{};
  ProtectedPoint* saved = currentState->protectedPoint;
  currentState->protectedPoint = &point;
  try {
    work();
  } catch (const IxoError&) {
    currentState->protectedPoint = saved;
    return 1;
  }
  currentState->protectedPoint = saved;
  return 0;
}
