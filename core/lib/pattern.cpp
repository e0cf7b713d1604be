#include "core/lib/pattern.h"

#include <cctype>
#include <cstring>
#include <vector>

#include "core/runtime/error.h"
#ifdef IXO_FUZZ_LIMITS
#include "core/runtime/vm.h"
#endif

namespace {

constexpr char kEscape = '%';

int byteAt(const char* p) { return static_cast<unsigned char>(*p); }

// '%' and a letter: the class, its complement for the upper-case letter, or
// the byte itself for any other letter.
bool matchClass(int c, int letter) {
  bool member;
  switch (std::tolower(letter)) {
    case 'a': member = std::isalpha(c); break;
    case 'c': member = std::iscntrl(c); break;
    case 'd': member = std::isdigit(c); break;
    case 'l': member = std::islower(c); break;
    case 'p': member = std::ispunct(c); break;
    case 's': member = std::isspace(c); break;
    case 'u': member = std::isupper(c); break;
    case 'w': member = std::isalnum(c); break;
    case 'z': member = c == 0; break;
    default: return letter == c;
  }
  return std::islower(letter) ? member : !member;
}

// The set from p (its "[") to close (its "]"). A '%' right before the close
// has no letter and is ignored; "x-y" is a range unless y is the close.
bool matchSet(int c, const char* p, const char* close) {
  bool member = true;
  p++;
  if (*p == '^') {
    member = false;
    p++;
  }
  for (; p < close; p++) {
    if (*p == kEscape) {
      p++;
      if (p < close && matchClass(c, byteAt(p))) return member;
    } else if (p[1] == '-' && p + 2 < close) {
      if (byteAt(p) <= c && c <= byteAt(p + 2)) return member;
      p += 2;
    } else if (byteAt(p) == c) {
      return member;
    }
  }
  return !member;
}

enum class ItemKind { single, backReference, balanced };

struct Item {
  ItemKind kind;
  const char* end;  // first byte after the item: a repetition mark or the next item
};

Item readItem(const char* p) {
  if (p[0] == kEscape) {
    if (p[1] == 'b') {
      if (p[2] == '\0' || p[3] == '\0') raiseError("unbalanced pattern");
      return {ItemKind::balanced, p + 4};
    }
    if (p[1] >= '1' && p[1] <= '9') return {ItemKind::backReference, p + 2};
  }
  return {ItemKind::single, classEnd(p)};
}

const char* matchBackReference(const MatchState& ms, const char* s, int i) {
  Capture c = captureAt(ms, i);
  if (ms.subjectEnd - s < c.length) return nullptr;
  return std::memcmp(c.start, s, size_t(c.length)) == 0 ? s + c.length : nullptr;
}

// A run from `open` to the `close` that balances it; close is tested first.
const char* matchBalance(const MatchState& ms, const char* s, char open, char close) {
  if (s >= ms.subjectEnd || *s != open) return nullptr;
  int64_t depth = 1;
  while (++s < ms.subjectEnd) {
    if (*s == close) {
      if (--depth == 0) return s + 1;
    } else if (*s == open) {
      depth++;
    }
  }
  return nullptr;
}

// One repetition of the item at p, matched at s: its end, or nullptr.
const char* matchItem(const MatchState& ms, const char* s, const char* p, const Item& item) {
  switch (item.kind) {
    case ItemKind::single:
      return s < ms.subjectEnd && singleMatch(byteAt(s), p, item.end) ? s + 1 : nullptr;
    case ItemKind::backReference: return matchBackReference(ms, s, p[1] - '1');
    case ItemKind::balanced: return matchBalance(ms, s, p[2], p[3]);
  }
  return nullptr;
}

const char* match(MatchState& ms, const char* s, const char* p);

// "*": the longest run first, then one repetition fewer at a time. The runs
// are walked in a loop, so a long run costs no matching depth.
const char* matchGreedy(MatchState& ms, const char* s, const char* p, const Item& item, const char* rest) {
  if (item.kind == ItemKind::single) {
    int64_t count = 0;
    while (s + count < ms.subjectEnd && singleMatch(byteAt(s + count), p, item.end)) count++;
    for (; count >= 0; count--)
      if (const char* r = match(ms, s + count, rest)) return r;
    return nullptr;
  }
  // Longer items: each repetition has one way to match, so the run's ends
  // are the only places to try. An empty repetition is not repeated.
  std::vector<const char*> ends{s};
  for (const char* e; (e = matchItem(ms, ends.back(), p, item)) != nullptr && e > ends.back();) ends.push_back(e);
  for (size_t i = ends.size(); i-- > 0;)
    if (const char* r = match(ms, ends[i], rest)) return r;
  return nullptr;
}

// "-": the rest of the pattern first, one more repetition after each failure.
const char* matchLazy(MatchState& ms, const char* s, const char* p, const Item& item, const char* rest) {
  for (;;) {
    if (const char* r = match(ms, s, rest)) return r;
    const char* e = matchItem(ms, s, p, item);
    if (e == nullptr || e == s) return nullptr;
    s = e;
  }
}

const char* startCapture(MatchState& ms, const char* s, const char* p) {
  if (ms.level >= kMaxCaptures) raiseError("too many captures");
  ms.captures[ms.level] = {s, kCaptureOpen};
  ms.level++;
  const char* r = match(ms, s, p);
  if (r == nullptr) ms.level--;
  return r;
}

const char* endCapture(MatchState& ms, const char* s, const char* p) {
  int i = ms.level - 1;
  while (i >= 0 && ms.captures[i].length != kCaptureOpen) i--;
  if (i < 0) raiseError("invalid pattern capture");
  ms.captures[i].length = s - ms.captures[i].start;
  const char* r = match(ms, s, p);
  if (r == nullptr) ms.captures[i].length = kCaptureOpen;
  return r;
}

// Items without a repetition mark, and the "without" side of "?", go on in
// this loop; every other alternative is one nested call.
const char* matchHere(MatchState& ms, const char* s, const char* p) {
  for (;;) {
    switch (*p) {
      case '\0': return s;
      case '(': return startCapture(ms, s, p + 1);
      case ')': return endCapture(ms, s, p + 1);
      case '$':
        if (p[1] == '\0') return s == ms.subjectEnd ? s : nullptr;
        break;
      default: break;
    }
    Item item = readItem(p);
    const char* rest = item.end + 1;
    switch (*item.end) {
      case '*': return matchGreedy(ms, s, p, item, rest);
      case '-': return matchLazy(ms, s, p, item, rest);
      case '?': {
        const char* e = matchItem(ms, s, p, item);
        if (e != nullptr)
          if (const char* r = match(ms, e, rest)) return r;
        p = rest;
        break;
      }
      default: {
        const char* e = matchItem(ms, s, p, item);
        if (e == nullptr) return nullptr;
        s = e;
        p = item.end;
        break;
      }
    }
  }
}

const char* match(MatchState& ms, const char* s, const char* p) {
  if (++ms.depth > kMaxMatchDepth) raiseError("pattern too complex");
#ifdef IXO_FUZZ_LIMITS
  // Backtracking can take exponential time; the fuzzing build bounds it.
  if (--instructionBudget < 0) {
    instructionBudget = 0;
    raiseError("instruction budget exhausted");
  }
#endif
  const char* r = matchHere(ms, s, p);
  ms.depth--;
  return r;
}

}  // namespace

