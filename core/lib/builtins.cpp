#include "core/lib/builtins.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "core/object/collector.h"
#include "core/object/istring.h"
#include "core/object/memory.h"
#include "core/object/table.h"
#include "core/runtime/auxlib.h"
#include "core/runtime/call.h"
#include "core/runtime/operations.h"
#include "core/runtime/run.h"
#include "core/runtime/state.h"
#include "core/runtime/tagmethod.h"
#include "core/runtime/task.h"

// The value of an object (valid until the stack next grows).
static Value& slotOf(IxoObject o) { return currentState->stack[o - 1]; }

static int32_t checkInteger(int32_t n) { return saturatingInteger(checkNumber(n)); }

// Calls f (a, b) for one result, unprotected. Leaves the result on top and
// returns true when it is not nil; otherwise drops it, so a long traversal
// does not pile results on the stack.
static bool callForResult(IxoObject f, Value a, Value b) {
  int32_t base = stackIndex(currentState->stackTop);
  pushObject(f);
  pushValue(a);
  pushValue(b);
  callFunction(base + 1, 1);
  if (currentState->stack[base].tag != IXO_T_NIL) return true;
  adjustTop(base);
  return false;
}

// The results of a chunk that ran, handed through the window; a chunk that
// returned nothing still gives a non-nil value, so that success shows.
static void returnChunkResults() {
  if (getParam(1) == 0) {
    pushUserData(nullptr);
    return;
  }
  for (int32_t i = 1; IxoObject r = getParam(i); i++) pushObject(r);
}

static void builtinAssert() {
  if (!isNil(getParam(1))) return;
  const char* message = getString(getParam(2));
  raiseErrorf("assertion failed!  %.100s", message != nullptr ? message : "");
}

// Puts back the error method that `call' replaced, on every way out. The
// replaced method stays in the caller's object area meanwhile, so the
// collector still sees it.
struct ErrorMethodRestore {
  Value saved;
  bool active = false;
  void restore() {
    if (active) currentState->errorMethod = saved;
    active = false;
  }
  ~ErrorMethodRestore() { restore(); }
};

static void builtinCall() {
  IxoObject f = checkAny(1);
  IxoObject t = checkTable(2);
  const char* mode = optString(3, "");
  IxoObject errorMethod = getParam(4);

  pushObject(t);
  pushString("n");
  IxoObject countField = rawGetTable();
  bool counted = isNumber(countField);
  int32_t n = counted ? std::max(saturatingInteger(getNumber(countField)), 0) : kMaxCount;
  for (int32_t i = 1; i <= n; i++) {
    Value* v = tableGet(slotOf(t).table, makeNumber(float(i)));
    Value arg = v != nullptr ? *v : nilValue;
    if (!counted && arg.tag == IXO_T_NIL) break;
    pushValue(arg);
  }

  // Installed only now, so that a failure while pushing cannot leave it set.
  ErrorMethodRestore previous;
  if (errorMethod != 0) {
    pushObject(errorMethod);
    previous.saved = slotOf(setErrorMethod());
    previous.active = true;
  }
  int status = callObject(f);
  previous.restore();

  if (status != 0) {
    if (std::strchr(mode, 'x') == nullptr) raiseError(nullptr);
    pushNil();
    return;
  }
  if (std::strchr(mode, 'p') == nullptr) {
    for (int32_t i = 1; IxoObject r = getParam(i); i++) pushObject(r);
    return;
  }
  IxoObject packed = createTable();
  int32_t count = 0;
  for (IxoObject r; (r = getParam(count + 1)) != 0; count++) {
    pushObject(packed);
    pushNumber(count + 1);
    pushObject(r);
    rawSetTable();
  }
  pushObject(packed);
  pushString("n");
  pushNumber(count);
  rawSetTable();
  pushObject(packed);
}

static void builtinCollectgarbage() {
  pushNumber(collectGarbage(saturatingInteger(optNumber(1, 0))));
}

static void builtinDofile() {
  if (doFile(optString(1, nullptr)) == 0) returnChunkResults();
}

static void builtinCopytagmethods() {
  int32_t from = checkInteger(2);
  int32_t to = checkInteger(1);
  pushNumber(copyTagMethods(to, from));
}

