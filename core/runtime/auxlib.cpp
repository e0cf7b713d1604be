/*
 * Validates the arguments of host functions and reports bad ones. The check functions fetch a
 * parameter by position and either return it or leave through argError, which does not return, so
 * a caller can use the result directly. The opt functions substitute a fallback only when getParam
 * gives 0; any other argument must still pass the type check.
 */
#include "core/runtime/auxlib.h"

#include <cstring>

#include "core/runtime/call.h"
#include "core/runtime/error.h"

void argError(int32_t n, const char* message) {
  const char* name = nullptr;
  IxoObject function = stackedFunction(0);
  if (function != 0) getObjectName(function, &name);
  if (name == nullptr) name = "???";
  if (message != nullptr)
    raiseErrorf("bad argument #%d to function `%.50s' (%.100s)", n, name, message);
  raiseErrorf("bad argument #%d to function `%.50s'", n, name);
}

const char* checkString(int32_t n, size_t* length) {
  IxoObject o = getParam(n);
  if (!isString(o)) argError(n, "string expected");
  if (length != nullptr) *length = size_t(getStringLength(o));
  return getString(o);
}

const char* optString(int32_t n, const char* fallback) {
  return getParam(n) == 0 ? fallback : checkString(n, nullptr);
}

double checkNumber(int32_t n) {
  IxoObject o = getParam(n);
  if (!isNumber(o)) argError(n, "number expected");
  return getNumber(o);
}

double optNumber(int32_t n, double fallback) { return getParam(n) == 0 ? fallback : checkNumber(n); }

IxoObject checkTable(int32_t n) {
  IxoObject o = getParam(n);
  if (!isTable(o)) argError(n, "table expected");
  return o;
}

IxoObject checkFunction(int32_t n) {
  IxoObject o = getParam(n);
  if (!isFunction(o)) argError(n, "function expected");
  return o;
}

IxoObject checkAny(int32_t n) {
  IxoObject o = getParam(n);
  if (o == 0) argError(n, "value expected");
  return o;
}

int findName(const char* name, const char* const* list) {
  // Matches whole names, case included; with duplicates the lowest index wins.
  for (int i = 0; list[i] != nullptr; i++)
    if (std::strcmp(name, list[i]) == 0) return i;
  return -1;
}
