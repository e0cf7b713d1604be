#include "core/frontend/lexer.h"

#include "core/object/istring.h"

const char* const kReservedWords[kReservedWordCount] = {
    "and", "do", "else", "elseif", "end", "function", "if", "local",
    "nil", "not", "or", "repeat", "return", "then", "until", "while",
};

void initReservedWords() {
  for (int i = 0; i < kReservedWordCount; i++) internString(kReservedWords[i])->gc.marked = TOKEN_AND + i;
}
