#include "decompiler/output.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ostream>

#include "core/runtime/error.h"

namespace {

// The buffer goes out once it holds this much.
constexpr size_t kFlushSize = size_t(1) << 16;

}  // namespace

SourceOutput::SourceOutput(Mode mode, std::ostream* target, int precision)
    : mode_(mode), target_(mode == Mode::Stream ? target : nullptr), precision_(precision) {
  for (int i = 0; i < precision_ && i < 18; i++) integerLimit_ *= 10;
  if (mode_ == Mode::Stream && target_ == nullptr) mode_ = Mode::Discard;
  if (mode_ == Mode::Scratch) {
    // Written and read in pieces of the buffer's size: the file needs no
    // buffer of its own.
    scratch_ = std::tmpfile();
    if (scratch_ == nullptr)
      mode_ = Mode::Discard;
    else
      std::setvbuf(scratch_, nullptr, _IONBF, 0);
  }
}

SourceOutput::SourceOutput(std::FILE* file, int precision) : SourceOutput(Mode::Discard, nullptr, precision) {
  if (file != nullptr) {
    mode_ = Mode::Stream;
    file_ = file;
  }
}

void SourceOutput::send(const char* bytes, size_t count) {
  if (file_ != nullptr)
    std::fwrite(bytes, 1, count, file_);
  else
    target_->write(bytes, std::streamsize(count));
}

SourceOutput::~SourceOutput() {
  if (mode_ == Mode::Stream) flush();
  if (scratch_ != nullptr) std::fclose(scratch_);
}

void SourceOutput::number(double value) {
  if (mode_ == Mode::Discard) return;
  // Whole numbers with no more digits than the precision print as they
  // are, the common case, which the general formatter takes long for.
  if (value == std::trunc(value) && std::fabs(value) < integerLimit_ && !(value == 0 && std::signbit(value))) {
    integer(static_cast<long long>(value));
    return;
  }
  // Enough room for a sign, 17 significant digits or fewer, a point and an
  // exponent; a precision beyond what double holds would take more.
  char buffer[64];
  const int digits = precision_ <= 0 ? 1 : precision_ > 40 ? 40 : precision_;
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, digits);
  write(std::string_view(buffer, size_t(result.ptr - buffer)));
}

void SourceOutput::integer(long long value) {
  if (mode_ == Mode::Discard) return;
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  write(std::string_view(buffer, size_t(result.ptr - buffer)));
}

void SourceOutput::startLine(std::string_view indent, bool afterOpenLine) {
  if (mode_ == Mode::Discard) return;
  if (!afterOpenLine) {
    append(indent);
    return;
  }
  pendingBreak_ = true;
  pendingIndent_.assign(indent);
}

void SourceOutput::resolveBreak(char first) {
  pendingBreak_ = false;
  // The expression after "until" would take a "%" as its continuation.
  append(first == '%' ? ";\n" : "\n");
  append(pendingIndent_);
}

void SourceOutput::abandon() {
  mode_ = Mode::Discard;
  pendingBreak_ = false;
  std::string().swap(text_);
  used_ = 0;
  if (scratch_ != nullptr) std::fclose(scratch_);
  scratch_ = nullptr;
}

void SourceOutput::grow(size_t more) {
  // A scratch file takes the buffer whenever it is full: the buffer stays
  // at the size of one piece.
  if (mode_ == Mode::Scratch && used_ > 0 && text_.size() >= kFlushSize) {
    flush();
    if (more <= text_.size() - used_) return;
  }
  text_.resize(std::max({text_.size() * 2, used_ + more, size_t(256)}));
}

void SourceOutput::endLine() {
  if (mode_ == Mode::Discard) return;
  if (pendingBreak_) resolveBreak('\n');
  put('\n');
  if (used_ > limit_) {
    abandon();
    return;
  }
  if ((mode_ == Mode::Stream || mode_ == Mode::Scratch) && used_ >= kFlushSize) flush();
}

std::string SourceOutput::takeString() {
  if (pendingBreak_) resolveBreak('\0');
  text_.resize(used_);
  std::string s = std::move(text_);
  text_.clear();
  used_ = 0;
  return s;
}

void SourceOutput::passTo(SourceOutput& out) {
  if (mode_ == Mode::String) {
    out.write(takeString());
    return;
  }
  if (mode_ != Mode::Scratch) return;
  if (pendingBreak_) resolveBreak('\0');
  flush();
  if (mode_ != Mode::Scratch) return;  // the file could not be written
  std::rewind(scratch_);
  // The pieces are read into this buffer, now empty, and passed on one by
  // one, straight to a stream, so that no buffer holds the whole text.
  for (size_t left = scratchSize_; left > 0;) {
    if (text_.empty()) grow(kFlushSize);
    const size_t read = std::fread(text_.data(), 1, std::min(left, text_.size()), scratch_);
    if (read == 0) raiseError("cannot read back a scratch file");
    if (out.mode_ == Mode::Stream && !out.pendingBreak_) {
      out.flush();
      out.send(text_.data(), read);
    } else {
      out.write(std::string_view(text_.data(), read));
    }
    left -= read;
  }
  abandon();
}

void SourceOutput::flush() {
  if (used_ == 0) return;
  if (mode_ == Mode::Stream) {
    send(text_.data(), used_);
    used_ = 0;
  } else if (mode_ == Mode::Scratch) {
    if (std::fwrite(text_.data(), 1, used_, scratch_) != used_) {
      abandon();  // the text is lost: the caller walks the body again
      return;
    }
    scratchSize_ += used_;
    used_ = 0;
  }
}
