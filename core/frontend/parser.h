// The one-pass parser: source text to a main function prototype.
#pragma once

struct FunctionProto;
struct InputStream;

// Compiles the whole stream; the main function's definedAtLine is 0 and its
// sourceName the stream's name. Errors are raised and do not return.
FunctionProto* parseChunk(InputStream* stream);
