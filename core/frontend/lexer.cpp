#include "core/frontend/lexer.h"

#include <cctype>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/frontend/codegen.h"
#include "core/frontend/textbuffer.h"
#include "core/object/istring.h"
#include "core/runtime/error.h"

const char* const kReservedWords[kReservedWordCount] = {
    "and", "do", "else", "elseif", "end", "function", "if", "local",
    "nil", "not", "or", "repeat", "return", "then", "until", "while",
};

// How tokenToText shows the tokens after the reserved words, from TOKEN_NAME.
static const char* const kOtherTokenTexts[] = {
    "<name>", "..", "...", "==", ">=", "<=", "~=", "<number>", "<string>", "<eof>",
};
static_assert(sizeof kOtherTokenTexts / sizeof *kOtherTokenTexts == TOKEN_EOF - TOKEN_NAME + 1);

// Every message the lexer raises.
namespace message {
constexpr const char* kUnfinishedString = "unfinished string";
constexpr const char* kEscapeTooLarge = "escape sequence too large";
constexpr const char* kUnfinishedLongString = "unfinished long string";
constexpr const char* kAmbiguousPoint = "ambiguous syntax (decimal point x string concatenation)";
constexpr const char* kInvalidNumeral = "invalid numeral format";
constexpr const char* kControlChar = "invalid control char";
constexpr const char* kEndInsideIf = "input ends inside a $if";
constexpr const char* kUnmatchedEnd = "unmatched $end";
constexpr const char* kTooManyIfs = "too many nested $ifs";
constexpr const char* kUnmatchedElse = "unmatched $else";
constexpr const char* kUnknownPragma = "unknown pragma";
constexpr const char* kPragmaFormat = "invalid pragma format";
constexpr const char* kInvalidCondition = "invalid $if condition";
constexpr const char* kPragmaTooLong = "pragma too long";
}  // namespace message

enum Pragma { PRAGMA_DEBUG, PRAGMA_NODEBUG, PRAGMA_ENDINPUT, PRAGMA_END, PRAGMA_IFNOT, PRAGMA_IF, PRAGMA_ELSE, PRAGMA_COUNT };
static const char* const kPragmaWords[PRAGMA_COUNT] = {"debug", "nodebug", "endinput", "end", "ifnot", "if", "else"};

constexpr int kPragmaWordMax = 20;

// A reserved word's mark is its token code; collector marks stay far below.
constexpr int32_t kReservedMarkFloor = 64;

void initReservedWords() {
  for (int i = 0; i < kReservedWordCount; i++) internString(kReservedWords[i])->gc.marked = TOKEN_AND + i;
}

// Character classes of the C library; END_OF_INPUT belongs to none.
static bool isDigit(int c) { return c != END_OF_INPUT && std::isdigit(c); }
static bool isNameStart(int c) { return c != END_OF_INPUT && (std::isalpha(c) || c == '_'); }
static bool isNameChar(int c) { return c != END_OF_INPUT && (std::isalnum(c) || c == '_'); }
static bool isBlank(int c) { return c == ' ' || c == '\t' || c == '\r'; }

static void advance(SourceScanner* s) { s->current = readChar(s->input); }

// Never called on END_OF_INPUT.
static void save(SourceScanner* s) {
  addChar(s->current);
  advance(s);
}

static void skipBlanks(SourceScanner* s) {
  while (isBlank(s->current)) advance(s);
}

void syntaxError(SourceScanner* s, const char* message, const char* tokenText) {
  if (tokenText == nullptr || tokenText[0] == '\0') tokenText = "<eof>";
  const char* chunk = s->input != nullptr && s->input->name != nullptr ? s->input->name : "";
  raiseErrorf("%.100s;\n  last token read: `%.50s' at line %d in chunk `%.50s'", message, tokenText, s->line,
              chunk);
}

void lexError(SourceScanner* s, const char* message) {
  addChar('\0');
  syntaxError(s, message, textStart());
}

void tokenToText(int token, char* out) {
  if (token >= 0 && token <= 255) {
    out[0] = char(token);
    out[1] = '\0';
  } else if (token >= TOKEN_AND && token < TOKEN_NAME) {
    std::strcpy(out, kReservedWords[token - TOKEN_AND]);
  } else if (token >= TOKEN_NAME && token <= TOKEN_EOF) {
    std::strcpy(out, kOtherTokenTexts[token - TOKEN_NAME]);
  } else {
    out[0] = '\0';
  }
}

void initScanner(SourceScanner* s, InputStream* stream) {
  s->current = '\n';
  s->token = 0;
  s->function = nullptr;
  s->tokenValue.string = nullptr;
  s->input = stream;
  s->line = 0;
  s->ifLevel = 0;
  s->nestingDepth = 0;
  // elseSeen on: an "else" at top level is unmatched.
  s->ifStack[0] = IfFrame{true, true, false};
  int c = readChar(stream);
  if (c == '#') {
    while (c != '\n' && c != END_OF_INPUT) c = readChar(stream);
  }
  // A stream at its end stays there; nothing to push back.
  if (c != END_OF_INPUT) unreadChar(stream);
  resetText();
}

