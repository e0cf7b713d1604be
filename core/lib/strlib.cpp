#include "core/lib/strlib.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <iterator>

#include "core/frontend/textbuffer.h"
#include "core/lib/pattern.h"
#include "core/object/memory.h"
#include "core/runtime/auxlib.h"
#include "core/runtime/error.h"
#include "core/runtime/operations.h"

// Room for one conversion's output in the text buffer (besides a string's own bytes).
constexpr int64_t kConversionRoom = 1000;
// The longest format directive (flags, width, point, precision and
// letter) that the C format built for it can hold.
constexpr int64_t kMaxDirective = 198;

// A byte count for the text buffer; strings are capped.
static int32_t bufferSize(int64_t size) {
  if (size > kMaxCount) raiseError("not enough memory");
  return int32_t(size);
}

static void addBytes(const char* bytes, int64_t length) {
  if (length <= 0) return;
  std::memcpy(openSpace(bufferSize(length)), bytes, size_t(length));
  addSize(int32_t(length));
}

static void pushText() { pushLString(textStart(), textLength()); }

static int64_t checkInteger(int32_t n) { return saturatingInteger(checkNumber(n)); }

// A position in a string of `length` bytes: p itself when p >= 0, else
// counted from the end (-1 is the last byte).
static int64_t position(int64_t p, int64_t length) { return p >= 0 ? p : length + p + 1; }

static void strLen() {
  size_t length;
  checkString(1, &length);
  pushNumber(double(length));
}

static void strSub() {
  size_t length;
  const char* s = checkString(1, &length);
  int64_t l = int64_t(length);
  int64_t i = position(checkInteger(2), l);
  int64_t j = position(saturatingInteger(optNumber(3, -1)), l);
  if (1 <= i && i <= j && j <= l)
    pushLString(s + i - 1, int32_t(j - i + 1));
  else
    pushLString("", 0);
}

static void mapBytes(int (*map)(int)) {
  size_t length;
  const char* s = checkString(1, &length);
  resetText();
  char* out = openSpace(bufferSize(int64_t(length)));
  for (size_t i = 0; i < length; i++) out[i] = char(map(static_cast<unsigned char>(s[i])));
  addSize(int32_t(length));
  pushText();
}

static void strLower() { mapBytes([](int c) { return std::tolower(c); }); }
static void strUpper() { mapBytes([](int c) { return std::toupper(c); }); }

static void strChar() {
  resetText();
  for (int32_t i = 1; getParam(i) != 0; i++) {
    double b = checkNumber(i);
    if (!(b >= 0 && b <= 255 && b == double(int(b)))) argError(i, "invalid value");
    addChar(int(b));
  }
  pushText();
}

static void strRep() {
  size_t length;
  const char* s = checkString(1, &length);
  int64_t n = checkInteger(2);
  resetText();
  if (n > 0 && length > 0) {
    int64_t total = int64_t(length) * n;  // both below 2^31: no overflow
    char* out = openSpace(bufferSize(total));
    // One copy, then the filled part doubled: few calls even for one byte repeated.
    std::memcpy(out, s, length);
    for (int64_t filled = int64_t(length); filled < total;) {
      int64_t chunk = std::min(filled, total - filled);
      std::memcpy(out + filled, out, size_t(chunk));
      filled += chunk;
    }
    addSize(int32_t(total));
  }
  pushText();
}

static void strByte() {
  size_t length;
  const char* s = checkString(1, &length);
  int64_t i = position(saturatingInteger(optNumber(2, 1)), int64_t(length));
  if (i < 1 || i > int64_t(length)) argError(2, "out of range");
  pushNumber(static_cast<unsigned char>(s[i - 1]));
}

// An integer conversion's operand: truncated to 64 bits (NaN and values out
// of range give the most negative one), then its low 32 bits.
static uint32_t lowBits(double n) {
  int64_t t = INT64_MIN;
  if (n >= -0x1p63 && n < 0x1p63) t = int64_t(n);
  return uint32_t(uint64_t(t));
}

// '%q': the bytes up to the first NUL, quoted so that the lexer reads them back.
static void addQuoted(const char* s) {
  addChar('"');
  for (; *s != '\0'; s++) {
    if (*s == '"' || *s == '\\' || *s == '\n') addChar('\\');
    addChar(*s);
  }
  addChar('"');
}

[[noreturn]] static void directiveTooLong() { raiseError("invalid format (width or precision too long)"); }

// Digits of a width or precision: at most two.
static const char* skipDigits(const char* p) {
  const char* start = p;
  while (std::isdigit(static_cast<unsigned char>(*p))) p++;
  if (p - start > 2) directiveTooLong();
  return p;
}

// Formats one value with the C format into room reserved at the buffer's end;
// the output counts up to its first NUL.
template <class T>
static void addFormatted(const char* cFormat, T value, int64_t extraRoom) {
  int32_t room = bufferSize(kConversionRoom + extraRoom);
  char* out = openSpace(room);
  std::snprintf(out, size_t(room), cFormat, value);
  addSize(int32_t(std::strlen(out)));
}

