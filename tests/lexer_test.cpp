#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/frontend/codegen.h"
#include "core/frontend/lexer.h"
#include "core/frontend/textbuffer.h"
#include "core/object/istring.h"
#include "tests/support.h"

namespace {

// One token as a short readable word: names as name:x, numbers as num:%.9g,
// strings as str:"..." with bytes outside printable ASCII as \xNN.
std::string describe(const SourceScanner& s) {
  char out[64];
  switch (s.token) {
    case TOKEN_NAME:
      return "name:" + std::string(s.tokenValue.string->text(), size_t(s.tokenValue.string->length));
    case TOKEN_NUMBER:
      // Nine significant digits are enough to tell any two floats apart, so the nearest float to
      // 1.2 shows as 1.20000005 and rounding stays visible.
      std::snprintf(out, sizeof out, "num:%.9g", double(s.tokenValue.number));
      return out;
    case TOKEN_STRING: {
      std::string text = "str:\"";
      const InternedString* str = s.tokenValue.string;
      for (int32_t i = 0; i < str->length; i++) {
        // Without the cast a byte such as 0xC8 could be negative where char is signed and print as
        // \xFFFFFFC8.
        unsigned char c = static_cast<unsigned char>(str->text()[i]);
        // Quotes and backslashes are written as \x22 and \x5C too, so a bare quote in the result
        // can only be a delimiter.
        if (c >= 32 && c < 127 && c != '"' && c != '\\') {
          text += char(c);
        } else {
          std::snprintf(out, sizeof out, "\\x%02X", c);
          text += out;
        }
      }
      return text + "\"";
    }
    default:
      // Tokens below 256 are single characters that stand for themselves; blanks and bytes outside
      // 33 to 126 get the hex form, as '\x80' does.
      if (s.token < 256 && (s.token < 33 || s.token > 126)) {
        std::snprintf(out, sizeof out, "'\\x%02X'", unsigned(s.token));
        return out;
      }
      if (s.token < 256) return std::string("'") + char(s.token) + "'";
      tokenToText(s.token, out);
      return out;
  }
}

class LexerTest : public StateTest {
 protected:
  // Every token up to the end, separated by blanks; withLines adds @line.
  // A raised error ends the list as "error:" and its message.
  std::string lex(const std::string& source, bool withLines = false) {
    InputStream stream;
    // The length is passed along, so a zero byte in source does not end the text.
    openBufferStream(&stream, source.data(), int32_t(source.size()), "test.ixo");
    SourceScanner s;
    std::string out;
    std::string message = raisedMessage([&] {
      initScanner(&s, &stream);
      for (nextToken(&s); s.token != TOKEN_EOF; nextToken(&s)) {
        if (!out.empty()) out += ' ';
        out += describe(s);
        if (withLines) out += "@" + std::to_string(s.line);
      }
    });
    return message == "<no error>" ? out : out + " error:" + message;
  }
  // Reads just the first token and does not catch a raise, so it is for numerals that scan without
  // error. ASSERT cannot be used in a function that returns a value.
  float number(const std::string& source) {
    InputStream stream;
    openBufferStream(&stream, source.data(), int32_t(source.size()), "test.ixo");
    SourceScanner s;
    initScanner(&s, &stream);
    nextToken(&s);
    EXPECT_EQ(s.token, TOKEN_NUMBER) << source;
    return s.tokenValue.number;
  }
  // Takes everything after the first "error:", whose length is the 6 below; no earlier token may
  // contain that text.
  std::string error(const std::string& source) {
    std::string tokens = lex(source);
    size_t at = tokens.find("error:");
    return at == std::string::npos ? "<no error>" : tokens.substr(at + 6);
  }
  // A condition on a name holds when the global is not nil, so a number serves here as well as the
  // function print does.
  static void define(const char* name) { internString(name)->globalValue = makeNumber(1); }

