/*
 * Calls host functions with arguments taken from the top of the stack, and turns numbers and
 * arguments into text. callHostValue sets the window through which a host function finds its
 * arguments, and hostArgumentText reads them back through that window.
 */
#include "core/runtime/hostcall.h"

#include <cmath>
#include <cstdio>

#include "core/object/istring.h"
#include "core/runtime/state.h"

void callHostValue(const Value& function, int32_t argCount) {
  InterpreterState* S = currentState;
  // Kept as an index, so the top can be rebuilt from the current stack base afterwards. With the
  // top at 10 and one argument, first is 9, and the top returns to 9, discarding the argument and
  // any results.
  int32_t first = stackIndex(S->stackTop) - argCount;
  HostWindow saved = S->window;
  if (function.tag == IXO_T_CFUNCTION) {
    S->window = {stackIndex(S->stackTop), first, argCount};
    // Restore on both paths: an error inside the method unwinds through here.
    struct Restore {
      HostWindow window;
      int32_t top;
      ~Restore() {
        currentState->window = window;
        currentState->stackTop = currentState->stack + top;
      }
    } restore{saved, first};
    function.host();
    return;
  }
  // Script error methods need the virtual machine; without it they cannot run.
  S->stackTop = S->stack + first;
}

void formatNumber(float n, char* out, int size) {
  double d = n;
  // The range test comes before the conversion to int, which is undefined for larger values. 3.0
  // prints as 3, while 0.5, NaN and 1e10 take the %g form.
  if (d == std::floor(d) && d >= -2147483648.0 && d < 2147483648.0)
    std::snprintf(out, size_t(size), "%d", int(d));
  else
    std::snprintf(out, size_t(size), "%g", d);
}

const char* hostArgumentText(int32_t n, char* scratch) {
  InterpreterState* S = currentState;
  if (n < 1 || n > S->window.countIn) return "(nil)";
  const Value& v = S->stack[S->window.firstIn + n - 1];
  switch (v.tag) {
    case IXO_T_STRING:
      return v.string->text();
    case IXO_T_NUMBER:
      // scratch must hold at least 32 bytes, and the returned text lasts only as long as it does.
      formatNumber(v.number, scratch, 32);
      return scratch;
    case IXO_T_NIL:
      return "(nil)";
    default:
      return "?";
  }
}