static void builtinDostring() {
  size_t length;
  const char* text = checkString(1, &length);
  const char* chunkName = optString(2, nullptr);
  if (length > 0 && text[0] == 27) raiseError("`dostring' cannot run pre-compiled code");
  if (doBuffer(text, int32_t(length), chunkName) == 0) returnChunkResults();
}

// Without a string form there is no message: the error only unwinds.
static void builtinError() { raiseError(getString(getParam(1))); }

// Slot order over the live storage. The callback may rehash the table, so
// the slot array is read afresh after every call and nothing of it is kept.
static void builtinForeach() {
  IxoObject t = checkTable(1);
  IxoObject f = checkFunction(2);
  for (int32_t i = 0;; i++) {
    Table* table = slotOf(t).table;
    if (i >= table->size) return;
    TableNode node = table->nodes[i];
    if (node.key.tag == IXO_T_NIL || node.value.tag == IXO_T_NIL) continue;
    if (callForResult(f, node.key, node.value)) return;
  }
}

// The name being visited stays in the object area while the callback runs:
// then it stays marked, and so linked, and its successor is valid afterwards.
static void builtinForeachvar() {
  IxoObject f = checkFunction(1);
  pushNil();
  IxoObject current = pop();
  for (GcHeader* node = currentState->globalList.next; node != nullptr;) {
    auto* name = reinterpret_cast<InternedString*>(node);
    if (name->globalValue.tag != IXO_T_NIL) {
      slotOf(current) = makeString(name);
      if (callForResult(f, makeString(name), name->globalValue)) return;
    }
    node = name->gc.next;
  }
}

static void builtinGetglobal() { pushObject(getGlobalObject(checkString(1, nullptr))); }

static void builtinNewtag() { pushNumber(newTag()); }

static void builtinNext() {
  IxoObject t = checkTable(1);
  IxoObject k = checkAny(2);
  Table* table = slotOf(t).table;
  Value key = slotOf(k);
  int32_t i = tableNext(table, key);
  if (i < 0) {
    pushNil();
    return;
  }
  TableNode node = table->nodes[i];
  pushValue(node.key);
  pushValue(node.value);
}

static void builtinNextvar() {
  IxoObject o = getParam(1);
  GcHeader* node = currentState->globalList.next;
  if (!isNil(o)) {
    const Value& v = slotOf(o);
    // A string in no global list points to itself.
    if (v.tag != IXO_T_STRING || v.string->gc.next == &v.string->gc)
      argError(1, "variable name expected");
    node = v.string->gc.next;
  }
  for (; node != nullptr; node = node->next) {
    auto* name = reinterpret_cast<InternedString*>(node);
    if (name->globalValue.tag == IXO_T_NIL) continue;
    Value value = name->globalValue;
    pushValue(makeString(name));
    pushValue(value);
    return;
  }
  pushNil();
}

static void builtinPrint() {
  for (int32_t i = 1; IxoObject o = getParam(i); i++) {
    int32_t base = stackIndex(currentState->stackTop);
    pushValue(internString("tostring")->globalValue);
    pushObject(o);
    callFunction(base + 1, 1);
    const Value& text = currentState->stack[base];
    if (text.tag != IXO_T_STRING) raiseError("`tostring' must return a string to `print'");
    std::printf("%s\t", text.string->text());
    adjustTop(base);
  }
  std::printf("\n");
}

static void builtinRawgetglobal() { pushObject(rawGetGlobal(checkString(1, nullptr))); }

static void builtinRawgettable() {
  IxoObject t = checkAny(1);
  IxoObject k = checkAny(2);
  pushObject(t);
  pushObject(k);
  pushObject(rawGetTable());
}

static void builtinRawsetglobal() {
  const char* name = checkString(1, nullptr);
  IxoObject value = checkAny(2);
  pushObject(value);
  rawSetGlobal(name);
  pushObject(value);
}

static void builtinRawsettable() {
  IxoObject t = checkAny(1);
  IxoObject k = checkAny(2);
  IxoObject v = checkAny(3);
  if (!isTable(t)) raiseError("indexed expression not a table");
  pushObject(t);
  pushObject(k);
  pushObject(v);
  rawSetTable();
}

static void builtinSeterrormethod() {
  pushObject(checkFunction(1));
  pushObject(setErrorMethod());
}

static void builtinSetglobal() {
  const char* name = checkString(1, nullptr);
  IxoObject value = checkAny(2);
  pushObject(value);
  setGlobalByName(name);
  pushObject(value);
}