  // Every token with its line and the text the lexer kept for it, read from
  // a file (the stream refills in blocks of 256 bytes) after `shift` blanks,
  // or from memory (one block). A raised error ends the list with its message.
  std::string lexWithText(const std::string& source, bool fromFile, int shift) {
    std::string input = std::string(size_t(shift), ' ') + source;
    InputStream stream;
    FILE* file = nullptr;
    if (fromFile) {
      file = std::tmpfile();
      std::fwrite(input.data(), 1, input.size(), file);
      std::rewind(file);
      openFileStream(&stream, file, "test.ixo");
    } else {
      openBufferStream(&stream, input.data(), int32_t(input.size()), "test.ixo");
    }
    SourceScanner s;
    std::string out;
    std::string message = raisedMessage([&] {
      initScanner(&s, &stream);
      for (nextToken(&s); s.token != TOKEN_EOF; nextToken(&s)) {
        keepTokenText(&s);
        out += describe(s) + "@" + std::to_string(s.line) + "[" + std::string(textStart(), size_t(textLength())) + "] ";
      }
    });
    if (file != nullptr) std::fclose(file);
    return out + message;
  }
};

struct Case {
  std::string source;
  std::string tokens;
};

TEST_F(LexerTest, Tokens) {
  // Tokens are cut greedily: four dots give ... and then a single dot. A numeral takes one decimal
  // point, so 1.2.3 gives 1.2 and .3, and 1.5..2 needs no blanks, whereas 12..3 is an error. A
  // decimal escape takes at most three digits: \1234 is byte 123, which is {, and then the digit
  // 4.
  const Case cases[] = {
      {"", ""},
      {"  \t\r\n ", ""},
      {"and do else elseif end function if local nil not or repeat return then until while",
       "and do else elseif end function if local nil not or repeat return then until while"},
      {"And WHILE _ _x1 x_Y9 nil2", "name:And name:WHILE name:_ name:_x1 name:x_Y9 name:nil2"},
      {"= == < <= > >= ~ ~= . .. ... ....", "'=' == '<' <= '>' >= '~' ~= '.' .. ... ... '.'"},
      {"+*/^(){}[];,:$@`!", "'+' '*' '/' '^' '(' ')' '{' '}' '[' ']' ';' ',' ':' '$' '@' '`' '!'"},
      {"\x80\xFF\x7E", "'\\x80' '\\xFF' '~'"},
      {"[= [ [", "'[' '=' '[' '['"},
      {"a - b --c\nd--\n-", "name:a '-' name:b name:d '-'"},
      {"a -- comment at end", "name:a"},
      {"x-1", "name:x '-' num:1"},
      // Quoted strings and escapes.
      {"'a\"b' \"a'b\" ''", "str:\"a\\x22b\" str:\"a'b\" str:\"\""},
      {R"("\a\b\f\n\r\t\v")", R"(str:"\x07\x08\x0C\x0A\x0D\x09\x0B")"},
      {R"("\\\"\'\q\[")", R"(str:"\x5C\x22'q[")"},
      {R"("\65" "\0659" "\0" "\1234" "\10x" "\255")", R"(str:"A" str:"A9" str:"\x00" str:"{4" str:"\x0Ax" str:"\xFF")"},
      {std::string("'a\0b\xC8'", 6), "str:\"a\\x00b\\xC8\""},
      {"\"a\\\nb\"", "str:\"a\\x0Ab\""},
      // Long strings: literal text, nested pairs kept.
      {"[[abc]] [[]] [[\nx]]", "str:\"abc\" str:\"\" str:\"\\x0Ax\""},
      {"[[a[[b]]c]] [[a]b]] [[ [ ] ]]", "str:\"a[[b]]c\" str:\"a]b\" str:\" [ ] \""},
      {"[[a]]] [[\\n--]]", "str:\"a\" ']' str:\"\\x5Cn--\""},
      // Numbers and the ".." ambiguity.
      {"0 12 3.5 .5 5. 007", "num:0 num:12 num:3.5 num:0.5 num:5 num:7"},
      {"12 ..3 1.5..2 .5..x 5. ..1", "num:12 .. num:3 num:1.5 .. num:2 num:0.5 .. name:x num:5 .. num:1"},
      {"1.2.3 3x 1e2e", "num:1.20000005 num:0.300000012 num:3 name:x num:100 name:e"},
      {"1e3 1E+2 2.5e-3 25e-1 1.5E1", "num:1000 num:100 num:0.00249999994 num:2.5 num:15"},
  };
  for (const Case& c : cases) EXPECT_EQ(lex(c.source), c.tokens) << c.source;
}

// The lexer takes most tokens straight from the stream's block and leaves
// those that meet the block's end, and the rare kinds, to its byte-by-byte
// scan; both must give the same tokens, lines and token texts. Shifting the
// source puts the end of a block at every byte of it in turn.
TEST_F(LexerTest, SameTokensWhereverBlocksEnd) {
  const std::string source =
      "local x1, _y = 12, 3.5 .. 'a\\tb' -- note\n"
      "if a.b[ 7 ] ~= nil and not c:d(\"e\", [[long\ntext]]) then return end\n"
      "\t\r  z = {1, 2; k = 0.5e3, [\"s\"] = ...} <= >= == < > ~ = - -- -\n"
      "$debug\n"
      "w = 007 + 1e2 * 2E1 - 3.e1 * .25 / x^2 % 'it''s' \"\\65\\n\" .. [[a[[b]]c]]\n"
      "v = 12.375 + 5. - 0.5e1 .. 'q\\1234\\q\\255\\0x\\\\' .. \"a\\\nb\"\n"
      "$if nosuchname\nskipped line\n$else\nkept\n$end\n"
      "while q do repeat r() until s end function t(...) end\n"
      "n = 12345678901234567890 + 0.123456789012345678901234567 - 3e+7 * 4.5E-2 / 7e1\n"
      "u = 'plain then \\t tab' .. \"it's \\\"q\\\"\" .. 'a\"b' -- c1 -- c2\n"
      "  --[[ not long ]] y = x --\n\n\n  z = [[ one ]] .. [[]]\n"
      // Line breaks inside strings, some before a pragma, which still runs.
      "m = [[two\nlines]] .. [[x\n\n$nodebug\ny]] .. 'e\\\nf' .. 'g\\\n$debug\nh'\n"
      // Runs of blanks and blank lines longer than a word.
      "                 deep = 1           \t  -- c\n\n\n\n\n\n\n\n\n\n\n\n        \n \n"
      // Tokens longer than the room a file stream keeps for a token that
      // crosses into the next block.
      "g = " + std::string(kStreamCarry + 9, 'n') + " .. '" + std::string(kStreamCarry - 3, 's') + "' .. " +
      std::string(kStreamCarry - 1, '7') + " .. [[" + std::string(kStreamCarry, 'l') + "\n]]\n";
  std::string whole = lexWithText(source, false, 0);
  ASSERT_NE(whole.find("name:kept"), std::string::npos) << whole;
  ASSERT_NE(whole.find("str:\"\"@"), std::string::npos) << whole;
  ASSERT_NE(whole.find("str:\"x\\x0A\\x0Ay\"@"), std::string::npos) << whole;
  ASSERT_NE(whole.find("str:\"g\\x0Ah\"@"), std::string::npos) << whole;
  for (int shift = 0; shift < 256; shift++) {
    std::string expected = lexWithText(source, false, shift);
    EXPECT_EQ(lexWithText(source, true, shift), expected) << "shift " << shift;
  }
  // A token that ends the input at a block's end (for one of the shifts).
  std::string last = source + "last";
  for (int shift = 0; shift < 256; shift++)
    EXPECT_EQ(lexWithText(last, true, shift), lexWithText(last, false, shift)) << "shift " << shift;
  // An error met after a refill quotes the same token text.
  std::string bad = source + "\"unfinished\n";
  for (int shift = 0; shift < 256; shift += 7)
    EXPECT_EQ(lexWithText(bad, true, shift), lexWithText(bad, false, shift)) << "shift " << shift;
}

TEST_F(LexerTest, LongNamesAndStrings) {
  std::string name(100000, 'n');
  EXPECT_EQ(lex(name + " x"), "name:" + name + " name:x");
  std::string body(70000, 'b');
  EXPECT_EQ(lex("'" + body + "' [[" + body + "]]"), "str:\"" + body + "\" str:\"" + body + "\"");
}

TEST_F(LexerTest, NumbersNarrowToFloat) {
  struct NumberCase {
    const char* source;
    float value;
  };
  // Results are compared exactly. 16777217 is 2^24 + 1, which a float cannot hold, so it becomes
  // 16777216. 3.4028235e38 rounds to FLT_MAX, while 3.4028236e38 is past the halfway point and
  // becomes infinity. A zero mantissa must stay zero whatever the exponent, since zero times
  // infinity would be NaN.
  const NumberCase cases[] = {
      {"0.1", 0.1f},
      {"3.14159265358979", 3.14159265358979f},
      {"16777217", 16777216.0f},
      {"123456789", 123456789.0f},
      {"1e38", 1e38f},
      {"3.4028235e38", FLT_MAX},
      {"3.4028236e38", HUGE_VALF},
      {"1e39", HUGE_VALF},
      {"1e400", HUGE_VALF},
      {"1e99999999999999999999", HUGE_VALF},
      {"1e-50", 0.0f},
      {"1e-99999999999999999999", 0.0f},
      {"0e99999999999999999999", 0.0f},
      {"0.0e1024", 0.0f},
      {"1.17549435e-38", FLT_MIN},
  };
  for (const NumberCase& c : cases) EXPECT_EQ(number(c.source), c.value) << c.source;
  // Huge numerals overflow the accumulator, never produce NaN.
  EXPECT_EQ(number("1" + std::string(400, '0')), HUGE_VALF);
  // Worked out exactly this would be 1, but the mantissa alone is beyond the range of a double;
  // only the absence of NaN is required.
  EXPECT_FALSE(std::isnan(number("1" + std::string(400, '0') + "e-400")));
  EXPECT_EQ(number("0." + std::string(400, '0') + "1"), 0.0f);
  // Even the exponent has 5000 digits here, so it must not wrap around while it is read.
  EXPECT_EQ(number(std::string(5000, '9') + "." + std::string(5000, '9') + "e" + std::string(5000, '9')), HUGE_VALF);
}

// A numeral with a byte after it in the block is added up on the common
// path (an integer for the digits before the point, the first of them read
// from a word when the block holds one, a table of factors for those after
// it); one at the end of the input is read byte by byte. Both
// must give the same float, bit for bit, for every form: long digit runs on
// either side of the point, leading zeros, exponents.
TEST_F(LexerTest, NumbersAlikeOnEitherPath) {
  std::mt19937 random(20270102);
  auto digits = [&](int most) {
    std::string text;
    int count = int(random() % unsigned(most + 1));
    for (int i = 0; i < count; i++) text += char('0' + random() % 10);
    return text;
  };
  auto bits = [](float f) {
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
  };
  std::vector<std::string> numerals;
  for (int i = 0; i < 20000; i++) {
    std::string numeral = std::to_string(random() % 10) + digits(i % 3 == 0 ? 22 : 16);
    if (random() % 4 != 0) numeral += "." + digits(i % 5 == 0 ? 30 : 9);
    if (random() % 8 == 0) numeral += std::string(random() % 2 ? "e" : "E-") + std::to_string(1 + random() % 40);
    numerals.push_back(numeral);
  }
  // A sum a little off shows only where it tips the rounding to float: the
  // decimal forms of values halfway between two floats, cut at various
  // lengths, put the sums right at those points.
  for (int i = 0; i < 20000; i++) {
    float low = std::ldexp(float(0x800000 + random() % 0x800000), int(random() % 90) - 60);
    double half = (double(low) + double(std::nextafter(low, HUGE_VALF))) / 2;
    char text[400];
    if (i % 2 == 0) {
      std::snprintf(text, sizeof text, "%.*f", int(random() % 40), half);
    } else {
      std::snprintf(text, sizeof text, "%.*e", int(15 + random() % 10), half);
    }
    numerals.push_back(text);
  }
  // Whole numbers of 16 to 19 digits next to such points, where a sum of
  // doubles rounds at every digit and an exact sum would round once.
  for (int i = 0; i < 20000; i++) {
    float low = std::ldexp(float(0x800000 + random() % 0x800000), int(30 + random() % 10));
    double half = (double(low) + double(std::nextafter(low, HUGE_VALF))) / 2;
    numerals.push_back(std::to_string(uint64_t(half) + random() % 64 - 32));
  }
  for (const std::string& numeral : numerals) {
    float atEnd = number(numeral);
    EXPECT_EQ(bits(number(numeral + " ")), bits(atEnd)) << numeral;
    EXPECT_EQ(bits(number(numeral + ")")), bits(atEnd)) << numeral;
    // With a word's worth of bytes after its first digit, the bytes next to
    // the digits in the code first.
    EXPECT_EQ(bits(number(numeral + ":1234567 x")), bits(atEnd)) << numeral;
    EXPECT_EQ(bits(number(numeral + "/1234567 x")), bits(atEnd)) << numeral;
  }
}

TEST_F(LexerTest, LineNumbers) {
  const Case cases[] = {
      {"a\nb\r\n\nc", "name:a@1 name:b@2 name:c@4"},
      {"#!/usr/bin/ixo x\ny", "name:y@2"},
      {"#", ""},
      {"#only\n", ""},
      {"[[\n\n]] z", "str:\"\\x0A\\x0A\"@3 name:z@3"},
      {"'a\\\nb' z", "str:\"a\\x0Ab\"@2 name:z@2"},
      // A pragma line inside a string runs and leaves no text.
      {"[[a\n$nodebug\nb]] z", "str:\"a\\x0Ab\"@3 name:z@3"},
      {"'a\\\n$nodebug\nb' z", "str:\"a\\x0Ab\"@3 name:z@3"},
      {"x\n\n \n          y\n", "name:x@1 name:y@4"},
      {"a -- c\nb", "name:a@1 name:b@2"},
      {"$if nil\n\n\n$end\nq", "name:q@5"},
      {"$debug\n$nodebug\nq", "name:q@3"},
  };
  for (const Case& c : cases) EXPECT_EQ(lex(c.source, true), c.tokens) << c.source;
}

TEST_F(LexerTest, ConditionalCompilation) {
  define("DEFINED");
  const Case cases[] = {
      {"$if 1\na\n$else\nb\n$end\nc", "name:a name:c"},
      {"$ifnot 1\na\n$else\nb\n$end\nc", "name:b name:c"},
      {"$if nil\na\n$end\nb", "name:b"},
      {"$ifnot nil\na\n$end", "name:a"},
      {"$if DEFINED\na\n$end", "name:a"},
      {"$ifnot DEFINED\na\n$end", ""},
      {"$if UNDEFINED\n\"unterminated\n[[\n$end\nb", "name:b"},
      {"$if print\na\n$end", "name:a"},
      {"$if _VERSION\na\n$end", "name:a"},
      {"$if nil\n$if 1\na\n$else\nb\n$end\n$else\nc\n$end", "name:c"},
      {"$if 1\n$if nil\na\n$else\nb\n$end\n$end", "name:b"},
      {"$if nil\n$if 1\na\n$end\nb\n$end\nc", "name:c"},
      {"$if 1\n$if 1\n$if 1\n$if 1\na\n$end\n$end\n$end\n$end", "name:a"},
      {"$  if \t 1  \r\na\n$ end \r\n", "name:a"},
      {"$if abcdefghijklmnopqrst\na\n$end\nb", "name:b"},
      {"a $ if", "name:a '$' if"},
      // Skipped text is never tokenised.
      {"$if nil\n\x01" + std::string(1, '\0') + "\x7F '\" [[ $ \xFF\n$end\nz", "name:z"},
      // Pragmas inside long strings and after a backslash-newline.
      {"[[a\n$if nil\nb\n$end\nc]]", "str:\"a\\x0Ac\""},
      {"\"a\\\n$if nil\nb\n$end\nc\"", "str:\"a\\x0Ac\""},
      // The rest after endinput is ignored, open blocks included.
      {"a\n$endinput\nb", "name:a"},
      {"$if 1\na\n$endinput\n", "name:a"},
      {"$if 1\na\n$endinput  trailing words", "name:a"},
      {"$if nil\n$endinput\n$end\nb", "name:b"},
      {"#first\n$if nil\na\n$end\nb", "name:b"},
  };
  for (const Case& c : cases) EXPECT_EQ(lex(c.source), c.tokens) << c.source;
}

TEST_F(LexerTest, DebugPragmas) {
  struct DebugCase {
    const char* source;
    bool before;
    bool after;
  };
  const DebugCase cases[] = {
      {"$debug\nx", false, true},
      {"$nodebug", true, false},
      {"x\n$nodebug\n$debug", false, true},
      {"$if nil\n$debug\n$end", false, false},
      {"$if nil\n$else\n$debug\n$end", false, true},
      {"$endinput\n$debug", false, false},
  };
  for (const DebugCase& c : cases) {
    generateDebugInfo = c.before;
    lex(c.source);
    EXPECT_EQ(generateDebugInfo, c.after) << c.source;
  }
  // The flag is global, so it is put back for the tests that follow.
  generateDebugInfo = false;
}

// Long runs of pragma lines and skipped lines are handled without recursion.
TEST_F(LexerTest, LongRunsOfPragmaAndSkippedLines) {
  std::string skipped = "$if nil\n" + std::string(1000000, '\n') + "$end\nz";
  EXPECT_EQ(lex(skipped, true), "name:z@1000003");
  std::string pragmas;
  for (int i = 0; i < 200000; i++) pragmas += "$nodebug\n";
  EXPECT_EQ(lex(pragmas + "z", true), "name:z@200001");
}

TEST_F(LexerTest, ErrorMessages) {
  auto expected = [](const char* message, const std::string& token, int line) {
    return std::string(message) + ";\n  last token read: `" + token + "' at line " + std::to_string(line) +
           " in chunk `test.ixo'";
  };
  struct ErrorCase {
    std::string source;
    const char* message;
    std::string token;
    int line;
  };
  const ErrorCase cases[] = {
      {"x = \"abc", "unfinished string", "\"abc", 1},
      {"\n'ab\ncd'", "unfinished string", "'ab", 2},
      {"'ab\\", "unfinished string", "'ab", 1},
      {"\"a\\256\"", "escape sequence too large", "\"a", 1},
      {"\"a\\999\"", "escape sequence too large", "\"a", 1},
      {"[[ab\ncd", "unfinished long string", "[[ab\ncd", 2},
      {"[[a[[b]]", "unfinished long string", "[[a[[b]]", 1},
      {"x = 12..3", "ambiguous syntax (decimal point x string concatenation)", "12..", 1},
      {"1...", "ambiguous syntax (decimal point x string concatenation)", "1..", 1},
      {"1e+x", "invalid numeral format", "1e+", 1},
      {"2E", "invalid numeral format", "2E", 1},
      {".5e-", "invalid numeral format", ".5e-", 1},
      {"x\f", "invalid control char", "0xC", 1},
      {std::string("a\n\0", 3), "invalid control char", "0x0", 2},
      {"\x7F", "invalid control char", "0x7F", 1},
      {"\x1B", "invalid control char", "0x1B", 1},
      {"$if 1\nx", "input ends inside a $if", "<eof>", 2},
      {"$if nil\nabc", "input ends inside a $if", "<eof>", 2},
      {"$if 1\n$if nil\n$end", "input ends inside a $if", "<eof>", 3},
      {"$if nil\n'abc", "input ends inside a $if", "<eof>", 2},
      {"$if 1\n'a\\\n$if nil\nb", "input ends inside a $if", "'a\n", 4},
      {"'a\\\n$debug' x", "invalid pragma format", "debug", 2},
      {"[[a\n$debug]] x", "invalid pragma format", "debug", 2},
      {"$end", "unmatched $end", "$end", 1},
      {"$if 1\n$end\n$end", "unmatched $end", "$end", 3},
      {"$if 1\n$if 1\n$if 1\n$if 1\n$if 1\n", "too many nested $ifs", "$if", 5},
      {"$if 1\n$if 1\n$if 1\n$if 1\n$ifnot nil\n", "too many nested $ifs", "$if", 5},
      {"$else", "unmatched $else", "$else", 1},
      {"$if 1\n$else\n$else", "unmatched $else", "$else", 3},
      {"$foo", "unknown pragma", "foo", 1},
      {"$", "unknown pragma", "<eof>", 1},
      {"x\n$Debug", "unknown pragma", "Debug", 2},
      {"$debug -- comment", "invalid pragma format", "debug", 1},
      {"$if 1 x", "invalid pragma format", "if", 1},
      {"$if 1\n$end;", "invalid pragma format", "end", 2},
      {"$if 0", "invalid $if condition", "0", 1},
      {"$if", "invalid $if condition", "<eof>", 1},
      {"$ifnot 12ab", "invalid $if condition", "12ab", 1},
      {"$abcdefghijklmnopqrstu", "pragma too long", "abcdefghijklmnopqrst", 1},
      {"$if abcdefghijklmnopqrstuvwxyz", "pragma too long", "abcdefghijklmnopqrst", 1},
      {"#first line\n\"open", "unfinished string", "\"open", 2},
      // The token text is cut at 50 bytes.
      {"'" + std::string(80, 'x'), "unfinished string", "'" + std::string(49, 'x'), 1},
  };
  for (const ErrorCase& c : cases)
    EXPECT_EQ(error(c.source), expected(c.message, c.token, c.line)) << c.source;
}

TEST_F(LexerTest, SyntaxErrorFormat) {
  // 80 bytes are more than the 50 shown of a chunk name, as 150 are more than the 100 shown of a
  // message.
  std::string name(80, 'c');
  InputStream stream;
  openStringStream(&stream, "x", name.c_str());
  SourceScanner s;
  initScanner(&s, &stream);
  // Makes x the current token, which lexError quotes below.
  nextToken(&s);
  std::string message(150, 'm');
  // An empty token text is shown as <eof>, even though x is the current token.
  EXPECT_EQ(raisedMessage([&] { syntaxError(&s, message.c_str(), ""); }),
            std::string(100, 'm') + ";\n  last token read: `<eof>' at line 1 in chunk `" + std::string(50, 'c') + "'");
  // lexError quotes the look-ahead token's text.
  EXPECT_EQ(raisedMessage([&] { lexError(&s, "oops"); }),
            "oops;\n  last token read: `x' at line 1 in chunk `" + std::string(50, 'c') + "'");
}

TEST(TokenText, WordsAndCharacters) {
  const std::pair<int, const char*> cases[] = {
      {'=', "="}, {TOKEN_AND, "and"}, {TOKEN_WHILE, "while"}, {TOKEN_END, "end"},
      {TOKEN_NAME, "<name>"}, {TOKEN_CONCAT, ".."}, {TOKEN_NE, "~="}, {TOKEN_EOF, "<eof>"},
  };
  char out[20];
  for (const auto& [token, text] : cases) {
    tokenToText(token, out);
    EXPECT_STREQ(out, text) << token;
  }
}

}  // namespace
