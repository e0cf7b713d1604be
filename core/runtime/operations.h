// Value operations shared by the machine and the host API: coercions, tag-
// method-aware access, arithmetic, comparison and concatenation fallbacks.
#pragma once

#include <cstdint>

#include "core/object/value.h"

struct InternedString;

// Convert a stack slot in place. toNumber: 0 converted, 1 not a string, 2 a
// string that is not one number. toString: 0 converted, 1 not convertible.
int toNumber(Value* slot);
int toString(Value* slot);
// The text of a number: "%d" for integral values in the int32 range, else "%g".
void numberText(float n, char out[32]);

// A script number as an integer count, position or limit: NaN gives 0, values
// beyond the range the nearest bound.
int32_t saturatingInteger(double n);

void getGlobal(InternedString* name);  // pushes the value
void setGlobal(InternedString* name);  // the new value on top, popped
// Replaces the table and key on top by the indexed value.
void getTable();
// Stores the top value into the table in slot tableSlot at the key above it.
// Mode 0: raw; modes 1 and 2 consult "settable" (mode 1 pops all three,
// mode 2 only the value).
void setTable(int32_t tableSlot, int mode);

// Fallbacks: the operands are the two topmost values; the result replaces them.
void arithmetic(int event);  // ADDOP .. DIVOP, POWOP and MINUSOP's "unm"
void compare(int op);        // LTOP, LEOP, GTOP, GEOP
void concatenate();
// The closure of the function on top over the n values below it.
void makeClosure(int32_t n);
