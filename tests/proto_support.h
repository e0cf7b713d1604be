// Hand-built prototypes and in-memory chunk files for the bytecode tests.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "compiler/dump.h"
#include "core/bytecode/undump.h"
#include "core/frontend/stream.h"
#include "core/object/istring.h"
#include "core/object/memory.h"
#include "core/object/proto.h"

// One local-variable record; a null name ends the latest scope.
struct LocalRecord {
  const char* name;
  int32_t line;
};

// A prototype owned by the state, like the ones the code generator makes.
// `locals` without the terminator; `withLocals` false leaves no records.
inline FunctionProto* buildProto(const std::vector<uint8_t>& code, const std::vector<Value>& consts = {},
                                 const std::vector<LocalRecord>& locals = {}, int32_t line = 0,
                                 const char* source = "test.ixo", bool withLocals = true) {
  FunctionProto* f = newProto();
  f->code = static_cast<uint8_t*>(reallocBlock(nullptr, code.size()));
  if (!code.empty()) std::memcpy(f->code, code.data(), code.size());
  f->codeLength = int32_t(code.size());
  f->consts = static_cast<Value*>(reallocBlock(nullptr, consts.size() * sizeof(Value)));
  for (size_t i = 0; i < consts.size(); i++) f->consts[i] = consts[i];
  f->nconsts = int32_t(consts.size());
  f->definedAtLine = line;
  f->sourceName = source ? internString(source) : nullptr;
  if (withLocals && !locals.empty()) {
    f->localVarInfo = static_cast<LocalVarInfo*>(reallocBlock(nullptr, (locals.size() + 1) * sizeof(LocalVarInfo)));
    for (size_t i = 0; i < locals.size(); i++)
      f->localVarInfo[i] = {locals[i].name ? internString(locals[i].name) : nullptr, locals[i].line};
    f->localVarInfo[locals.size()] = {nullptr, -1};
  }
  return f;
}

inline Value str(const char* s) { return makeString(internString(s)); }

// The bytes dumpChunk writes for each prototype in turn.
inline std::string dumpToString(const std::vector<const FunctionProto*>& protos) {
  char* bytes = nullptr;
  size_t length = 0;
  FILE* memory = open_memstream(&bytes, &length);
  for (const FunctionProto* f : protos) dumpChunk(f, memory);
  std::fclose(memory);
  std::string result(bytes, length);
  std::free(bytes);
  return result;
}
