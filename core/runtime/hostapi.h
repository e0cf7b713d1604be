// The embedding interface: how host code exchanges values with scripts.
//
// Host code refers to values by object numbers (stack index + 1; 0 is no
// object). A running host function reads its arguments with getParam; what
// it pushes lands above window.base and is its result. Operations marked
// "gives an object" store the value in the object area at window.base and
// return its number; such objects stay valid until the host function returns
// or endBlock is called, and they are not results.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/object/value.h"  // HostFunction

using IxoObject = int32_t;

// Arguments and type tests.
IxoObject getParam(int32_t n);  // 0 when n is outside 1..window.countIn
bool isNil(IxoObject o);
bool isNumber(IxoObject o);  // a numeric string converts in place
bool isString(IxoObject o);  // a string or a number
bool isTable(IxoObject o);
bool isUserData(IxoObject o);
bool isFunction(IxoObject o);
bool isCFunction(IxoObject o);
int32_t tagOf(IxoObject o);

// Reading values.
double getNumber(IxoObject o);
const char* getString(IxoObject o);  // numbers and nil convert in place
int32_t getStringLength(IxoObject o);
HostFunction getCFunction(IxoObject o);
void* getUserData(IxoObject o);

// Pushing.
void pushNil();
void pushNumber(double n);
void pushLString(const char* bytes, int32_t length);
void pushString(const char* text);  // nullptr pushes nil
void pushCClosure(HostFunction f, int32_t n);
void pushCFunction(HostFunction f);
void pushUserTag(void* pointer, int32_t tag);
void pushUserData(void* pointer);
void pushObject(IxoObject o);
void pushRef(int32_t ref);

// Objects, globals and tables.
IxoObject pop();
IxoObject getGlobalObject(const char* name);
IxoObject rawGetGlobal(const char* name);
void setGlobalByName(const char* name);
void rawSetGlobal(const char* name);
IxoObject createTable();
IxoObject getTableObject();
IxoObject rawGetTable();
void setTableTop();
void rawSetTable();
IxoObject getTagMethodObject(int32_t tag, const char* event);
IxoObject setTagMethodObject(int32_t tag, const char* event);
void setTag(int32_t tag);
int32_t newTagFrom(int32_t tag);
IxoObject setErrorMethod();
int32_t ref(bool lock);
IxoObject getRef(int32_t ref);
void unref(int32_t ref);

// Calls and blocks.
int callObject(IxoObject f);  // 0 success (results handed through the window), 1 error
int callByName(const char* name);
void beginBlock();
void endBlock();
void registerFunction(const char* name, HostFunction f);
struct HostFunctionEntry {
  const char* name;
  HostFunction function;
};
void registerFunctions(const HostFunctionEntry* list, int32_t count);

// Debugging.
int32_t currentLine(IxoObject function);
void funcinfo(IxoObject function, const char** source, int32_t* line);
IxoObject getLocal(IxoObject function, int32_t n, const char** name);
int setLocal(IxoObject function, int32_t n);
// "tag-method" or "global" (the name in *name), or "" with no name.
const char* getObjectName(IxoObject o, const char** name);
