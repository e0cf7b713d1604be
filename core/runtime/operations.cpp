/*
 * Carries out the script operations on values at the top of the stack: conversions, global and
 * table access, arithmetic, comparison, concatenation and closure building. The binary operations
 * find the left operand at top - 2 and the right at top - 1, and leave one result in the left
 * one's slot. Each tries its built-in meaning for suitable operand types and otherwise goes
 * through fallback to a tag method. Global and table access instead consult the tag method first,
 * so a method can replace the built-in behaviour.
 */
#include "core/runtime/operations.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/bytecode/opcode.h"
#include "core/frontend/textbuffer.h"
#include "core/object/istring.h"
#include "core/object/memory.h"
#include "core/object/proto.h"
#include "core/object/table.h"
#include "core/runtime/call.h"
#include "core/runtime/error.h"
#include "core/runtime/tagmethod.h"

// Converting an out-of-range double to int32_t is undefined in C++, so NaN and both ends are
// handled before the cast, which truncates: -2.7 gives -2.
int32_t saturatingInteger(double n) {
  if (std::isnan(n)) return 0;
  if (n >= 2147483647.0) return INT32_MAX;
  if (n <= -2147483648.0) return INT32_MIN;
  return int32_t(n);
}

// Returns 0 when converted, 1 when the slot holds no string and 2 when the text is not a number. A
// slot that is already a number also gives 1, so callers test that tag themselves. On failure the
// slot is unchanged.
int toNumber(Value* slot) {
  if (slot->tag != IXO_T_STRING) return 1;
  const InternedString* s = slot->string;
  // A NUL before the end would hide the rest of the text from the scan.
  if (std::strlen(s->text()) != size_t(s->length)) return 2;
  double d;
  char extra;
  // The %c catches anything but white space after the number: "12 " yields one item and passes,
  // while "12x" yields two and fails.
  if (std::sscanf(s->text(), "%lf %c", &d, &extra) != 1) return 2;
  *slot = makeNumber(narrowToFloat(d));
  return 0;
}

void numberText(float n, char out[32]) {
  double d = n;
  if (d >= -2147483648.0 && d < 2147483648.0 && d == std::trunc(d)) {
    // The common case, written without the C library's formatter.
    int64_t v = int64_t(d);
    char digits[16];
    int count = 0;
    uint64_t u = v < 0 ? uint64_t(-v) : uint64_t(v);
    // Digits come out lowest first and are then written in reverse: -40 collects '0' and '4', then
    // writes "-40".
    do {
      digits[count++] = char('0' + u % 10);
      u /= 10;
    } while (u != 0);
    char* p = out;
    if (v < 0) *p++ = '-';
    while (count > 0) *p++ = digits[--count];
    *p = '\0';
  } else {
    std::snprintf(out, 32, "%g", d);
  }
}

// Returns 0 with a string in the slot, or 1 with the slot untouched. The conversion is in place,
// so the original number or nil is lost.
int toString(Value* slot) {
  switch (slot->tag) {
    case IXO_T_STRING:
      return 0;
    case IXO_T_NIL:
      *slot = makeString(internString("(nil)"));
      return 0;
    case IXO_T_NUMBER: {
      char text[32];
      numberText(slot->number, text);
      *slot = makeString(internString(text));
      return 0;
    }
    default:
      return 1;
  }
}

void getGlobal(InternedString* name) {
  InterpreterState* S = currentState;
  Value v = name->globalValue;
  // The method is chosen by the tag of the value the global holds now. It gets the name and that
  // value, and its single result takes their place.
  Value method = tagMethod(effectiveTag(v), EVENT_GETGLOBAL);
  if (method.tag == IXO_T_NIL) {
    pushValue(v);
    return;
  }
  pushValue(makeString(name));
  pushValue(v);
  (void)S;
  callTagMethod(method, 2, 1);
}

void setGlobal(InternedString* name) {
  InterpreterState* S = currentState;
  Value old = name->globalValue;
  Value method = tagMethod(effectiveTag(old), EVENT_SETGLOBAL);
  if (method.tag == IXO_T_NIL) {
    setGlobalValue(name, S->stackTop[-1]);
    S->stackTop--;
    return;
  }
  // The method receives (name, old value, new value); the global is unchanged.
  Value fresh = S->stackTop[-1];
  // The new value's slot is reused for the name, so the three arguments begin where the value was.
  // The call consumes them, and the value is gone from the stack on this path as well.
  S->stackTop[-1] = makeString(name);
  pushValue(old);
  pushValue(fresh);
  callTagMethod(method, 3, 0);
}

