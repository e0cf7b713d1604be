// Function prototypes (compiled functions) and closures.
#pragma once

#include <cstdint>

#include "core/object/value.h"

// One scope event: a name declares the next local from `line` on; no name
// ends the most recent active local; line -1 with no name ends the array.
struct LocalVarInfo {
  InternedString* name;
  int32_t line;
};

// code[0] is the stack size, code[1] the parameter count (+64 for varargs);
// instructions follow, ending with ENDCODE. codeLength is the size of the
// block, so walks over code loaded from outside never leave it.
struct FunctionProto {
  GcHeader gc;
  Value* consts;
  int32_t nconsts;
  uint8_t* code;
  int32_t codeLength;
  int32_t definedAtLine;
  InternedString* sourceName;
  LocalVarInfo* localVarInfo;
  FunctionProto* gray;  // the collector's list of prototypes to traverse
};

constexpr int kVarargFlag = 64;

// values[0] is the function; values[1..upvalueCount] are the upvalues.
struct Closure {
  GcHeader gc;
  int32_t upvalueCount;
  Closure* gray;  // the collector's list of closures to traverse
  Value* values() { return reinterpret_cast<Value*>(this + 1); }
};

FunctionProto* newProto();
Closure* newClosure(int32_t upvalueCount);

// Name of local `localNumber` (from 1) as seen at `line`, or nullptr.
const char* getLocalName(const FunctionProto* proto, int32_t localNumber, int32_t line);

void freeProto(FunctionProto* proto);
void freeProtoList(FunctionProto* list);
void freeClosureList(Closure* list);
