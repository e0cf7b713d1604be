#include "core/runtime/error.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "core/object/istring.h"
#include "core/runtime/hostapi.h"
#include "core/runtime/hostcall.h"

void callErrorMethod(const char* message) {
  // An error raised while the method runs (memory exhausted while interning
  // the message, say) must not call the method again and again.
  static bool running = false;
  Value method = currentState->errorMethod;
  if (method.tag == IXO_T_NIL || running) return;
  struct Guard {
    Guard() { running = true; }
    ~Guard() { running = false; }
  } guard;
  stackPush(makeString(internString(message)));
  callHostValue(method, 1);
}

void raiseError(const char* message) {
  if (message != nullptr) callErrorMethod(message);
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
