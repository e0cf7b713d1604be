/*
 * Creates and frees function prototypes and closures, and looks up local variable names from debug
 * events. New objects are linked into the state's lists and counted in blockCount; the
 * list-freeing functions take back the same amounts, 5 per prototype and 1 per closure.
 */
#include "core/object/proto.h"

#include "core/object/istring.h"
#include "core/object/memory.h"
#include "core/runtime/state.h"

FunctionProto* newProto() {
  auto* f = static_cast<FunctionProto*>(reallocBlock(nullptr, sizeof(FunctionProto)));
  *f = FunctionProto{};
  linkObject(&currentState->protoList, &f->gc);
  currentState->blockCount += 5;
  return f;
}

Closure* newClosure(int32_t upvalueCount) {
  // The extra slot holds the function itself. The values are left unset, so the caller must fill
  // them before they are read.
  auto* c = static_cast<Closure*>(reallocBlock(nullptr, sizeof(Closure) + sizeof(Value) * size_t(upvalueCount + 1)));
  linkObject(&currentState->closureList, &c->gc);
  currentState->blockCount += 1;
  c->upvalueCount = upvalueCount;
  return c;
}

const char* getLocalName(const FunctionProto* proto, int32_t localNumber, int32_t line) {
  if (proto->localVarInfo == nullptr) return nullptr;
  int32_t counter = 0;
  const char* result = nullptr;
  for (const LocalVarInfo* e = proto->localVarInfo; e->line != -1 && e->line < line; e++) {
    if (e->name != nullptr) {
      if (++counter == localNumber) result = e->name->text();
    } else {
      if (--counter < localNumber) result = nullptr;
    }
  }
  return result;
}

void freeProto(FunctionProto* proto) {
  reallocBlock(proto->code, 0);
  reallocBlock(proto->localVarInfo, 0);
  reallocBlock(proto->consts, 0);
  reallocBlock(proto, 0);
}

void freeProtoList(FunctionProto* list) {
  while (list != nullptr) {
    auto* next = reinterpret_cast<FunctionProto*>(list->gc.next);
    freeProto(list);
    currentState->blockCount -= 5;
    list = next;
  }
}

void freeClosureList(Closure* list) {
  while (list != nullptr) {
    auto* next = reinterpret_cast<Closure*>(list->gc.next);
    reallocBlock(list, 0);
    currentState->blockCount -= 1;
    list = next;
  }
}
