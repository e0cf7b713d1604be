#include "core/frontend/lexer.h"

#include <array>
#include <bit>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/frontend/codegen.h"
#include "core/frontend/textbuffer.h"
#include "core/object/istring.h"
#include "core/runtime/error.h"
#include "core/runtime/state.h"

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

// Character classes, as the C library's "C" locale has them, indexed by the
// character plus one so that END_OF_INPUT (-1) belongs to none.
enum CharClass : uint8_t { kDigit = 1, kNameStart = 2, kNameChar = 4, kBlank = 8, kControl = 16, kSingle = 32 };

// The bytes that scanToken's switch names; every other byte that is not a
// digit, a letter, "_" or a control character is a token by itself.
static constexpr char kLeadBytes[] = " \t\r\n-[=<>~\"'.";

static constexpr std::array<uint8_t, 257> makeCharClasses() {
  std::array<uint8_t, 257> classes{};
  for (int c = 0; c < 256; c++) {
    uint8_t k = 0;
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool digit = c >= '0' && c <= '9';
    if (digit) k |= kDigit | kNameChar;
    if (letter || c == '_') k |= kNameStart | kNameChar;
    if (c == ' ' || c == '\t' || c == '\r') k |= kBlank;
    if (c < 32 || c == 127) k |= kControl;
    bool lead = false;
    for (const char* p = kLeadBytes; *p != '\0'; p++) lead = lead || c == uint8_t(*p);
    if (!lead && !digit && !letter && c != '_' && !(k & kControl)) k |= kSingle;
    classes[size_t(c) + 1] = k;
  }
  return classes;
}
static constexpr std::array<uint8_t, 257> kCharClasses = makeCharClasses();

static bool inClass(int c, uint8_t classes) { return (kCharClasses[size_t(c + 1)] & classes) != 0; }
static bool isDigit(int c) { return inClass(c, kDigit); }
static bool isNameStart(int c) { return inClass(c, kNameStart); }
static bool isNameChar(int c) { return inClass(c, kNameChar); }
static bool isBlank(int c) { return inClass(c, kBlank); }

static void advance(SourceScanner* s) { s->current = readChar(s->input); }

// The token's text goes to the text buffer, for the literals and for error
// messages; the 32 bytes of slack match what addChar keeps.
static void clearText(SourceScanner* s) { s->text->length = int32_t(s->text->segmentStart - s->text->storage); }

static void keepChar(SourceScanner* s, int c) {
  TextBuffer& b = *s->text;
  if (int64_t(b.length) + 32 > b.capacity) openSpace(32);
  b.storage[b.length++] = char(c);
}

static void keepBytes(SourceScanner* s, const uint8_t* bytes, int32_t n) {
  TextBuffer& b = *s->text;
  if (int64_t(b.length) + n + 32 > b.capacity) openSpace(n + 32);
  std::memcpy(b.storage + b.length, bytes, size_t(n));
  b.length += n;
}

// Never called on END_OF_INPUT.
static void save(SourceScanner* s) {
  keepChar(s, s->current);
  advance(s);
}

// From a current byte inside the run, past the run: current is then the
// first byte outside it. The bytes already in the stream's block are taken
// at once; `inRun` must reject END_OF_INPUT.
template <bool kKeep, class InRun>
static void passRun(SourceScanner* s, InRun inRun) {
  InputStream* in = s->input;
  for (;;) {
    if constexpr (kKeep) keepChar(s, s->current);
    int32_t n;
    const uint8_t* p = bufferedBytes(in, &n);
    int32_t k = 0;
    while (k < n && inRun(int(p[k]))) k++;
    if constexpr (kKeep) keepBytes(s, p, k);
    skipBuffered(in, k);
    advance(s);
    if (k < n || !inRun(s->current)) return;
  }
}

static void skipBlanks(SourceScanner* s) {
  if (isBlank(s->current)) passRun<false>(s, isBlank);
}

void syntaxError(SourceScanner* s, const char* message, const char* tokenText) {
  if (tokenText == nullptr || tokenText[0] == '\0') tokenText = "<eof>";
  const char* chunk = s->input != nullptr && s->input->name != nullptr ? s->input->name : "";
  raiseErrorf("%.100s;\n  last token read: `%.50s' at line %d in chunk `%.50s'", message, tokenText, s->line,
              chunk);
}

