/*
 * Maintains the current state's table of tag methods, where tag t owns row -t and each event is a
 * column. Access by name turns the event into a column, checks that the tag is in use and consults
 * the permissions of the built-in tags. newTag hands out tags downwards and adds rows as needed,
 * while setTag attaches such a tag to an object.
 */
#include "core/runtime/tagmethod.h"

#include <cstring>

#include "core/object/istring.h"
#include "core/object/memory.h"
#include "core/object/proto.h"
#include "core/object/table.h"
#include "core/runtime/call.h"
#include "core/runtime/error.h"

// Must keep the order of TagEvent, since eventNumber returns the position found here as the
// column.
const char* const kEventNames[kEventCount] = {
    "gettable", "settable", "index", "getglobal", "setglobal", "add", "sub", "mul", "div",
    "pow",      "unm",      "lt",    "le",        "gt",        "ge",  "concat", "gc", "function",
};

// Which events a built-in tag allows, one row per tag from 0 down to -7, in
// event order. Tags made by newtag allow every event.
static constexpr const char* kAllowed[] = {
    //  gettable settable index getglobal setglobal add sub mul div pow unm lt le gt ge concat gc function
    "xx...xxxxxxxxxxx.x",  //  0 user data
    "xx.......x.......x",  // -1 number
    "xx...............x",  // -2 string
    "..x..xxxxxxxxxxxxx",  // -3 table
    "xx..xxxxxxxxxxxx..",  // -4 Ixo function
    "xx..xxxxxxxxxxxx..",  // -5 host function
    "xxxxxxxxxxxxxxxxxx",  // -6 task
    "xxxxxxxxxxxxxxxxxx",  // -7 nil
};
static_assert(sizeof kAllowed / sizeof kAllowed[0] == -IXO_T_NIL + 1);
static_assert(kEventCount == kTagEvents);

// Needs a tag of 0 or below. Tag -3 with "gettable" reads '.' and is refused; -8 passes without
// touching the eight rows.
static bool isAllowed(int32_t tag, int event) {
  return tag < IXO_T_NIL || kAllowed[-tag][event] == 'x';
}

static int eventNumber(const char* name) {
  for (int e = 0; e < kEventCount; e++)
    if (std::strcmp(kEventNames[e], name) == 0) return e;
  raiseErrorf("`%.50s' is not a valid event name", name);
}

void checkTag(int32_t tag) {
  if (tag > 0 || tag < currentState->lastTag) raiseErrorf("%d is not a valid tag", tag);
}

void checkUserTag(int32_t tag) {
  if (tag < currentState->lastTag || tag >= IXO_T_NIL) raiseErrorf("tag %d is not result of `newtag'", tag);
}

Value getTagMethod(int32_t tag, const char* event) {
  int e = eventNumber(event);
  checkTag(tag);
  return isAllowed(tag, e) ? tagMethod(tag, e) : nilValue;
}

void setTagMethod(int32_t tag, const char* event, Value* slot) {
  int e = eventNumber(event);
  checkTag(tag);
  if (!isAllowed(tag, e))
    raiseErrorf("settagmethod: cannot change tag method `%.20s' for tag %d", kEventNames[e], tag);
  // For tag -2 and "settable" this is entry 2 * 18 + 1 = 37; checkTag has ensured that the row
  // exists.
  Value& entry = currentState->tagMethods[size_t(-tag) * kTagEvents + size_t(e)];
  Value old = entry;
  entry = *slot;
  *slot = old;
}

int32_t newTag() {
  InterpreterState* S = currentState;
  // One tag further would be INT32_MIN, whose negation overflows as a row number.
  if (S->lastTag == INT32_MIN + 1) raiseError("not enough memory");
  int32_t tag = S->lastTag - 1;
  if (-tag >= S->tagMethodRows) {
    // Rows are grown in whole rows of events.
    struct Row {
      Value events[kTagEvents];
    };
    Row* rows = reinterpret_cast<Row*>(S->tagMethods);
    S->tagMethodRows = growVector(&rows, S->tagMethodRows, "not enough memory", kMaxCount);
    S->tagMethods = rows->events;
  }
  for (int e = 0; e < kTagEvents; e++) S->tagMethods[size_t(-tag) * kTagEvents + size_t(e)] = nilValue;
  // Published last: if growing the table raises an error, checkTag still rejects the new tag.
  S->lastTag = tag;
  return tag;
}

int32_t copyTagMethods(int32_t to, int32_t from) {
  checkTag(to);
  checkTag(from);
  // Events that the target tag does not allow are skipped without an error and keep their entries.
  for (int e = 0; e < kEventCount; e++)
    if (isAllowed(to, e)) currentState->tagMethods[size_t(-to) * kTagEvents + size_t(e)] = tagMethod(from, e);
  return to;
}

void setTag(const Value& v, int32_t tag) {
  checkUserTag(tag);
  if (v.tag == IXO_T_TABLE)
    v.table->userTag = tag;
  else if (v.tag == IXO_T_USERDATA)
    v.string->globalValue.tag = tag;
  else
    raiseErrorf("cannot change the tag of a %.20s", typeName(v.tag));
}

void callGcMethod(const Value& v) {
  // Copied, not referenced, because the method may call newTag and move the table. Errors pass to
  // the caller, so callCloseMethods wraps each call.
  Value method = tagMethod(effectiveTag(v), EVENT_GC);
  if (method.tag == IXO_T_NIL) return;
  pushValue(v);
  callTagMethod(method, 1, 0);
}

const char* findTagMethodName(bool (*pred)(const Value&)) {
  InterpreterState* S = currentState;
  if (pred(S->errorMethod)) return "error";
  // Events form the outer loop, so an earlier event under any tag wins over a later one.
  for (int e = 0; e < kEventCount; e++)
    for (int32_t tag = 0; tag >= S->lastTag; tag--)
      if (pred(tagMethod(tag, e))) return kEventNames[e];
  return nullptr;
}