// "%f" with at most the flags '-' and '0', written exactly as the C library
// would (the binary value rounded half to even at the last digit) without
// its general formatter, which dominates a loop of such conversions.
// Returns false for anything it does not handle; the caller then uses it.
static bool addFixed(const char* spec, double value) {
  bool left = false, zeros = false;
  for (; *spec == '-' || *spec == '0'; spec++) (*spec == '-' ? left : zeros) = true;
  if (*spec == '+' || *spec == ' ' || *spec == '#') return false;
  int width = 0, precision = 6;
  while (std::isdigit(static_cast<unsigned char>(*spec))) width = width * 10 + (*spec++ - '0');
  if (*spec == '.') {
    precision = 0;
    for (spec++; std::isdigit(static_cast<unsigned char>(*spec)); spec++) precision = precision * 10 + (*spec - '0');
  }
  if (precision > 9 || !std::isfinite(value) || std::fabs(value) >= 2147483648.0) return false;
  static constexpr uint64_t kPowers[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};
  // |value| = m x 2^e exactly, with m below 2^53.
  int e;
  double fraction = std::frexp(std::fabs(value), &e);
  uint64_t m = uint64_t(std::ldexp(fraction, 53));
  e -= 53;
  uint64_t scaled;  // |value| x 10^precision, rounded
  if (e >= 0) {
    scaled = (m << e) * kPowers[precision];
  } else if (-e >= 100) {
    scaled = 0;  // below 2^-17: rounds to zero at nine digits or fewer
  } else {
    unsigned __int128 product = (unsigned __int128)m * kPowers[precision];
    int k = -e;
    unsigned __int128 q = product >> k;
    unsigned __int128 r = product - (q << k);
    unsigned __int128 half = (unsigned __int128)1 << (k - 1);
    if (r > half || (r == half && (q & 1) != 0)) q++;
    scaled = uint64_t(q);
  }
  // The digits, written backwards from the end of the buffer.
  char digits[40];
  char* end = digits + sizeof digits;
  char* p = end;
  uint64_t whole = scaled / kPowers[precision], part = scaled % kPowers[precision];
  for (int i = 0; i < precision; i++, part /= 10) *--p = char('0' + part % 10);
  if (precision > 0) *--p = '.';
  do {
    *--p = char('0' + whole % 10);
    whole /= 10;
  } while (whole != 0);
  if (std::signbit(value)) *--p = '-';
  int n = int(end - p);
  std::memmove(digits, p, size_t(n));
  int pad = width > n ? width - n : 0;
  p = openSpace(bufferSize(int64_t(n) + pad));
  if (left) {
    std::memcpy(p, digits, size_t(n));
    std::memset(p + n, ' ', size_t(pad));
  } else if (zeros) {
    int sign = digits[0] == '-' ? 1 : 0;
    std::memcpy(p, digits, size_t(sign));
    std::memset(p + sign, '0', size_t(pad));
    std::memcpy(p + sign + pad, digits + sign, size_t(n - sign));
  } else {
    std::memset(p, ' ', size_t(pad));
    std::memcpy(p + pad, digits, size_t(n));
  }
  addSize(n + pad);
  return true;
}

static void strFormat() {
  const char* p = checkString(1, nullptr);
  int32_t arg = 1;
  resetText();
  while (*p != '\0') {
    if (*p != '%') {
      addChar(*p++);
      continue;
    }
    p++;
    if (*p == '%') {
      addChar(*p++);
      continue;
    }
    if (std::isdigit(static_cast<unsigned char>(p[0])) && p[1] == '$') {
      arg = p[0] - '0';
      p += 2;
    }
    arg++;
    const char* spec = p;
    while (*p != '\0' && std::strchr("-+ #0", *p) != nullptr) p++;
    p = skipDigits(p);
    if (*p == '.') p = skipDigits(p + 1);
    char letter = *p;
    int64_t specLength = p - spec + 1;
    if (specLength > kMaxDirective) directiveTooLong();
    char cFormat[kMaxDirective + 2];
    cFormat[0] = '%';
    std::memcpy(cFormat + 1, spec, size_t(specLength));
    cFormat[specLength + 1] = '\0';
    if (letter != '\0') p++;
    // Each argument is fetched before room is reserved: the fetch may collect.
    switch (letter) {
      case 'q':
        addQuoted(checkString(arg, nullptr));
        break;
      case 's': {
        size_t length;
        const char* s = checkString(arg, &length);
        addFormatted(cFormat, s, int64_t(length));
        break;
      }
      case 'c':
      case 'd':
      case 'i':
        addFormatted(cFormat, int(int32_t(lowBits(checkNumber(arg)))), 0);
        break;
      case 'o':
      case 'u':
      case 'x':
      case 'X':
        addFormatted(cFormat, unsigned(lowBits(checkNumber(arg))), 0);
        break;
      case 'f': {
        double value = checkNumber(arg);
        if (!addFixed(spec, value)) addFormatted(cFormat, value, 0);
        break;
      }
      case 'e':
      case 'E':
      case 'g':
      case 'G':
        addFormatted(cFormat, checkNumber(arg), 0);
        break;
      default:
        raiseError("invalid option in `format'");
    }
  }
  pushText();
}