void lexError(SourceScanner* s, const char* message) {
  keepTokenText(s);
  keepChar(s, '\0');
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
  s->tokenText = nullptr;
  s->input = stream;
  s->text = &currentState->textBuffer;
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

// The byte each escape letter stands for; any other byte after a
// backslash stands for itself.
static constexpr std::array<uint8_t, 256> makeEscapedBytes() {
  std::array<uint8_t, 256> bytes{};
  for (int c = 0; c < 256; c++) bytes[size_t(c)] = uint8_t(c);
  const char letters[] = "abfnrtv";
  const char meanings[] = "\a\b\f\n\r\t\v";
  for (int i = 0; letters[i] != '\0'; i++) bytes[uint8_t(letters[i])] = uint8_t(meanings[i]);
  return bytes;
}
static constexpr std::array<uint8_t, 256> kEscapedBytes = makeEscapedBytes();

// After a backslash, with the escaped character current.
static void readEscape(SourceScanner* s) {
  int c = s->current;
  if (c == END_OF_INPUT) lexError(s, message::kUnfinishedString);
  if (c == '\n') {
    keepChar(s, '\n');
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
    keepChar(s, value);
    return;
  }
  keepChar(s, kEscapedBytes[size_t(c)]);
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
        passRun<true>(s, [delimiter](int c) {
          return c != delimiter && c != '\n' && c != '\\' && c != END_OF_INPUT;
        });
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
        keepChar(s, '\n');
        newLine(s);
        break;
      default:
        passRun<true>(s, [](int c) { return c != '[' && c != ']' && c != '\n' && c != END_OF_INPUT; });
    }
  }
}

