// The pattern matcher shared by strfind, gsub and the I/O library's read.
//
// A subject is a run of bytes with an explicit end (NUL bytes included); a
// pattern is a C string (it ends at its first NUL). Malformed patterns raise
// their messages when matching reaches the faulty item.
#pragma once

#include <cstdint>

constexpr int kMaxCaptures = 9;
// Nested matching calls (one per capture, alternative or repeated item still
// trying the rest of the pattern) allowed before "pattern too complex".
constexpr int kMaxMatchDepth = 200;
// A pattern holding none of these bytes is searched for as plain text.
constexpr const char* kPatternSpecials = "^$*?.([%-";

constexpr int64_t kCaptureOpen = -1;

struct Capture {
  const char* start;
  int64_t length;  // kCaptureOpen while the capture is still open
};

struct MatchState {
  int level;  // captures opened so far
  const char* subjectEnd;
  Capture captures[kMaxCaptures];
  int depth;  // nested matching calls now active
};

// A state for matching inside [.., subjectEnd), with no captures.
MatchState newMatchState(const char* subjectEnd);

// Matches the pattern at s (captures cleared first): the end of the match,
// or nullptr. "^" is not special here; callers strip an anchor themselves.
const char* matchPattern(MatchState& ms, const char* s, const char* pattern);

// Capture i (0-based) of a finished match; raises "invalid capture index"
// when it does not exist or is still open.
Capture captureAt(const MatchState& ms, int i);

// Single-byte items, for matching one byte at a time (read matches a stream):
// classEnd gives the first byte after the item at p ('.', '%' and a byte, a
// set "[...]", or one literal byte), raising "incorrect pattern (ends with
// `%')" or "incorrect pattern (missing `]')"; singleMatch says whether the
// byte c belongs to the item [p, itemEnd); a c outside 0..255 (EOF) belongs to
// none, not even ".". p must not be at the pattern's final NUL.
const char* classEnd(const char* p);
bool singleMatch(int c, const char* p, const char* itemEnd);