static void builtinSettagmethod() {
  IxoObject method = checkAny(3);
  const char* event = checkString(2, nullptr);
  int32_t tag = checkInteger(1);
  pushObject(method);
  pushObject(setTagMethodObject(tag, event));
}

static void builtinGettagmethod() {
  const char* event = checkString(2, nullptr);
  int32_t tag = checkInteger(1);
  pushObject(getTagMethodObject(tag, event));
}

static void builtinSettag() {
  IxoObject t = checkTable(1);
  int32_t tag = checkInteger(2);
  pushObject(t);
  setTag(tag);
  pushObject(t);
}

static void builtinTonumber() {
  int32_t base = saturatingInteger(optNumber(2, 10));
  if (base == 10) {
    IxoObject e = getParam(1);
    if (isNumber(e)) pushNumber(getNumber(e));
    return;
  }
  size_t length;
  const char* text = checkString(1, &length);
  if (base != 0 && (base < 2 || base > 36)) argError(2, "base out of range");
  char* end;
  long n = std::strtol(text, &end, base);
  if (end == text) {
    pushNil();
    return;
  }
  while (std::isspace(static_cast<unsigned char>(*end))) end++;
  // A NUL inside the string also counts as something left over.
  if (end != text + length) {
    pushNil();
    return;
  }
  pushNumber(double(n));
}

static void builtinTostring() {
  IxoObject o = getParam(1);
  if (o == 0) {
    pushString("nil");
    return;
  }
  Value v = slotOf(o);
  char text[64];
  switch (v.tag) {
    case IXO_T_STRING:
      pushObject(o);
      return;
    case IXO_T_NUMBER:
      numberText(v.number, text);
      break;
    case IXO_T_NIL:
      std::strcpy(text, "nil");
      break;
    case IXO_T_USERDATA:
      std::snprintf(text, sizeof text, "userdata: %p", v.string->hostPointer());
      break;
    case IXO_T_TABLE:
      std::snprintf(text, sizeof text, "table: %p", static_cast<void*>(v.table));
      break;
    case IXO_T_TASK:
      std::snprintf(text, sizeof text, "task: %d", int(v.taskNumber));
      break;
    default:  // the function kinds
      std::snprintf(text, sizeof text, "function: %p", v.pointer);
      break;
  }
  pushString(text);
}

static void builtinTag() { pushNumber(tagOf(getParam(1))); }

static void builtinType() {
  IxoObject o = getParam(1);
  pushString(typeName(o == 0 ? IXO_T_NIL : slotOf(o).tag));
  pushNumber(tagOf(o));
}

const HostFunctionEntry kBuiltins[] = {
    {"assert", builtinAssert},
    {"call", builtinCall},
    {"collectgarbage", builtinCollectgarbage},
    {"dofile", builtinDofile},
    {"copytagmethods", builtinCopytagmethods},
    {"dostring", builtinDostring},
    {"error", builtinError},
    {"foreach", builtinForeach},
    {"foreachvar", builtinForeachvar},
    {"getglobal", builtinGetglobal},
    {"newtag", builtinNewtag},
    {"next", builtinNext},
    {"nextvar", builtinNextvar},
    {"print", builtinPrint},
    {"rawgetglobal", builtinRawgetglobal},
    {"rawgettable", builtinRawgettable},
    {"rawsetglobal", builtinRawsetglobal},
    {"rawsettable", builtinRawsettable},
    {"seterrormethod", builtinSeterrormethod},
    {"setglobal", builtinSetglobal},
    {"settagmethod", builtinSettagmethod},
    {"gettagmethod", builtinGettagmethod},
    {"settag", builtinSettag},
    {"tonumber", builtinTonumber},
    {"tostring", builtinTostring},
    {"tag", builtinTag},
    {"type", builtinType},
    {"start_script", builtinStartScript},
    {"stop_script", builtinStopScript},
    {"next_script", builtinNextScript},
    {"identify_script", builtinIdentifyScript},
    {"pause_scripts", builtinPauseScripts},
    {"unpause_scripts", builtinUnpauseScripts},
    {"find_script", builtinFindScript},
    {"break_here", builtinBreakHere},
};
static_assert(std::size(kBuiltins) == kBuiltinCount);

// The names are ordinary strings, collectable once a script drops the global.
void registerBuiltins() {
  for (const HostFunctionEntry& entry : kBuiltins) registerFunction(entry.name, entry.function);
}