// The name's bytes go to the text buffer as they are hashed, so the string
// table takes the hash rather than reading them again.
static int readName(SourceScanner* s) {
  InputStream* in = s->input;
  TextBuffer& b = *s->text;
  uint32_t hash = 0;
  int c = s->current;
  for (;;) {
    int32_t n;
    const uint8_t* p = bufferedBytes(in, &n);
    if (int64_t(b.length) + n + 33 > b.capacity) openSpace(n + 33);
    char* out = b.storage + b.length;
    out[0] = char(c);
    hash = hashStep(hash, uint8_t(c));
    int32_t k = 0;
    while (k < n && isNameChar(p[k])) {
      out[k + 1] = char(p[k]);
      hash = hashStep(hash, p[k]);
      k++;
    }
    b.length += k + 1;
    skipBuffered(in, k);
    advance(s);
    if (k < n || !isNameChar(s->current)) break;
    c = s->current;
  }
  int32_t length = b.length - int32_t(b.segmentStart - b.storage);
  InternedString* name = internHashedString(b.segmentStart, size_t(length), hash);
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

// Out of line, so that the common path of nextToken stays short.
[[gnu::noinline]] static int scanToken(SourceScanner* s) {
  clearText(s);
  for (;;) {
    int c = s->current;
    // Names and the single blanks between tokens first: most bytes are one
    // or the other.
    if (isNameStart(c)) return readName(s);
    if (isBlank(c)) {
      advance(s);
      if (isBlank(s->current)) passRun<false>(s, isBlank);
      continue;
    }
    if (inClass(c, kSingle)) {
      save(s);
      return c;
    }
    switch (c) {
      case '\n':
        newLine(s);
        continue;
      case '-':
        save(s);
        if (s->current != '-') return '-';
        passRun<false>(s, [](int c) { return c != '\n' && c != END_OF_INPUT; });
        clearText(s);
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
        if (inClass(c, kControl)) {
          char text[12];
          std::snprintf(text, sizeof text, "0x%X", unsigned(c));
          syntaxError(s, message::kControlChar, text);
        }
        save(s);
        return c;
    }
  }
}

// What a byte makes of the token it starts on nextToken's common path,
// indexed by the byte plus one. The blanks and the line break come first so
// that the loop over them tests one bound.
enum LeadKind : uint8_t {
  kLeadBlank,
  kLeadNewline,
  kLeadOther,  // to scanToken: control characters, the end
  kLeadName,
  kLeadDigit,
  kLeadSingle,
  kLeadQuote,
  kLeadComparison,  // "=", "<", ">", "~"
  kLeadDot,
  kLeadMinus,
  kLeadBracket,
};

static constexpr std::array<uint8_t, 257> makeLeadKinds() {
  std::array<uint8_t, 257> kinds{};
  for (int c = -1; c < 256; c++) {
    uint8_t classes = kCharClasses[size_t(c + 1)];
    uint8_t k = kLeadOther;
    if (classes & kBlank) k = kLeadBlank;
    if (classes & kNameStart) k = kLeadName;
    if (classes & kDigit) k = kLeadDigit;
    if (classes & kSingle) k = kLeadSingle;
    switch (c) {
      case '\n': k = kLeadNewline; break;
      case '"': case '\'': k = kLeadQuote; break;
      case '=': case '<': case '>': case '~': k = kLeadComparison; break;
      case '.': k = kLeadDot; break;
      case '-': k = kLeadMinus; break;
      case '[': k = kLeadBracket; break;
      default: break;
    }
    kinds[size_t(c + 1)] = k;
  }
  return kinds;
}
static constexpr std::array<uint8_t, 257> kLeadKinds = makeLeadKinds();
static_assert(kLeadDigit == kLeadName + 1, "the name loop takes both by one comparison");

// The bytes that end a plain run inside a quoted string.
static constexpr std::array<bool, 256> makeStringStops() {
  std::array<bool, 256> stops{};
  stops['\n'] = stops['\\'] = stops['"'] = stops['\''] = true;
  return stops;
}
static constexpr std::array<bool, 256> kStringStops = makeStringStops();

// The factors readNumber multiplies the digits after the point by: 0.1, then
// each one the one before divided by ten, rounded as that division rounds.
constexpr int kFractionFactorCount = 24;
static constexpr std::array<double, kFractionFactorCount> makeFractionFactors() {
  std::array<double, kFractionFactorCount> factors{};
  double factor = 0.1;
  for (double& f : factors) {
    f = factor;
    factor /= 10;
  }
  return factors;
}
static constexpr std::array<double, kFractionFactorCount> kFractionFactors = makeFractionFactors();

// Up to this many digits before the point, adding them up in an integer gives
// the double readNumber's sums give: every partial sum is below 2^53. The
// digits after those are added up as readNumber adds them.
constexpr int kExactWholeDigits = 15;

void keepTokenText(SourceScanner* s) {
  if (s->tokenText == nullptr) return;
  const uint8_t* start = s->tokenText;
  s->tokenText = nullptr;
  // The text ends before the current byte and the blank endToken may have
  // passed: no token's text ends in a blank.
  const uint8_t* end = s->input->cursor - 1;
  if (end[-1] == ' ') end--;
  clearText(s);
  keepBytes(s, start, int32_t(end - start));
}

// The rest of nextToken's paths, out of line and entered last, so that the
// common path keeps few of its caller's registers. Each finds the stream's
// position and current byte stored.

[[gnu::noinline]] static void slowToken(SourceScanner* s) {
  s->tokenText = nullptr;
  s->token = scanToken(s);
}

// From the byte after c, at p. A token that met the end of a file's full
// block starts again from c with the rest of it after it in the next block;
// other tokens, and those over kStreamCarry bytes, go to scanToken.
[[gnu::noinline]] static void slowTokenAt(SourceScanner* s, int c, const uint8_t* p) {
  InputStream* in = s->input;
  if (refillCarrying(in, p - 1) != nullptr) {
    s->current = readChar(in);
    return nextToken(s);
  }
  in->unreadCount -= int32_t(p - in->cursor);
  in->cursor = p;
  s->current = c;
  slowToken(s);
}

[[gnu::noinline]] static void finishName(SourceScanner* s, const uint8_t* start, size_t length, uint32_t hash) {
  InternedString* name = internHashedString(reinterpret_cast<const char*>(start), length, hash);
  if (name->gc.marked > kReservedMarkFloor) {
    s->token = name->gc.marked;
  } else {
    s->tokenValue.string = name;
    s->token = TOKEN_NAME;
  }
}

[[gnu::noinline]] static void finishString(SourceScanner* s, const uint8_t* start, size_t length, uint32_t hash) {
  s->tokenValue.string = internHashedString(reinterpret_cast<const char*>(start), length, hash);
  s->token = TOKEN_STRING;
}

// Counts the line breaks passed; the count stops at INT_MAX.
static void addLines(SourceScanner* s, int32_t lines) {
  int64_t line = int64_t(s->line) + lines;
  s->line = line < INT_MAX ? int32_t(line) : INT_MAX;
}

// The block is used up with a blank or a line break (kind) current and the
// lines before it not yet counted: reads the next block and goes on there.
// Blanks keep no text, so nothing of the old block is needed.
[[gnu::noinline]] static void nextBlock(SourceScanner* s, const uint8_t* end, int kind, int32_t lines) {
  addLines(s, lines);
  InputStream* in = s->input;
  in->cursor = end;
  in->unreadCount = 0;
  int c = in->fill(in);
  if (kind == kLeadNewline) {
    // Where newLine would run a pragma, it does.
    if (c == '$') {
      unreadChar(in);
      s->current = '\n';
      return slowToken(s);
    }
    addLines(s, 1);
  }
  s->current = c;
  if (c == END_OF_INPUT) return slowToken(s);
  nextToken(s);
}

// How many of the 8 bytes from p are spaces before the first other byte,
// at most 7, so that p + 8 need not be looked at. Indentation and runs of
// blanks pass at once instead of a byte and a branch each.
static int32_t leadingSpaces(const uint8_t* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  uint64_t others = word ^ 0x2020202020202020u;
  if constexpr (std::endian::native == std::endian::little) {
    return __builtin_ctzll(others | (uint64_t(1) << 63)) >> 3;
  } else {
    return __builtin_clzll(others | 1) >> 3;
  }
}

// The token's text runs from start to q, whose byte becomes the current one;
// or, when that byte is a blank with another byte after it in the block, the
// byte after the blank, without a branch: a blank after a token is common
// and hard to predict, and scanToken would skip it all the same.
static void endToken(SourceScanner* s, const uint8_t* start, const uint8_t* q, const uint8_t* end) {
  InputStream* in = s->input;
  const uint8_t* r = q + ((*q == ' ') & (q + 1 != end));
  in->cursor = r + 1;
  in->unreadCount = int32_t(end - (r + 1));
  s->current = *r;
  s->tokenText = start;
}

// A quoted string with escapes: p is the byte after its quote, q the first
// backslash, hash that of the bytes between. Its text keeps the escapes as
// the bytes they stand for.
[[gnu::noinline]] static void quotedWithEscapes(SourceScanner* s, const uint8_t* p, const uint8_t* q,
                                                const uint8_t* end, uint32_t hash) {
  int c = p[-1];
  TextBuffer& b = *s->text;
  b.length = int32_t(b.segmentStart - b.storage);
  if (int64_t(b.length) + (end - p) + 33 > b.capacity) openSpace(int32_t(end - p) + 33);
  char* out = b.storage + b.length;
  out[0] = char(c);
  // Most runs before the first escape are short: a copy of fixed size is
  // a few moves, with room for it both in the block and in the buffer.
  if (q - p <= 16 && end - p >= 16) {
    std::memcpy(out + 1, p, 16);
  } else {
    std::memcpy(out + 1, p, size_t(q - p));
  }
  int32_t n = int32_t(q - p) + 1;
  int32_t lines = 0;
  for (;;) {
    if (q == end) return slowTokenAt(s, c, p);
    int d = *q;
    if (!kStringStops[size_t(d)]) {
      q++;
    } else if (d == c) {
      break;
    } else if (d == '\\') {
      // A value over 255, digits that may go on in the next block and a
      // line break before a "$" go to scanToken.
      if (q + 1 == end) return slowTokenAt(s, c, p);
      if (q[1] == '\n') {
        if (q + 2 == end || q[2] == '$') return slowTokenAt(s, c, p);
        d = '\n';
        lines++;
        q += 2;
      } else if (isDigit(q[1])) {
        const uint8_t* r = q + 1;
        d = 0;
        for (int i = 0; i < 3 && r != end && isDigit(*r); i++) d = d * 10 + (*r++ - '0');
        if (r == end || d > 255) return slowTokenAt(s, c, p);
        q = r;
      } else {
        d = kEscapedBytes[q[1]];
        q += 2;
      }
    } else if (d == '\n') {
      return slowTokenAt(s, c, p);
    } else {
      q++;  // the other quote
    }
    out[n++] = char(d);
    hash = hashStep(hash, uint8_t(d));
  }
  if (q + 1 == end) return slowTokenAt(s, c, p);
  out[n++] = char(c);
  b.length += n;
  if (lines != 0) addLines(s, lines);
  endToken(s, nullptr, q + 1, end);
  finishString(s, reinterpret_cast<const uint8_t*>(out + 1), size_t(n - 2), hash);
}

// The digits that start the 8 bytes from p, at most 7 of them (the first
// byte is one): their count in *count and their value, found without a
// branch per digit.
static uint64_t leadingDigits(const uint8_t* p, int32_t* count) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  constexpr uint64_t kLow = 0x0F0F0F0F0F0F0F0Fu, kHigh = 0xF0F0F0F0F0F0F0F0u;
  // A byte is a digit when its high half is 3 and its low half is below 10.
  uint64_t others = ((word ^ 0x3030303030303030u) | ((word & kLow) + 0x0606060606060606u)) & kHigh;
  int32_t n = __builtin_ctzll(others | (uint64_t(1) << 63)) >> 3;
  *count = n;
  // The digits moved to the top, first digit highest, with zeros below;
  // then pairs, fours and eights of digits added up.
  uint64_t v = (word & kLow) << (64 - 8 * n);
  v = (v * 2561) >> 8;
  v = ((v & 0x00FF00FF00FF00FFu) * 6553601) >> 16;
  return ((v & 0x0000FFFF0000FFFFu) * 42949672960001u) >> 32;
}

