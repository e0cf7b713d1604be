#include "core/runtime/error.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "core/object/istring.h"
#include "core/runtime/call.h"
#include "core/runtime/hostapi.h"

void callErrorMethod(const char* message) {
  InterpreterState* S = currentState;
  Value method = S->errorMethod;
  // An error raised while the method runs unwinds to the innermost protected
  // point without being reported again. The flag is restored on both paths,
  // since a protected call inside the method may fail and return normally.
  if (method.tag == IXO_T_NIL || S->errorMethodRunning) return;
  struct Running {
    Running() { currentState->errorMethodRunning = true; }
    ~Running() { currentState->errorMethodRunning = false; }
  } running;
  pushValue(makeString(internString(message)));
  callTagMethod(method, 1, 0);
}

void raiseError(const char* message) {
  if (message != nullptr && currentState != nullptr) callErrorMethod(message);
  if (currentState == nullptr || currentState->protectedPoint == nullptr) {
    std::fputs("ixo: exit(1). Unable to recover\n", stderr);
    std::exit(1);
  }
  throw IxoError(message);
}

void raiseErrorf(const char* format, ...) {
  char buffer[500];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  raiseError(buffer);
}

void stderrorim() {
  const char* message = getString(getParam(1));
  std::fprintf(stderr, "ixo error: %s\n", message != nullptr ? message : "");
}