// Blanks, then letters, digits and "_" into word (kPragmaWordMax + 1 bytes).
static void readPragmaWord(SourceScanner* s, char* word) {
  skipBlanks(s);
  int n = 0;
  while (isNameChar(s->current)) {
    if (n == kPragmaWordMax) {
      word[n] = '\0';
      syntaxError(s, message::kPragmaTooLong, word);
    }
    word[n++] = char(s->current);
    advance(s);
  }
  word[n] = '\0';
}

static bool conditionHolds(SourceScanner* s, const char* word) {
  if (std::strcmp(word, "nil") == 0) return false;
  if (std::strcmp(word, "1") == 0) return true;
  if (isNameStart(static_cast<unsigned char>(word[0]))) return isGlobalDefined(word);
  syntaxError(s, message::kInvalidCondition, word);
}

// Acts on the pragma whose "$" is current; leaves its word in word.
static void runPragma(SourceScanner* s, char* word) {
  bool skip = s->ifStack[s->ifLevel].skipping;
  advance(s);
  readPragmaWord(s, word);
  int pragma = 0;
  while (pragma < PRAGMA_COUNT && std::strcmp(word, kPragmaWords[pragma]) != 0) pragma++;
  switch (pragma) {
    case PRAGMA_DEBUG:
      if (!skip) generateDebugInfo = true;
      break;
    case PRAGMA_NODEBUG:
      if (!skip) generateDebugInfo = false;
      break;
    case PRAGMA_ENDINPUT:
      // Open blocks are forgiven: the rest of the stream is never read.
      if (!skip) {
        s->current = END_OF_INPUT;
        s->ifLevel = 0;
      }
      break;
    case PRAGMA_END:
      if (s->ifLevel == 0) syntaxError(s, message::kUnmatchedEnd, "$end");
      s->ifLevel--;
      break;
    case PRAGMA_IFNOT:
    case PRAGMA_IF: {
      if (s->ifLevel == kMaxIfLevel) syntaxError(s, message::kTooManyIfs, "$if");
      char condition[kPragmaWordMax + 1];
      readPragmaWord(s, condition);
      bool holds = conditionHolds(s, condition) != (pragma == PRAGMA_IFNOT);
      s->ifStack[++s->ifLevel] = IfFrame{false, holds, skip || !holds};
      break;
    }
    case PRAGMA_ELSE: {
      // Frame 0 has elseSeen on, so the enclosing frame below always exists.
      IfFrame& frame = s->ifStack[s->ifLevel];
      if (frame.elseSeen) syntaxError(s, message::kUnmatchedElse, "$else");
      frame.elseSeen = true;
      frame.skipping = s->ifStack[s->ifLevel - 1].skipping || frame.condition;
      break;
    }
    default:
      syntaxError(s, message::kUnknownPragma, word);
  }
}

// Runs for every newline of the input, with the newline current: counts the
// line, carries out a pragma that starts it, and drops the text of excluded
// blocks. Loops rather than recurses, so that long runs of pragma or skipped
// lines cannot exhaust the machine stack.
static void newLine(SourceScanner* s) {
  char word[kPragmaWordMax + 1];
  for (;;) {
    advance(s);
    if (s->line < INT_MAX) s->line++;
    if (s->current == '$') {
      runPragma(s, word);
      skipBlanks(s);
      if (s->current == '\n') continue;
      if (s->current != END_OF_INPUT) syntaxError(s, message::kPragmaFormat, word);
    }
    if (!s->ifStack[s->ifLevel].skipping) return;
    while (s->current != '\n') {
      if (s->current == END_OF_INPUT) lexError(s, message::kEndInsideIf);
      advance(s);
    }
  }
}

// Multiplies by ten to the exponent, lowest bit first. A zero or infinite
// mantissa stays as it is: times an overflowed or underflowed power it would
// turn into NaN.
static double scaleByPowerOfTen(double value, int32_t exponent, bool negative) {
  if (value == 0 || std::isinf(value)) return value;
  double base = negative ? 0.1 : 10.0;
  for (; exponent != 0; exponent >>= 1) {
    if (exponent & 1) value *= base;
    base *= base;
  }
  return value;
}

// Every exponent from here on gives zero or infinity; stopping the
// accumulation keeps it from overflowing.
constexpr int32_t kExponentCap = 100000000;