// A number from its first digit, at p - 1: digits, a point and digits, an
// exponent, added up as readNumber adds them.
[[gnu::noinline]] static void numberInBlock(SourceScanner* s, const uint8_t* p, const uint8_t* end) {
  int c = p[-1];
  const uint8_t* q = p;
  uint64_t whole = uint64_t(c - '0');
  if constexpr (std::endian::native == std::endian::little) {
    // Most numerals are short: their digits at once.
    if (end - p >= 7) {
      int32_t n;
      whole = leadingDigits(p - 1, &n);
      q = p - 1 + n;
    }
  }
  const uint8_t* exactEnd = end - p > kExactWholeDigits ? p + kExactWholeDigits - 1 : end;
  while (q != exactEnd && isDigit(*q)) whole = whole * 10 + uint64_t(*q++ - '0');
  double value = double(whole);
  while (q != end && isDigit(*q)) value = value * 10 + (*q++ - '0');
  if (q == end) return slowTokenAt(s, c, p);
  if (*q == '.') {
    q++;
    // ".." after digits is an error, which scanToken raises.
    if (q == end || *q == '.') return slowTokenAt(s, c, p);
    for (int k = 0; q != end && isDigit(*q); k++) {
      if (k == kFractionFactorCount) return slowTokenAt(s, c, p);
      value += (*q++ - '0') * kFractionFactors[size_t(k)];
    }
    if (q == end) return slowTokenAt(s, c, p);
  }
  if (*q == 'e' || *q == 'E') {
    const uint8_t* r = q + 1;
    if (r == end) return slowTokenAt(s, c, p);
    bool negative = *r == '-';
    if (*r == '+' || *r == '-') r++;
    // A missing exponent is an error, which scanToken raises.
    if (r == end || !isDigit(*r)) return slowTokenAt(s, c, p);
    int32_t exponent = 0;
    while (r != end && isDigit(*r)) {
      if (exponent < kExponentCap) exponent = exponent * 10 + (*r - '0');
      r++;
    }
    if (r == end) return slowTokenAt(s, c, p);
    value = scaleByPowerOfTen(value, exponent, negative);
    q = r;
  }
  endToken(s, p - 1, q, end);
  s->tokenValue.number = narrowToFloat(value);
  s->token = TOKEN_NUMBER;
}