void getTable() {
  InterpreterState* S = currentState;
  Value* t = S->stackTop - 2;
  if (t->tag == IXO_T_TABLE) {
    int32_t tag = t->table->userTag;
    // A gettable method replaces the lookup altogether. The index method is asked only after the
    // lookup found nil, and without one the result is nil.
    Value method = tagMethod(tag, EVENT_GETTABLE);
    if (method.tag == IXO_T_NIL) {
      const Value* v = tableGet(t->table, t[1]);
      if (v != nullptr && v->tag != IXO_T_NIL) {
        *t = *v;
        S->stackTop--;
        return;
      }
      method = tagMethod(tag, EVENT_INDEX);
      if (method.tag == IXO_T_NIL) {
        *t = nilValue;
        S->stackTop--;
        return;
      }
    }
    callTagMethod(method, 2, 1);
    return;
  }
  // A value that is not a table can be indexed only through a gettable method of its tag.
  Value method = tagMethod(effectiveTag(*t), EVENT_GETTABLE);
  if (method.tag == IXO_T_NIL) raiseError("indexed expression not a table");
  callTagMethod(method, 2, 1);
}

// Key and table sit at tableSlot + 1 and tableSlot, the value on top. Mode 0 skips tag methods,
// and modes 0 and 1 drop everything from the table up. Mode 2 drops just the value, so the table
// may lie deeper in the stack. A method call in mode 1 needs the three to be the topmost slots.
void setTable(int32_t tableSlot, int mode) {
  InterpreterState* S = currentState;
  Value* t = S->stack + tableSlot;
  Value method = mode == 0 ? nilValue : tagMethod(effectiveTag(*t), EVENT_SETTABLE);
  if (method.tag == IXO_T_NIL) {
    if (t->tag != IXO_T_TABLE) raiseError("indexed expression not a table");
    *tableSet(t->table, t[1]) = S->stackTop[-1];
    S->stackTop = mode == 2 ? S->stackTop - 1 : t;
    return;
  }
  if (mode == 2) {
    // The value's own slot receives the table; key and value follow it.
    Value table = t[0], key = t[1], value = S->stackTop[-1];
    S->stackTop[-1] = table;
    pushValue(key);
    pushValue(value);
  }
  callTagMethod(method, 3, 0);
}

static bool toArithmetic(Value* slot) { return slot->tag == IXO_T_NUMBER || toNumber(slot) == 0; }

// The method of l's tag, else r's, else the user-data row's, which serves as
// the default for every type.
static void fallback(int event, const char* message) {
  InterpreterState* S = currentState;
  Value* l = S->stackTop - 2;
  Value method = tagMethod(effectiveTag(l[0]), event);
  if (method.tag == IXO_T_NIL) method = tagMethod(effectiveTag(l[1]), event);
  if (method.tag == IXO_T_NIL) method = tagMethod(IXO_T_USERDATA, event);
  if (method.tag == IXO_T_NIL) raiseError(message);
  // The event's name goes along as a third argument, so one method can serve several events and
  // tell them apart.
  pushValue(makeString(internString(kEventNames[event])));
  callTagMethod(method, 3, 1);
}

void arithmetic(int event) {
  InterpreterState* S = currentState;
  Value* l = S->stackTop - 2;
  if (event == EVENT_POW) return fallback(event, "undefined operation");
  // The right operand converts first; a converted operand stays converted.
  if (event != EVENT_UNM && toArithmetic(l + 1) && toArithmetic(l)) {
    float a = l[0].number, b = l[1].number;
    switch (event) {
      case EVENT_ADD: l[0].number = a + b; break;
      case EVENT_SUB: l[0].number = a - b; break;
      case EVENT_MUL: l[0].number = a * b; break;
      default: l[0].number = a / b; break;
    }
    S->stackTop--;
    return;
  }
  fallback(event, "unexpected type in arithmetic operation");
}

