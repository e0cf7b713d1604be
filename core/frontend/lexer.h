// The lexer: tokens, the "$" pragmas and conditional compilation.
#pragma once

#include <cstdint>

// Token codes: 0..255 stand for single characters.
enum Token : int {
  TOKEN_AND = 260,
  TOKEN_DO,
  TOKEN_ELSE,
  TOKEN_ELSEIF,
  TOKEN_END,
  TOKEN_FUNCTION,
  TOKEN_IF,
  TOKEN_LOCAL,
  TOKEN_NIL,
  TOKEN_NOT,
  TOKEN_OR,
  TOKEN_REPEAT,
  TOKEN_RETURN,
  TOKEN_THEN,
  TOKEN_UNTIL,
  TOKEN_WHILE,
  TOKEN_NAME,
  TOKEN_CONCAT,
  TOKEN_DOTS,
  TOKEN_EQ,
  TOKEN_GE,
  TOKEN_LE,
  TOKEN_NE,
  TOKEN_NUMBER,
  TOKEN_STRING,
  TOKEN_EOF,
};

constexpr int kReservedWordCount = 16;
// The reserved words in token order, from TOKEN_AND.
extern const char* const kReservedWords[kReservedWordCount];

// Interns the reserved words and stores each one's token code in its mark.
void initReservedWords();