// A quoted string from the byte after its quote, at p.
[[gnu::noinline]] static void quotedInBlock(SourceScanner* s, const uint8_t* p, const uint8_t* end) {
  int c = p[-1];
  const uint8_t* q = p;
  uint32_t hash = 0;
  for (;;) {
    if (q == end) return slowTokenAt(s, c, p);
    int d = *q;
    if (kStringStops[size_t(d)]) {
      if (d == c) break;
      if (d == '\\') return quotedWithEscapes(s, p, q, end, hash);
      if (d == '\n') return slowTokenAt(s, c, p);
    }
    hash = hashStep(hash, uint8_t(d));
    q++;
  }
  if (q + 1 == end) return slowTokenAt(s, c, p);
  endToken(s, p - 1, q + 1, end);
  finishString(s, p, size_t(q - p), hash);
}

// A long string inside the block, from its second bracket; nested pairs
// balance as readLongString balances them. Its line breaks are kept as they
// are and counted; one before a "$" (a pragma, which newLine runs) goes to
// scanToken.
[[gnu::noinline]] static void longStringInBlock(SourceScanner* s, const uint8_t* p, const uint8_t* end) {
  const uint8_t* q = p + 1;
  int32_t depth = 0;
  int32_t lines = 0;
  for (;;) {
    if (q == end) return slowTokenAt(s, '[', p);
    int d = *q++;
    if (d == '\n') {
      if (q == end || *q == '$') return slowTokenAt(s, '[', p);
      lines++;
    } else if (d == '[') {
      if (q == end) return slowTokenAt(s, '[', p);
      if (*q == '[') {
        depth++;
        q++;
      }
    } else if (d == ']') {
      if (q == end) return slowTokenAt(s, '[', p);
      if (*q == ']') {
        q++;
        if (depth == 0) break;
        depth--;
      }
    }
  }
  if (q == end) return slowTokenAt(s, '[', p);
  if (lines != 0) addLines(s, lines);
  endToken(s, p - 1, q, end);
  s->tokenValue.string = internStringLen(reinterpret_cast<const char*>(p + 1), size_t(q - 2 - (p + 1)));
  s->token = TOKEN_STRING;
}

