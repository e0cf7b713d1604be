// Error signalling: every failure of the system is raised through here.
#pragma once

#include <cstring>
#include <exception>

// Thrown to the innermost protected point; the error method has already
// reported the message. The text lives inside the object, so raising "not
// enough memory" needs no heap copy of it.
struct IxoError : std::exception {
  char text[500];
  explicit IxoError(const char* message) {
    if (message == nullptr) message = "";
    std::strncpy(text, message, sizeof text - 1);
    text[sizeof text - 1] = '\0';
  }
  const char* what() const noexcept override { return text; }
};

// Reports the message through the error method (when given), then unwinds to
// the innermost protected point, or ends the process with status 1.
[[noreturn]] void raiseError(const char* message);
// raiseError with a printf-formatted message of at most 500 bytes.
[[noreturn]] void raiseErrorf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Calls the error method, if any, with the message. An error raised while the
// method runs is not reported through it again.
void callErrorMethod(const char* message);

// The default error method: "ixo error: %s\n" on standard error.
void stderrorim();

// Runs work at a new protected point: 0 on success, 1 when an error was
// raised. On the error path the frame, the stack top, the host window, the
// text buffer's segment and the saved windows are back as they were, so that
// a frame the error left behind (an error method that failed, say) is gone.
template <class Work>
int runProtected(Work&& work);

#include "core/runtime/state.h"

template <class Work>
int runProtected(Work&& work) {
  InterpreterState* S = currentState;
  ProtectedPoint point{};
  ProtectedPoint* saved = S->protectedPoint;
  int32_t segment = int32_t(S->textBuffer.segmentStart - S->textBuffer.storage);
  int32_t textLength = S->textBuffer.length;
  int32_t windows = S->savedWindowCount;
  int32_t frame = int32_t(S->frame - S->frames);
  int32_t top = int32_t(S->stackTop - S->stack);
  HostWindow window = S->window;
  S->protectedPoint = &point;
  try {
    work();
  } catch (const IxoError&) {
    S = currentState;
    S->protectedPoint = saved;
    S->textBuffer.segmentStart = S->textBuffer.storage + segment;
    S->textBuffer.length = textLength;
    S->savedWindowCount = windows;
    S->frame = S->frames + frame;
    S->stackTop = S->stack + top;
    S->window = window;
    return 1;
  }
  currentState->protectedPoint = saved;
  return 0;
}
