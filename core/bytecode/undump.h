// The binary chunk reader.
#pragma once

struct FunctionProto;
struct InputStream;

// Reads the next chunk of the stream; nullptr when the stream ends before
// a chunk mark. Malformed input raises an error.
FunctionProto* loadChunk(InputStream* stream);
