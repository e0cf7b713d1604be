/*
 * Gives tagged values their names, raw equality and place in the object lists. Equality needs
 * matching tags first, then compares the payload that the tag selects.
 */
#include "core/object/value.h"

const Value nilValue = makeNil();

static const char* const kTypeNames[] = {
    "userdata", "number", "string", "table", "function", "function", "task",
    "nil",      "function", "mark", "mark",  "mark",     "line",
};

const char* typeName(int32_t tag) {
  if (tag > 0 || tag < kLowestTypeTag) return "?";
  // The names are ordered by negated tag, so tag -3 reads index 3, "table"; a reordered tag needs
  // the same move here.
  return kTypeNames[-tag];
}

bool valuesEqual(const Value& a, const Value& b) {
  if (a.tag != b.tag) return false;
  switch (a.tag) {
    case IXO_T_NIL:
      return true;
    case IXO_T_NUMBER:
      // NaN is unequal even to itself.
      return a.number == b.number;
    case IXO_T_TASK:
      return a.taskNumber == b.taskNumber;
    case IXO_T_STRING:
    case IXO_T_USERDATA:
    case IXO_T_TABLE:
    case IXO_T_FUNCTION:
    case IXO_T_CLOSURE:
      return a.pointer == b.pointer;
    case IXO_T_CFUNCTION:
      return a.host == b.host;
    default:
      return false;
  }
}

void linkObject(GcHeader* listHead, GcHeader* object) {
  // The head is a sentinel: the new object goes right behind it, which works for an empty list
  // too.
  object->next = listHead->next;
  listHead->next = object;
  object->marked = 0;
}
