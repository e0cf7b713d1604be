// Tag methods: per-tag overrides of indexing, arithmetic, comparison, calls.
#pragma once

#include <cstdint>

#include "core/object/istring.h"
#include "core/object/proto.h"
#include "core/object/table.h"
#include "core/runtime/state.h"

enum TagEvent : int {
  EVENT_GETTABLE, EVENT_SETTABLE, EVENT_INDEX, EVENT_GETGLOBAL, EVENT_SETGLOBAL,
  EVENT_ADD, EVENT_SUB, EVENT_MUL, EVENT_DIV, EVENT_POW, EVENT_UNM,
  EVENT_LT, EVENT_LE, EVENT_GT, EVENT_GE, EVENT_CONCAT, EVENT_GC, EVENT_FUNCTION,
  kEventCount
};

extern const char* const kEventNames[kEventCount];

// The tag that selects a value's methods: a closure's function's, a table's
// own, a user-data record's user tag when negative, else the type tag.
inline int32_t effectiveTag(const Value& v) {
  switch (v.tag) {
    case IXO_T_CLOSURE:
      return v.closure->values()[0].tag;
    case IXO_T_TABLE:
      return v.table->userTag;
    case IXO_T_USERDATA: {
      int32_t tag = v.string->userTag();
      return tag < 0 ? tag : IXO_T_USERDATA;
    }
    default:
      return v.tag;
  }
}

// The method of an event for a tag in use (nil when none). No checks.
inline const Value& tagMethod(int32_t tag, int event) {
  return currentState->tagMethods[size_t(-tag) * kTagEvents + size_t(event)];
}

// Checked access by event name, as scripts and the host use it.
Value getTagMethod(int32_t tag, const char* event);
// Stores *slot as the method and leaves the previous one in *slot.
void setTagMethod(int32_t tag, const char* event, Value* slot);
int32_t newTag();
int32_t copyTagMethods(int32_t to, int32_t from);
// Gives a table or user-data record a tag made by newTag.
void setTag(const Value& v, int32_t tag);
void checkTag(int32_t tag);
void checkUserTag(int32_t tag);
void callGcMethod(const Value& v);
// "error" when pred accepts the error method, else the event name of the
// first accepted method entry, or nullptr.
const char* findTagMethodName(bool (*pred)(const Value&));
