// The pattern matcher on its own: matches at one position, malformed
// patterns, the single-byte items that read uses, and its depth bound.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/lib/pattern.h"
#include "tests/support.h"

using namespace std::string_literals;

namespace {

class PatternTest : public StateTest {};

// What matching `pattern` at offset `init` of `subject` gives: "no match", or
// the end offset followed by each capture ('text', or open).
std::string matchAt(const std::string& subject, size_t init, const char* pattern) {
  const char* s = subject.data();
  MatchState ms = newMatchState(s + subject.size());
  const char* end = matchPattern(ms, s + init, pattern);
  if (end == nullptr) return "no match";
  std::string out = std::to_string(end - s);
  for (int i = 0; i < ms.level; i++) {
    const Capture& c = ms.captures[i];
    out += c.length == kCaptureOpen ? " open" : " '" + std::string(c.start, size_t(c.length)) + "'";
  }
  return out;
}

struct MatchCase {
  std::string subject;
  size_t init;
  const char* pattern;
  std::string expected;
};

const MatchCase kMatches[] = {
    // literal bytes, '.', the end of the pattern and of the subject
    {"abc", 0, "ab", "2"},
    {"abc", 1, "ab", "no match"},
    {"abc", 0, "", "0"},
    {"abc", 3, "", "3"},
    {"abc", 3, ".", "no match"},
    {"a\0b"s, 0, "a.b", "3"},
    {"ab", 0, "a\0x", "1"},  // the pattern ends at its NUL
    // '$' only as the last byte
    {"ab", 0, "ab$", "2"},
    {"abc", 0, "ab$", "no match"},
    {"a$b", 0, "a$b", "3"},
    {"", 0, "$", "0"},
    {"^a", 0, "^a", "2"},  // no anchor here: '^' is a byte
    // escapes and classes
    {"a.", 1, "%.", "2"},
    {"%", 0, "%%", "1"},
    {"0", 0, "%0", "1"},
    {"x", 0, "%x", "1"},  // no class: the byte itself
    {"X", 0, "%x", "no match"},
    {"7", 0, "%d", "1"},
    {"7", 0, "%D", "no match"},
    {"\0"s, 0, "%z", "1"},
    {"a", 0, "%Z", "1"},
    {" \t\n", 0, "%s%s%s", "3"},
    // sets
    {"]", 0, "[]a]", "1"},
    {"a", 0, "[]a]", "1"},
    {"b", 0, "[]a]", "no match"},
    {"b", 0, "[^]a]", "1"},
    {"]", 0, "[^]a]", "no match"},
    {"-", 0, "[a-]", "1"},
    {"-", 0, "[-a]", "1"},
    {"b", 0, "[a-]", "no match"},
    {"m", 0, "[a-cx-z]", "no match"},
    {"y", 0, "[a-cx-z]", "1"},
    {"\xc8", 0, "[\x80-\xff]", "1"},  // ranges compare unsigned bytes
    {"a", 0, "[\x80-\xff]", "no match"},
    {".", 0, "[.]", "1"},
    {"a", 0, "[.]", "no match"},
    {"5", 0, "[^%d]", "no match"},
    {"x", 0, "[^%d]", "1"},
    {"Q", 0, "[%l%d]", "no match"},
    {"%", 0, "[%%]", "1"},
    {"^", 0, "[x^]", "1"},
    {"^", 0, "[^^]", "no match"},
    {"a]", 0, "[%]]", "no match"},  // "[%]" holds nothing ('%' before the close is ignored)
    {"a]", 0, "[^%]]", "2"},
    {"\0"s, 0, "[%z]", "1"},
    // '*': longest first, giving back one at a time
    {"aaab", 0, "a*", "3"},
    {"baaa", 0, "a*", "0"},
    {"aaa", 0, "(a*)(a)", "3 'aa' 'a'"},
    {"abcabc", 0, "(.*)b", "5 'abca'"},
    {"<a><b>", 0, "<.*>", "6"},
    // '-': shortest first
    {"aaab", 0, "a-", "0"},
    {"aaab", 0, "a-b", "4"},
    {"aaa", 0, "(a-)(a*)", "3 '' 'aaa'"},
    {"abcabc", 0, "(.-)b", "2 'a'"},
    {"<a><b>", 0, "<.->", "3"},
    // '?': with the item first, then without
    {"ab", 0, "ab?", "2"},
    {"ac", 0, "ab?c", "2"},
    {"aa", 0, "(a?)(a)", "2 'a' 'a'"},
    {"a", 0, "(a?)(a)", "1 '' 'a'"},
    // '+' is a byte, not a repetition mark
    {"aa+", 0, "a+", "no match"},
    {"aa+", 1, "(a+)", "3 'a+'"},
    // captures: nesting, empty ones, an unfinished one, and undoing on failure
    {"abc", 0, "((a)(b))", "2 'ab' 'a' 'b'"},
    {"abc", 0, "()", "0 ''"},
    {"abc", 0, "(a", "1 open"},
    {"abc", 0, "(a)(x?)", "1 'a' ''"},
    {"abd", 0, "(a)(b)c", "no match"},
    {"xab", 0, "(x?)(x?)ab", "3 'x' ''"},
    {"aab", 0, "(a-)(a-)b", "3 '' 'aa'"},
    {"a", 0, "((((((((()))))))))", "0 '' '' '' '' '' '' '' '' ''"},
    // back-references
    {"abab", 0, "(ab)%1", "4 'ab'"},
    {"abac", 0, "(ab)%1", "no match"},
    {"aba", 0, "(ab)%1", "no match"},  // fewer bytes left than the capture holds
    {"ab\0ab\0"s, 0, "(ab%z)%1", "6 'ab\0'"s},
    {"abababx", 0, "(ab)%1*", "6 'ab'"},
    {"abababx", 0, "(ab)%1*x", "7 'ab'"},
    {"abababx", 0, "(ab)%1-x", "7 'ab'"},
    {"ababab", 0, "(ab)%1?", "4 'ab'"},
    {"x", 0, "()%1*x", "1 ''"},  // an empty repetition is not repeated
    {"x", 0, "()%1-x", "1 ''"},
    // balanced runs
    {"(x)", 0, "%b()", "3"},
    {"(a(b)c)d", 0, "%b()", "7"},
    {"((x)", 0, "%b()", "no match"},
    {"x(y)", 0, "%b()", "no match"},
    {"xax", 0, "%bxx", "3"},  // the closing byte is tested first
    {"()()x", 0, "%b()*", "4"},
    {"()()x", 0, "%b()*x", "5"},
    {"()()x", 0, "%b()-x", "5"},
    {"()()x", 0, "(%b()?)(%b())", "4 '()' '()'"},
    {"()x", 0, "%b()?%b()?x", "3"},
};

TEST_F(PatternTest, MatchesAtOnePosition) {
  for (const MatchCase& c : kMatches) {
    std::string got = raisedMessage([&] { EXPECT_EQ(matchAt(c.subject, c.init, c.pattern), c.expected) << c.pattern; });
    EXPECT_EQ(got, "<no error>") << c.pattern;
  }
}

struct ErrorCase {
  const char* subject;
  const char* pattern;
  const char* message;
};

const ErrorCase kErrors[] = {
    {"a", "%", "incorrect pattern (ends with `%')"},
    {"a", "a%", "incorrect pattern (ends with `%')"},
    {"a", "[", "incorrect pattern (missing `]')"},
    {"a", "[^", "incorrect pattern (missing `]')"},
    {"a", "[%", "incorrect pattern (missing `]')"},
    {"a", "[a%", "incorrect pattern (missing `]')"},
    {"a", "[]", "incorrect pattern (missing `]')"},
    {"a", "[^]", "incorrect pattern (missing `]')"},
    {"a", "a[a-", "incorrect pattern (missing `]')"},
    {"a", "%b", "unbalanced pattern"},
    {"a", "%b(", "unbalanced pattern"},
    {"a", "a%b(", "unbalanced pattern"},
    {"a", "()()()()()()()()()()", "too many captures"},
    {"a", "((((((((((", "too many captures"},
    {"a", ")", "invalid pattern capture"},
    {"a", "(a))", "invalid pattern capture"},
    {"a", "%1", "invalid capture index"},
    {"a", "(a)%2", "invalid capture index"},
    {"a", "(a%1)", "invalid capture index"},  // still open
    {"aa", "(a)%1*%2", "invalid capture index"},
};

TEST_F(PatternTest, MalformedPatternsRaiseTheirMessages) {
  for (const ErrorCase& c : kErrors)
    EXPECT_EQ(raisedMessage([&] { matchAt(c.subject, 0, c.pattern); }), c.message) << c.pattern;
}

TEST_F(PatternTest, CaptureLookupRejectsAbsentAndOpenCaptures) {
  std::string subject = "ab";
  MatchState ms = newMatchState(subject.data() + subject.size());
  ASSERT_NE(matchPattern(ms, subject.data(), "(a)(b"), nullptr);
  ASSERT_EQ(ms.level, 2);
  EXPECT_EQ(raisedMessage([&] { EXPECT_EQ(captureAt(ms, 0).length, 1); }), "<no error>");
  for (int i : {-1, 1, 2, kMaxCaptures})
    EXPECT_EQ(raisedMessage([&] { captureAt(ms, i); }), "invalid capture index") << i;
}

// Nothing reads at or past the subject's end, even where the bytes beyond it
// would match: the subject here is the first three bytes of each buffer.
TEST_F(PatternTest, MatchingStopsAtTheSubjectEnd) {
  struct {
    const char* buffer;
    const char* pattern;
    const char* expected;
  } cases[] = {
      {"abab", "(ab)%1", "no match"}, {"abab", "(a)b%1", "3 'a'"}, {"aaaa", "a*", "3"},
      {"aaaa", "a*a$", "3"},          {"(x))", "%b()", "3"},       {"((x))", "%b()", "no match"},
      {"abcd", "abc.", "no match"}, {"aaab", "a-b", "no match"}, {"abab", "[ab]*", "3"},
  };
  for (const auto& c : cases) {
    MatchState ms = newMatchState(c.buffer + 3);
    std::string got;
    EXPECT_EQ(raisedMessage([&] {
                const char* end = matchPattern(ms, c.buffer, c.pattern);
                got = end == nullptr ? "no match" : std::to_string(end - c.buffer);
                for (int i = 0; end != nullptr && i < ms.level; i++)
                  got += " '" + std::string(ms.captures[i].start, size_t(ms.captures[i].length)) + "'";
              }),
              "<no error>");
    EXPECT_EQ(got, c.expected) << c.buffer << " " << c.pattern;
  }
}

// Repetitions of one item are loops: long runs need no depth.
TEST_F(PatternTest, LongRunsDoNotRecurse) {
  const std::string run(1000000, 'a');
  const std::string pairs = [] {
    std::string s;
    for (int i = 0; i < 100000; i++) s += "ab";
    return s;
  }();
  struct {
    std::string subject;
    const char* pattern;
    size_t end;
  } cases[] = {
      {run + "b", "a*b", run.size() + 1},    {run + "b", "a-b", run.size() + 1},
      {run + "b", ".*b", run.size() + 1},    {run + "b", ".-b$", run.size() + 1},
      {run, "(a*)(a*)$", run.size()},        {pairs, "(ab)%1*$", pairs.size()},
      {pairs, "(ab)%1-$", pairs.size()},     {pairs, "[ab]*$", pairs.size()},
  };
  for (const auto& c : cases) {
    std::string got;
    EXPECT_EQ(raisedMessage([&] { got = matchAt(c.subject, 0, c.pattern); }), "<no error>") << c.pattern;
    EXPECT_EQ(got.substr(0, got.find(' ')), std::to_string(c.end)) << c.pattern;
  }
}

// Each "a?" that matches tries the rest of the pattern one level deeper.
TEST_F(PatternTest, NestingIsBoundedByTheDepthLimit) {
  const std::string subject(kMaxMatchDepth + 10, 'a');
  std::string fits, tooDeep;
  for (int i = 0; i < kMaxMatchDepth - 1; i++) fits += "a?";
  tooDeep = fits + "a?";
  EXPECT_EQ(raisedMessage([&] { EXPECT_EQ(matchAt(subject, 0, fits.c_str()), std::to_string(kMaxMatchDepth - 1)); }),
            "<no error>");
  EXPECT_EQ(raisedMessage([&] { matchAt(subject, 0, tooDeep.c_str()); }), "pattern too complex");
  // A failed deep attempt leaves nothing behind for the next match.
  EXPECT_EQ(raisedMessage([&] { EXPECT_EQ(matchAt(subject, 0, fits.c_str()), std::to_string(kMaxMatchDepth - 1)); }),
            "<no error>");
}

// The bytes 0..255 that an item holds, as ranges: "48-57,65".
std::string members(const char* item, const char* itemEnd) {
  std::string out;
  for (int c = 0; c < 256; c++) {
    if (!singleMatch(c, item, itemEnd)) continue;
    int last = c;
    while (last + 1 < 256 && singleMatch(last + 1, item, itemEnd)) last++;
    if (!out.empty()) out += ",";
    out += std::to_string(c);
    if (last > c) out += "-" + std::to_string(last);
    c = last;
  }
  return out;
}

struct ItemCase {
  const char* pattern;  // the item, then whatever follows it
  int length;           // the item's bytes
  const char* members;
};

// read walks its pattern with classEnd and tests each byte with singleMatch.
const ItemCase kItems[] = {
    {".", 1, "0-255"},
    {"x*", 1, "120"},
    {"%a", 2, "65-90,97-122"},
    {"%A?", 2, "0-64,91-96,123-255"},
    {"%c", 2, "0-31,127"},
    {"%d*", 2, "48-57"},
    {"%l", 2, "97-122"},
    {"%p", 2, "33-47,58-64,91-96,123-126"},
    {"%s", 2, "9-13,32"},
    {"%u", 2, "65-90"},
    {"%w", 2, "48-57,65-90,97-122"},
    {"%z", 2, "0"},
    {"%Z", 2, "1-255"},
    {"%%", 2, "37"},
    {"%{", 2, "123"},
    {"[a-c]*", 5, "97-99"},
    {"[^a-c]", 6, "0-96,100-255"},
    {"[]]x", 3, "93"},
    {"[^]]", 4, "0-92,94-255"},
    {"[%d.]", 5, "46,48-57"},
    {"[a-]", 4, "45,97"},
    {"[%]", 3, ""},
    {"[^%]", 4, "0-255"},
    {"[\xf0-\xff]", 5, "240-255"},
};

TEST_F(PatternTest, SingleByteItemsForRead) {
  for (const ItemCase& c : kItems) {
    const char* end = nullptr;
    EXPECT_EQ(raisedMessage([&] { end = classEnd(c.pattern); }), "<no error>") << c.pattern;
    ASSERT_NE(end, nullptr) << c.pattern;
    EXPECT_EQ(end - c.pattern, c.length) << c.pattern;
    EXPECT_EQ(members(c.pattern, end), c.members) << c.pattern;
    // The end of a stream is no byte: nothing matches it.
    EXPECT_FALSE(singleMatch(EOF, c.pattern, end)) << c.pattern;
    EXPECT_FALSE(singleMatch(256, c.pattern, end)) << c.pattern;
  }
  for (const char* cut : {"%", "[", "[^", "[%", "[a%", "[]", "[^]"}) {
    std::string message = std::string(cut) == "%" ? "incorrect pattern (ends with `%')" : "incorrect pattern (missing `]')";
    EXPECT_EQ(raisedMessage([&] { classEnd(cut); }), message) << cut;
  }
}

}  // namespace
