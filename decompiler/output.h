// Where printed source goes: a buffer passed on to a stream in large
// pieces, a buffer kept as a string, a buffer passed on to a scratch file
// (text that may be thrown away, too long to keep in memory), or nothing at
// all for a walk that only learns the shape of a body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iosfwd>
#include <string>
#include <string_view>

class SourceOutput {
 public:
  enum class Mode { Stream, String, Scratch, Discard };

  // Stream mode writes to `target`; the other modes take none. A scratch
  // file that cannot be made or written leaves the output discarding.
  explicit SourceOutput(Mode mode, std::ostream* target = nullptr, int precision = 9);
  // Stream mode into a C stream: a program that makes no std::ostream does
  // without the C++ streams' set-up, some 0.6 MB of every run.
  SourceOutput(std::FILE* file, int precision);
  ~SourceOutput();
  SourceOutput(const SourceOutput&) = delete;
  SourceOutput& operator=(const SourceOutput&) = delete;

  bool discarding() const { return mode_ == Mode::Discard; }
  // Significant digits of numbers.
  int precision() const { return precision_; }

  void put(char c) {
    if (mode_ == Mode::Discard) return;
    if (pendingBreak_) resolveBreak(c);
    if (used_ == text_.size()) grow(1);
    text_[used_++] = c;
  }
  void write(std::string_view s) {
    if (mode_ == Mode::Discard || s.empty()) return;
    if (pendingBreak_) resolveBreak(s[0]);
    append(s);
    if (used_ > limit_) abandon();
  }
  // A number as printf's "%.<precision>g" writes it.
  void number(double value);
  void integer(long long value);

  // Starts a line at `indent`. After an "until" line that was left open, the
  // line break goes in only once the line's first character is known: a
  // statement starting with "%" needs a ";" before it.
  void startLine(std::string_view indent, bool afterOpenLine);
  // Ends the line; the buffer may go out to the stream here.
  void endLine();

  // String mode: past `limit` bytes the text is dropped and the output
  // discards from then on, so that text that may be thrown away stays small.
  void limitTo(size_t limit) { limit_ = limit; }
  // String mode: what was written.
  std::string takeString();
  // String and Scratch mode: writes what was written into `out`, a piece at
  // a time for a scratch file. Raises an error when the file cannot be
  // read back.
  void passTo(SourceOutput& out);
  // Passes the buffer on to the stream or the scratch file.
  void flush();

 private:
  // Stream mode: passes bytes on to the target.
  void send(const char* bytes, size_t count);
  void resolveBreak(char first);
  void abandon();
  void append(std::string_view s) {
    const size_t n = s.size();
    if (n > text_.size() - used_) grow(n);
    char* to = text_.data() + used_;
    const char* from = s.data();
    // Most pieces are a few bytes: copied by two moves that may overlap
    // rather than by a call that sorts sizes out first.
    if (n >= 8 && n <= 16) {
      uint64_t head, tail;
      std::memcpy(&head, from, 8);
      std::memcpy(&tail, from + n - 8, 8);
      std::memcpy(to, &head, 8);
      std::memcpy(to + n - 8, &tail, 8);
    } else if (n >= 4 && n < 8) {
      uint32_t head, tail;
      std::memcpy(&head, from, 4);
      std::memcpy(&tail, from + n - 4, 4);
      std::memcpy(to, &head, 4);
      std::memcpy(to + n - 4, &tail, 4);
    } else if (n > 0 && n < 4) {
      to[0] = from[0];
      to[n / 2] = from[n / 2];
      to[n - 1] = from[n - 1];
    } else {
      std::memcpy(to, from, n);
    }
    used_ += n;
  }
  // Makes room for `more` bytes after the ones used.
  void grow(size_t more);

  Mode mode_;
  std::ostream* target_;
  std::FILE* file_ = nullptr;  // Stream mode without a target_
  std::FILE* scratch_ = nullptr;  // Scratch mode
  size_t scratchSize_ = 0;        // bytes in it
  int precision_;
  double integerLimit_ = 1;  // 10^precision
  // The text is the first used_ bytes of text_, whose size is the room the
  // buffer has: writing a piece is a copy, without the string's own checks.
  std::string text_;
  size_t used_ = 0;
  size_t limit_ = SIZE_MAX;
  bool pendingBreak_ = false;
  std::string pendingIndent_;
};