// strcoll, segment by segment, since strings may hold NUL bytes.
static int stringOrder(const InternedString* a, const InternedString* b) {
  const char* l = a->text();
  const char* r = b->text();
  size_t ll = size_t(a->length), lr = size_t(b->length);
  for (;;) {
    int order = std::strcoll(l, r);
    if (order != 0) return order;
    // Equal so far, so the string that ends here sorts first. "a" and "a\0b" match in their first
    // segment, and the shorter one comes out lower.
    size_t segment = std::strlen(l);
    if (segment == ll) return segment == lr ? 0 : -1;
    if (segment == lr) return 1;
    // Steps over the NUL as well, so both strings go on at their next segment.
    segment++;
    l += segment;
    r += segment;
    ll -= segment;
    lr -= segment;
  }
}

void compare(int op) {
  InterpreterState* S = currentState;
  Value* l = S->stackTop - 2;
  int order;
  // Operands are not converted here: "10" and "9" compare as text, and a number against a string
  // goes to the tag method.
  if (l[0].tag == IXO_T_NUMBER && l[1].tag == IXO_T_NUMBER) {
    float a = l[0].number, b = l[1].number;
    order = b > a ? -1 : a == b ? 0 : 1;
  } else if (l[0].tag == IXO_T_STRING && l[1].tag == IXO_T_STRING) {
    order = stringOrder(l[0].string, l[1].string);
  } else {
    int event = op == LTOP ? EVENT_LT : op == LEOP ? EVENT_LE : op == GTOP ? EVENT_GT : EVENT_GE;
    return fallback(event, "unexpected type in comparison");
  }
  bool result = op == LTOP ? order < 0 : op == LEOP ? order <= 0 : op == GTOP ? order > 0 : order >= 0;
  S->stackTop--;
  // Truth is the number 1 and falsehood is nil, written over the left operand.
  l[0] = result ? makeNumber(1) : nilValue;
}

// The text toString would give a value, without interning it: an operand
// of a concatenation is popped at once, so its converted form is never seen.
static bool operandText(const Value& v, char number[32], const char** text, int32_t* length) {
  switch (v.tag) {
    case IXO_T_STRING:
      *text = v.string->text();
      *length = v.string->length;
      return true;
    case IXO_T_NUMBER:
      numberText(v.number, number);
      *text = number;
      *length = int32_t(std::strlen(number));
      return true;
    case IXO_T_NIL:
      *text = "(nil)";
      *length = 5;
      return true;
    default:
      return false;
  }
}

void concatenate() {
  InterpreterState* S = currentState;
  Value* l = S->stackTop - 2;
  // Each operand needs its own buffer, as both may be numbers whose texts are in use at once.
  char leftNumber[32], rightNumber[32];
  const char *left, *right;
  int32_t leftLength, rightLength;
  if (operandText(l[0], leftNumber, &left, &leftLength) && operandText(l[1], rightNumber, &right, &rightLength)) {
    // Summed in 64 bits so that two long operands cannot overflow before the limit is tested. The
    // error comes before a nested segment is opened.
    int64_t length = int64_t(leftLength) + rightLength;
    if (length > kMaxCount - 64) raiseError("not enough memory");
    // A segment of its own, so that text being built in the current one
    // (by the routine that called this, say) is not lost.
    int32_t saved = beginNestedText(int32_t(length));
    char* text = openSpace(int32_t(length));
    std::memcpy(text, left, size_t(leftLength));
    std::memcpy(text + leftLength, right, size_t(rightLength));
    // The result is interned while its bytes still lie in the nested segment, and only then is the
    // segment closed.
    InternedString* result = internStringLen(text, size_t(length));
    endNestedText(saved);
    l[0] = makeString(result);
    S->stackTop--;
    return;
  }
  // Thus 5 .. table hands the method the string "5", while table .. 5 leaves the right operand a
  // number.
  toString(l);  // the left operand converts before the right one is looked at
  fallback(EVENT_CONCAT, "unexpected type for concatenation");
}

// Expects the function on top with its n captured values below. With a, b, f on the stack and n =
// 2, the closure holds f, a, b and takes the slot where a was. The operands stay on the stack
// until they are copied.
void makeClosure(int32_t n) {
  if (n == 0) return;
  InterpreterState* S = currentState;
  Closure* c = newClosure(n);
  Value* function = S->stackTop - 1;
  c->values()[0] = *function;
  for (int32_t i = 0; i < n; i++) c->values()[i + 1] = function[-n + i];
  S->stackTop = function - n;
  *S->stackTop++ = makeClosureValue(c);
}
