// What the statement and expression halves of the parser share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/frontend/codegen.h"
#include "core/object/memory.h"
#include "core/runtime/error.h"

struct SourceScanner;

// Bounds the parser's recursion to kMaxNesting levels, so deep nesting in
// the source cannot exhaust the machine stack. Every recursive production
// passes through a block, a function body or a logical expression, and each
// counts one level. The count lives in the scanner, so a parse started while
// another one is suspended (a dostring inside an error method) starts at
// depth 0.
struct SyntaxNestingGuard {
  explicit SyntaxNestingGuard(SourceScanner* scanner);
  ~SyntaxNestingGuard();
  SyntaxNestingGuard(const SyntaxNestingGuard&) = delete;
  SyntaxNestingGuard& operator=(const SyntaxNestingGuard&) = delete;
  SourceScanner* scanner;
};

// A growable array for one construct's bookkeeping (assignment targets, the
// jumps of an if chain), freed when the construct ends or an error unwinds it.
template <class T, int kInline = 16>
struct GrowArray {
  T local[kInline];
  T* items = local;
  int32_t count = 0;
  int32_t capacity = kInline;

  GrowArray() = default;
  GrowArray(const GrowArray&) = delete;
  GrowArray& operator=(const GrowArray&) = delete;
  ~GrowArray() {
    if (items != local) reallocBlock(items, 0);
  }
  T& operator[](int32_t i) { return items[i]; }
  void push(const T& item) {
    if (count == capacity) grow();
    items[count++] = item;
  }

 private:
  void grow() {
    if (capacity > kMaxCount / 2) raiseError("not enough memory");
    int32_t wanted = capacity * 2;
    T* p = static_cast<T*>(reallocBlock(items == local ? nullptr : items, sizeof(T) * size_t(wanted)));
    if (items == local) std::memcpy(static_cast<void*>(p), local, sizeof local);
    items = p;
    capacity = wanted;
  }
};

// Token helpers (parser.cpp).
void expectToken(SourceScanner* s, int token);
// A construct's closing token; names the opener when it is on an earlier line.
void expectClosing(SourceScanner* s, int what, int who, int line);
bool acceptToken(SourceScanner* s, int token);
// The name token's string, without advancing.
InternedString* currentName(SourceScanner* s);
InternedString* expectName(SourceScanner* s);

// Productions used across the two halves.
void chunkBody(SourceScanner* s);
void functionBody(SourceScanner* s, bool self, int line);
void singleExpression(SourceScanner* s);
ExprRef logicalExpression(SourceScanner* s);
ExprList expressionList(SourceScanner* s);
ExprList optionalExpressionList(SourceScanner* s);
ExprRef variableOrCall(SourceScanner* s);
