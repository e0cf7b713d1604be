// The lexer: tokens, the "$" pragmas and conditional compilation.
#pragma once

#include <cstdint>

#include "core/frontend/stream.h"

struct FunctionState;
struct TextBuffer;
struct InternedString;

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

constexpr int kMaxIfLevel = 4;

struct IfFrame {
  bool elseSeen;
  bool condition;  // after "ifnot" inversion
  bool skipping;
};

// The state of one compilation, owned by parseChunk.
struct SourceScanner {
  int current;  // look-ahead character, or END_OF_INPUT
  int token;    // look-ahead token
  FunctionState* function;  // innermost function being compiled
  union {
    float number;
    InternedString* string;  // strings and names
  } tokenValue;
  InputStream* input;
  // The look-ahead's text when it is still in the stream's block, up to the
  // current byte or a blank before it; otherwise (nullptr) it is in the text
  // buffer.
  const uint8_t* tokenText;
  TextBuffer* text;  // the state's text buffer
  int line;
  int ifLevel;
  IfFrame ifStack[kMaxIfLevel + 1];
  int nestingDepth;  // the parser's recursion bound
};

void initScanner(SourceScanner* scanner, InputStream* stream);
void nextToken(SourceScanner* scanner);
// Puts the look-ahead token's text in the text buffer, where error messages
// quote it from.
void keepTokenText(SourceScanner* scanner);
// Syntax errors: "%.100s;\n  last token read: `%.50s' at line %d in chunk `%.50s'".
[[noreturn]] void lexError(SourceScanner* scanner, const char* message);
[[noreturn]] void syntaxError(SourceScanner* scanner, const char* message, const char* tokenText);
// A character code as itself, a reserved word as its text, other tokens as
// "..", "<name>" and the like (out: 20 bytes).
void tokenToText(int token, char* out);