static void pushCapture(const MatchState& ms, int i) {
  Capture c = captureAt(ms, i);
  pushLString(c.start, int32_t(c.length));
}

static void strFind() {
  size_t length;
  const char* s = checkString(1, &length);
  const char* pattern = checkString(2, nullptr);
  int64_t l = int64_t(length);
  int64_t init = position(saturatingInteger(optNumber(3, 1)), l) - 1;
  if (init < 0 || init > l) argError(3, "out of range");
  if (getParam(4) != 0 || std::strpbrk(pattern, kPatternSpecials) == nullptr) {
    const char* found = std::strstr(s + init, pattern);
    if (found == nullptr) {
      pushNil();
      return;
    }
    pushNumber(double(found - s + 1));
    pushNumber(double(found - s + int64_t(std::strlen(pattern))));
    return;
  }
  bool anchored = *pattern == '^';
  if (anchored) pattern++;
  MatchState ms = newMatchState(s + l);
  const char* start = s + init;
  do {
    if (const char* end = matchPattern(ms, start, pattern)) {
      pushNumber(double(start - s + 1));
      pushNumber(double(end - s));
      for (int i = 0; i < ms.level; i++) pushCapture(ms, i);
      return;
    }
  } while (start++ < ms.subjectEnd && !anchored);
  pushNil();
}

// A replacement string: '%' and a digit is that capture, '%' and another
// byte that byte, a final '%' itself. Walked by length, NUL bytes included.
static void addReplacementText(const MatchState& ms, const char* r, int64_t length) {
  for (int64_t i = 0; i < length; i++) {
    if (r[i] != '%' || i + 1 == length) {
      addChar(r[i]);
      continue;
    }
    char c = r[++i];
    if (std::isdigit(static_cast<unsigned char>(c))) {
      Capture capture = captureAt(ms, c - '1');
      addBytes(capture.start, capture.length);
    } else {
      addChar(c);
    }
  }
}

// A replacement function gets the captures as arguments; a string or number
// result is appended, anything else deletes the match. The text built so far
// lies in a segment of its own meanwhile.
static void addReplacementCall(const MatchState& ms, IxoObject f) {
  beginBlock();
  int32_t segment = beginNestedText(0);
  for (int i = 0; i < ms.level; i++) pushCapture(ms, i);
  int status = callObject(f);
  endNestedText(segment);
  if (status != 0) {
    endBlock();
    raiseError(nullptr);
  }
  IxoObject result = getParam(1);
  if (isString(result)) {
    const char* text = getString(result);
    addBytes(text, getStringLength(result));
  }
  endBlock();
}

static void strGsub() {
  size_t length;
  const char* src = checkString(1, &length);
  const char* pattern = checkString(2, nullptr);
  IxoObject replacement = getParam(3);
  const char* replacementText = nullptr;
  int64_t replacementLength = 0;
  if (isString(replacement)) {
    replacementText = getString(replacement);
    replacementLength = getStringLength(replacement);
  } else if (!isFunction(replacement)) {
    argError(3, "string or function expected");
  }
  int64_t max = saturatingInteger(optNumber(4, double(length) + 1));
  bool anchored = *pattern == '^';
  if (anchored) pattern++;

  MatchState ms = newMatchState(src + length);
  const char* s = src;
  int64_t count = 0;
  resetText();
  while (count < max) {
    const char* e = matchPattern(ms, s, pattern);
    if (e != nullptr) {
      count++;
      if (replacementText != nullptr)
        addReplacementText(ms, replacementText, replacementLength);
      else
        addReplacementCall(ms, replacement);
    }
    if (e != nullptr && e > s)
      s = e;
    else if (s < ms.subjectEnd)
      addChar(*s++);
    else
      break;
    if (anchored) break;
  }
  addBytes(s, ms.subjectEnd - s);
  pushText();
  pushNumber(double(count));
}

const HostFunctionEntry kStringFunctions[] = {
    {"strlen", strLen},     {"strsub", strSub},   {"strlower", strLower}, {"strupper", strUpper},
    {"strchar", strChar},   {"strrep", strRep},   {"ascii", strByte},     {"strbyte", strByte},
    {"format", strFormat},  {"strfind", strFind}, {"gsub", strGsub},
};
static_assert(std::size(kStringFunctions) == kStringFunctionCount);

void openStringLibrary() { registerFunctions(kStringFunctions, kStringFunctionCount); }
