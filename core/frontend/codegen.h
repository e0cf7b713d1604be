// Code generation: function state, stack bookkeeping and instruction encoding.
#pragma once

#include <cstdint>

#include "core/limits.h"

struct FunctionProto;
struct InternedString;
struct SourceScanner;

// Emit line instructions and local-variable records. Written by the compiler
// driver and the "debug"/"nodebug" pragmas; lives for the whole process.
extern bool generateDebugInfo;

// A pending expression: read it (pushValue) or assign it (storeVariable).
enum class ExprKind : uint8_t {
  GLOBAL,      // info: constant index of the name
  LOCAL,       // info: slot
  DOTTED,      // table pushed; info: constant index of the field name
  INDEXED,     // table and key pushed; info 0
  EXPRESSION,  // info 0: value on the stack; else the open call's argument-count byte
};

struct ExprRef {
  ExprKind kind;
  int32_t info;
};

// openCall: position of the last expression's argument-count byte when it is
// a call whose result count is still open, else 0.
struct ExprList {
  int32_t count;
  int32_t openCall;
};

// A number is reused when an equal one is among the newest this many
// constants of its function.
constexpr int kNumberReuseWindow = 20;

struct NumberConstant {
  int32_t index;
  float value;
};

// One per function being compiled; lives in the parser's activation for it.
// Between statements stackSize equals localCount.
struct FunctionState {
  FunctionProto* proto;
  FunctionState* enclosing;  // none for a chunk's main function
  int32_t pc;
  int32_t stackSize;
  int32_t maxStackSize;
  int32_t localCount;
  int32_t upvalueCount;
  int32_t localInfoCount;
  int32_t codeCapacity;
  int32_t localInfoCapacity;  // -1: no local-variable records for this function
  int32_t constantCapacity;
  int32_t lastLine;
  // Filters of names: a name whose bit is clear is none of the names in
  // localNames (declared ones included) or none of the locals of the
  // enclosing functions, so looking up a global needs no search.
  uint64_t localFilter[4];
  uint64_t enclosingLocals[4];
  // The newest number constants, at most one window's worth, in a ring:
  // looking for a number to reuse passes over no other constant.
  int32_t numberCount;
  NumberConstant numbers[kNumberReuseWindow];
  ExprRef upvalues[kMaxUpvalues];  // how each is reached in the enclosing function
  InternedString* localNames[kMaxLocals];
};

// Stack bookkeeping.
void changeStack(SourceScanner* scanner, int delta);
// Pops n values (n > 0) or pushes -n nils (n < 0).
void adjustStack(SourceScanner* scanner, int n);

// Emission. Every family instruction takes the opcode table's canonical
// encoding; SETLIST and CALLFUNC also carry their count byte.
void ensureCode(SourceScanner* scanner, int32_t bytes);
void emitByte(SourceScanner* scanner, int byte);
void emitOp(SourceScanner* scanner, int op, int delta);
// Writes family op with operand arg at position; returns its length.
int encodeOpArg(SourceScanner* scanner, int32_t position, int op, int32_t arg, int delta, int count = 0);
void emitOpArg(SourceScanner* scanner, int op, int32_t arg, int delta, int count = 0);
// A two-byte placeholder; returns its position.
int32_t reserveJump(SourceScanner* scanner);
// A conditional jump's placeholder: the jump consumes its condition.
int32_t reserveJumpPop(SourceScanner* scanner);
// Fills a placeholder, moving the code behind it; returns the change in length.
int patchOpArg(SourceScanner* scanner, int32_t position, int op, int32_t arg);
int patchJump(SourceScanner* scanner, int32_t position, int op, int32_t target);
void emitBackJump(SourceScanner* scanner, int op, int32_t target);

// Constants.
int32_t newConstant(FunctionState* function);
int32_t stringConstant(FunctionState* function, InternedString* s);
// Reuses an equal number among the newest kNumberReuseWindow constants.
int32_t numberConstant(FunctionState* function, float x);
void emitConstant(SourceScanner* scanner, int32_t index);
void emitString(SourceScanner* scanner, InternedString* s);
void emitNumber(SourceScanner* scanner, float x);

// Variables.
void pushPendingValue(SourceScanner* scanner, ExprRef* ref);
// Pushes a pending value and leaves `v` as the value on the stack. Asked
// after every operand, mostly of a value already on the stack: that case
// stays out of the call. The call gets a copy, so that the caller's `v` can
// stay in registers: pushPendingValue stores the record's fields one by one,
// and a whole record read back from those stores waits for them to retire.
inline void pushValue(SourceScanner* scanner, ExprRef& v) {
  if (v.kind != ExprKind::EXPRESSION || v.info != 0) {
    ExprRef pending = v;
    pushPendingValue(scanner, &pending);
    v = {ExprKind::EXPRESSION, 0};
  }
}
void storeVariable(SourceScanner* scanner, const ExprRef& ref);
int findLocal(const FunctionState* function, const InternedString* name);
// Names slot localCount + n; the local is visible once localCount grows.
void declareLocal(SourceScanner* scanner, InternedString* name, int n);
void activateLocal(SourceScanner* scanner, InternedString* name);
ExprRef resolveName(SourceScanner* scanner, InternedString* name, bool inEnclosing);
int upvalueIndex(SourceScanner* scanner, InternedString* name);
void pushUpvalue(SourceScanner* scanner, InternedString* name);

// Calls and multiple results.
// Emits the call's three bytes; returns the position of the argument-count byte.
int32_t emitCall(SourceScanner* scanner, int argumentCount);
void closeCall(SourceScanner* scanner, int32_t position, int results);
void adjustAssignment(SourceScanner* scanner, int wanted, const ExprList& list);

// Table constructors.
void flushList(SourceScanner* scanner, int32_t block, int n);
void flushRecord(SourceScanner* scanner, int n);

// Functions and scopes.
void openFunction(SourceScanner* scanner, FunctionState* function, InternedString* source);
void setParameters(SourceScanner* scanner, int n, bool takesExtra);
// Finishes the innermost function (proto->codeLength is the final code size).
void closeFunction(SourceScanner* scanner);
// In the enclosing function: the closure of the closed nested function.
void pushClosure(SourceScanner* scanner, const FunctionState* nested);
void emitLineInfo(SourceScanner* scanner);
void endBlockScope(SourceScanner* scanner, int previousCount);