// From the first digit, or with the point saved and a digit current.
static int readNumber(SourceScanner* s, bool atFraction) {
  double value = 0;
  if (!atFraction) {
    while (isDigit(s->current)) {
      value = value * 10 + (s->current - '0');
      save(s);
    }
    if (s->current == '.') {
      save(s);
      if (s->current == '.') {
        save(s);
        lexError(s, message::kAmbiguousPoint);
      }
    }
  }
  double factor = 0.1;
  while (isDigit(s->current)) {
    value += (s->current - '0') * factor;
    factor /= 10;
    save(s);
  }
  if (s->current == 'e' || s->current == 'E') {
    save(s);
    bool negative = s->current == '-';
    if (s->current == '+' || s->current == '-') save(s);
    if (!isDigit(s->current)) lexError(s, message::kInvalidNumeral);
    int32_t exponent = 0;
    while (isDigit(s->current)) {
      if (exponent < kExponentCap) exponent = exponent * 10 + (s->current - '0');
      save(s);
    }
    value = scaleByPowerOfTen(value, exponent, negative);
  }
  s->tokenValue.number = narrowToFloat(value);
  return TOKEN_NUMBER;
}

// After a backslash, with the escaped character current.
static void readEscape(SourceScanner* s) {
  static const char kLetters[] = "abfnrtv";
  static const char kBytes[] = "\a\b\f\n\r\t\v";
  int c = s->current;
  if (c == END_OF_INPUT) lexError(s, message::kUnfinishedString);
  if (c == '\n') {
    addChar('\n');
    newLine(s);
    return;
  }
  if (isDigit(c)) {
    int value = 0;
    for (int i = 0; i < 3 && isDigit(s->current); i++) {
      value = value * 10 + (s->current - '0');
      advance(s);
    }
    if (value > 255) lexError(s, message::kEscapeTooLarge);
    addChar(value);
    return;
  }
  const char* letter = c != '\0' ? std::strchr(kLetters, c) : nullptr;
  addChar(letter != nullptr ? kBytes[letter - kLetters] : c);
  advance(s);
}

static int readString(SourceScanner* s) {
  int delimiter = s->current;
  save(s);
  while (s->current != delimiter) {
    switch (s->current) {
      case '\n':
      case END_OF_INPUT:
        lexError(s, message::kUnfinishedString);
      case '\\':
        advance(s);
        readEscape(s);
        break;
      default:
        save(s);
    }
  }
  save(s);
  s->tokenValue.string = internStringLen(textStart() + 1, size_t(textLength() - 2));
  return TOKEN_STRING;
}

// With both opening brackets saved. Taken literally; nested pairs balance.
static int readLongString(SourceScanner* s) {
  int32_t depth = 0;
  for (;;) {
    switch (s->current) {
      case END_OF_INPUT:
        lexError(s, message::kUnfinishedLongString);
      case '[':
        save(s);
        if (s->current == '[') {
          depth++;
          save(s);
        }
        break;
      case ']':
        save(s);
        if (s->current == ']') {
          save(s);
          if (depth == 0) {
            s->tokenValue.string = internStringLen(textStart() + 2, size_t(textLength() - 4));
            return TOKEN_STRING;
          }
          depth--;
        }
        break;
      case '\n':
        addChar('\n');
        newLine(s);
        break;
      default:
        save(s);
    }
  }
}

static int readName(SourceScanner* s) {
  while (isNameChar(s->current)) save(s);
  addChar('\0');
  InternedString* name = internStringLen(textStart(), size_t(textLength() - 1));
  if (name->gc.marked > kReservedMarkFloor) return name->gc.marked;
  s->tokenValue.string = name;
  return TOKEN_NAME;
}

// "=", "<", ">", "~" alone or followed by "=".
static int readComparison(SourceScanner* s, int withEquals) {
  int single = s->current;
  save(s);
  if (s->current != '=') return single;
  save(s);
  return withEquals;
}

static int scanToken(SourceScanner* s) {
  resetText();
  for (;;) {
    int c = s->current;
    switch (c) {
      case ' ':
      case '\t':
      case '\r':
        advance(s);
        continue;
      case '\n':
        newLine(s);
        continue;
      case '-':
        save(s);
        if (s->current != '-') return '-';
        while (s->current != '\n' && s->current != END_OF_INPUT) advance(s);
        resetText();
        continue;
      case '[':
        save(s);
        if (s->current != '[') return '[';
        save(s);
        return readLongString(s);
      case '=':
        return readComparison(s, TOKEN_EQ);
      case '<':
        return readComparison(s, TOKEN_LE);
      case '>':
        return readComparison(s, TOKEN_GE);
      case '~':
        return readComparison(s, TOKEN_NE);
      case '"':
      case '\'':
        return readString(s);
      case '.':
        save(s);
        if (s->current == '.') {
          save(s);
          if (s->current != '.') return TOKEN_CONCAT;
          save(s);
          return TOKEN_DOTS;
        }
        if (!isDigit(s->current)) return '.';
        return readNumber(s, true);
      case END_OF_INPUT:
        if (s->ifLevel > 0) lexError(s, message::kEndInsideIf);
        return TOKEN_EOF;
      default:
        if (isDigit(c)) return readNumber(s, false);
        if (isNameStart(c)) return readName(s);
        if (std::iscntrl(c)) {
          char text[12];
          std::snprintf(text, sizeof text, "0x%X", unsigned(c));
          syntaxError(s, message::kControlChar, text);
        }
        save(s);
        return c;
    }
  }
}

void nextToken(SourceScanner* s) { s->token = scanToken(s); }
