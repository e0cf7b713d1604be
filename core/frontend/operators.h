// The operators of expressions: one table that the parser, the decompiler
// and the test program generator read.
#pragma once

#include "core/bytecode/opcode.h"
#include "core/frontend/lexer.h"

enum class OperatorKind : uint8_t {
  Prefix,   // "not", unary "-"
  Binary,   // on the parser's operator stack
  Logical,  // "and", "or": a jump over the right operand, outside that stack
};

struct OperatorEntry {
  int token;         // as the lexer gives it
  const char* text;  // as written in source
  int opcode;        // the instruction; for "and" and "or" the jump over the right operand
  int priority;      // higher binds tighter
  OperatorKind kind;
  bool rightAssoc;   // "^" groups from the right; every other binary operator from the left
};

// Indexed as on the parser's operator stack: the two prefix operators, the
// binary ones, then "and" and "or", which bind more loosely than all of them.
inline constexpr OperatorEntry operatorTable[] = {
    {TOKEN_NOT, "not", NOTOP, 5, OperatorKind::Prefix, false},
    {'-', "-", MINUSOP, 5, OperatorKind::Prefix, false},
    {TOKEN_EQ, "==", EQOP, 1, OperatorKind::Binary, false},
    {TOKEN_NE, "~=", NEQOP, 1, OperatorKind::Binary, false},
    {'>', ">", GTOP, 1, OperatorKind::Binary, false},
    {'<', "<", LTOP, 1, OperatorKind::Binary, false},
    {TOKEN_LE, "<=", LEOP, 1, OperatorKind::Binary, false},
    {TOKEN_GE, ">=", GEOP, 1, OperatorKind::Binary, false},
    {TOKEN_CONCAT, "..", CONCOP, 2, OperatorKind::Binary, false},
    {'+', "+", ADDOP, 3, OperatorKind::Binary, false},
    {'-', "-", SUBOP, 3, OperatorKind::Binary, false},
    {'*', "*", MULTOP, 4, OperatorKind::Binary, false},
    {'/', "/", DIVOP, 4, OperatorKind::Binary, false},
    {'^', "^", POWOP, 6, OperatorKind::Binary, true},
    {TOKEN_AND, "and", ONFJMP, 0, OperatorKind::Logical, false},
    {TOKEN_OR, "or", ONTJMP, 0, OperatorKind::Logical, false},
};

constexpr int kNotOperator = 0;
constexpr int kNegateOperator = 1;
constexpr int kFirstBinaryOperator = 2;
constexpr int kAndOperator = 14;
constexpr int kOrOperator = 15;
// Operators that go on the parser's operator stack.
constexpr int kStackOperatorCount = kAndOperator;
constexpr int kPrefixPriority = operatorTable[kNotOperator].priority;
constexpr int kLogicalPriority = operatorTable[kAndOperator].priority;

// The binary operator of a token, as its index, or -1.
constexpr int binaryOperatorIndex(int token) {
  for (int i = kFirstBinaryOperator; i < kStackOperatorCount; i++)
    if (operatorTable[i].token == token) return i;
  return -1;
}

// The operator an instruction computes (the jumps of "and" and "or"
// included), or none.
constexpr const OperatorEntry* operatorOfOpcode(int opcode) {
  for (const OperatorEntry& e : operatorTable)
    if (e.opcode == opcode) return &e;
  return nullptr;
}

static_assert(operatorTable[kAndOperator].token == TOKEN_AND && operatorTable[kOrOperator].token == TOKEN_OR);
static_assert(operatorTable[kNegateOperator].kind == OperatorKind::Prefix &&
              operatorTable[kFirstBinaryOperator].kind == OperatorKind::Binary);