// The common tokens, worked out on the bytes already in the stream's block
// with the position in locals: the blanks, plain line breaks and comments
// before the token, then a name, a number, a quoted string, a long string,
// an operator of one or two bytes, each with the byte after it
// inside the block. They end exactly as scanToken would end them; their text
// stays in the block (keepTokenText copies it). Everything else ("$" lines,
// errors, the end of the block) goes to scanToken from the position reached.
//
// Excluded lines never reach here: newLine returns only on a line that is
// not skipped, and only a pragma, read by newLine, changes that.
void nextToken(SourceScanner* s) {
  InputStream* in = s->input;
  const uint8_t* p = in->cursor;  // the byte after c
  const uint8_t* const end = p + (in->unreadCount > 0 ? in->unreadCount : 0);
  int c = s->current;
  int32_t lines = 0;
  uint8_t kind;
  const uint8_t* q;
  int token;
blanks:
  while ((kind = kLeadKinds[size_t(c + 1)]) <= kLeadNewline) {
    if (p == end) return nextBlock(s, end, kind, lines);
    if (kind == kLeadNewline) {
      if (*p == '$') goto slow;
      lines++;
    }
    if (end - p >= 8) p += leadingSpaces(p);
    c = *p++;
  }
  if (lines != 0) {
    addLines(s, lines);
    lines = 0;
  }
  // From here the token's first byte is c, at p - 1; each kind checks that
  // the byte after it (the next current one) is inside the block.
  q = p;
  token = c;
  // Names and single-byte tokens first, without the dispatch: they are
  // most tokens.
  if (kind == kLeadName) {
    uint32_t hash = uint32_t(c);
    // Letters, "_" and digits, by the same table.
    while (q != end && uint8_t(kLeadKinds[size_t(*q) + 1] - kLeadName) <= kLeadDigit - kLeadName)
      hash = hashStep(hash, *q++);
    if (q == end) goto slow;
    endToken(s, p - 1, q, end);
    return finishName(s, p - 1, size_t(q - (p - 1)), hash);
  }
  if (p == end) goto slow;
  if (kind == kLeadSingle) goto done;
  switch (kind) {
    case kLeadDigit:
      return numberInBlock(s, p, end);
    case kLeadQuote:
      return quotedInBlock(s, p, end);
    case kLeadComparison:
      if (*q == '=') {
        if (q + 1 == end) break;
        q++;
        token = c == '=' ? TOKEN_EQ : c == '<' ? TOKEN_LE : c == '>' ? TOKEN_GE : TOKEN_NE;
      }
      goto done;
    case kLeadDot:
      if (*q == '.') {
        if (q + 2 >= end) break;
        q++;
        token = TOKEN_CONCAT;
        if (*q == '.') {
          q++;
          token = TOKEN_DOTS;
        }
      } else if (isDigit(*q)) {
        break;
      }
      goto done;
    case kLeadBracket:
      if (*q == '[') {
        return longStringInBlock(s, p, end);
      }
      goto done;
    case kLeadMinus:
      if (*q == '-') {
        // A comment to the end of its line, then the blanks after it.
        q++;
        while (q != end && *q != '\n') q++;
        if (q == end) break;
        c = '\n';
        p = q + 1;
        goto blanks;
      }
      goto done;
    default:
      break;
  }
slow:
  if (lines != 0) addLines(s, lines);
  return slowTokenAt(s, c, p);
done:
  endToken(s, p - 1, q, end);
  s->token = token;
}
