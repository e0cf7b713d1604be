// What every fuzz target shares: a fresh interpreter state per input, and
// sinks for the output the tools write.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "core/frontend/stream.h"
#include "core/runtime/state.h"

// Each input gets a new state, so interned strings and prototypes of earlier
// inputs neither pile up nor influence the next run. The error method is
// silent: raised errors only unwind to the target's protected point.
struct FreshState {
  FreshState() {
    openState();
    currentState->errorMethod = makeNil();
  }
  ~FreshState() { closeState(); }
  FreshState(const FreshState&) = delete;
  FreshState& operator=(const FreshState&) = delete;
};

// Listings and optimizer reports go to standard output; a fuzzer must not
// spend its time on a terminal. Returns a writable sink for chunk output.
inline FILE* silenceOutput() {
  static FILE* sink = [] {
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
    FILE* file = std::fopen("/dev/null", "wb");
    if (file == nullptr) std::abort();
    return file;
  }();
  return sink;
}

// A stream over the fuzzer's bytes; an empty input may come without a buffer.
inline InputStream* openInput(InputStream* stream, const uint8_t* data, size_t size, const char* name) {
  static const uint8_t empty = 0;
  return openBufferStream(stream, size == 0 ? &empty : data, int32_t(size), name);
}