MatchState newMatchState(const char* subjectEnd) {
  MatchState ms{};
  ms.subjectEnd = subjectEnd;
  return ms;
}

const char* matchPattern(MatchState& ms, const char* s, const char* pattern) {
  ms.level = 0;
  ms.depth = 0;
  return match(ms, s, pattern);
}

Capture captureAt(const MatchState& ms, int i) {
  if (i < 0 || i >= ms.level || ms.captures[i].length == kCaptureOpen) raiseError("invalid capture index");
  return ms.captures[i];
}

const char* classEnd(const char* p) {
  char c = *p++;
  if (c == kEscape) {
    if (*p == '\0') raiseErrorf("incorrect pattern (ends with `%c')", kEscape);
    return p + 1;
  }
  if (c == '[') {
    if (*p == '^') p++;
    if (*p == ']') p++;  // a "]" first is a member
    const char* close = std::strchr(p, ']');
    if (close == nullptr) raiseError("incorrect pattern (missing `]')");
    return close + 1;
  }
  return p;
}

bool singleMatch(int c, const char* p, const char* itemEnd) {
  if (c < 0 || c > 255) return false;
  switch (*p) {
    case '.': return true;
    case kEscape: return matchClass(c, byteAt(p + 1));
    case '[': return matchSet(c, p, itemEnd - 1);
    default: return byteAt(p) == c;
  }
}
