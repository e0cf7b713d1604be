// Loading and running chunks of source or binary code.
#pragma once

#include <cstdint>

// Each returns 0 when every chunk ran, 1 when loading or running failed (the
// error has been reported through the error method); doFile returns 2 when
// the file cannot be opened. The results of the last chunk are handed to the
// host as after protectedCall.
int doFile(const char* path);  // nullptr: standard input
int doString(const char* text);
int doBuffer(const char* bytes, int32_t size, const char* chunkName);
