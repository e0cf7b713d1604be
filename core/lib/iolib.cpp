#include "core/lib/iolib.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>

#include "core/frontend/textbuffer.h"
#include "core/lib/pattern.h"
#include "core/runtime/auxlib.h"
#include "core/runtime/call.h"
#include "core/runtime/error.h"
#include "core/runtime/hostapi.h"
#include "core/runtime/operations.h"
#include "core/runtime/tagmethod.h"

// The five closures receive the open-file and closed-file tags as their first
// two arguments, so their script arguments start at the third.
constexpr int32_t kFirstArg = 3;

struct FileTags {
  int32_t open;
  int32_t closed;
};

static FileTags fileTags() {
  return {saturatingInteger(getNumber(getParam(1))), saturatingInteger(getNumber(getParam(2)))};
}

static bool isStandardStream(FILE* f) { return f == stdin || f == stdout || f == stderr; }

// The file of object o when it is a handle, else nullptr; a closed handle
// raises wherever a handle is looked for. Only this library tags user data
// with its tags (settag takes tables only), and closing retags the file's one
// record, so an open-file tag always goes with a file that is open.
static FILE* fileOf(const FileTags& tags, IxoObject o) {
  if (!isUserData(o)) return nullptr;
  int32_t tag = tagOf(o);
  if (tag == tags.closed) raiseError("cannot access a closed file");
  return tag == tags.open ? static_cast<FILE*>(getUserData(o)) : nullptr;
}

// The current file held by the global _INPUT or _OUTPUT.
static FILE* currentFile(const FileTags& tags, const char* global) {
  FILE* f = fileOf(tags, getGlobalObject(global));
  if (f == nullptr) raiseErrorf("global variable `%.50s' is not a file handle", global);
  return f;
}

static void pushFailure(int error) {
  pushNil();
  pushString(std::strerror(error));
}

// Makes f the file of the global and returns its handle.
static void setCurrent(const FileTags& tags, const char* global, FILE* f) {
  pushUserTag(f, tags.open);
  setGlobalByName(global);
  pushUserTag(f, tags.open);
}

// Closes the global's file unless it is a standard stream, and retags its
// handle (the one user-data record of the file) as closed.
static void closeCurrent(const FileTags& tags, const char* global) {
  IxoObject handle = getGlobalObject(global);
  FILE* f = fileOf(tags, handle);
  if (f == nullptr) raiseErrorf("global variable `%.50s' is not a file handle", global);
  if (isStandardStream(f)) return;
  std::fclose(f);
  pushObject(handle);
  setTag(tags.closed);
}

// Pipes are not supported: a name beginning with "|" fails like an open.
static FILE* openFile(const char* name, const char* mode) {
  if (name[0] == '|') {
    errno = ENOTSUP;
    return nullptr;
  }
  return std::fopen(name, mode);
}

// readfrom and writeto: no argument goes back to the standard stream, closing
// the current file; a handle becomes current; a name is opened.
static void redirect(const char* global, const char* mode, FILE* standard) {
  FileTags tags = fileTags();
  IxoObject arg = getParam(kFirstArg);
  FILE* f;
  if (arg == 0) {
    closeCurrent(tags, global);
    f = standard;
  } else if ((f = fileOf(tags, arg)) == nullptr) {
    f = openFile(checkString(kFirstArg, nullptr), mode);
    if (f == nullptr) {
      pushFailure(errno);
      return;
    }
  }
  setCurrent(tags, global, f);
}

static void ioReadfrom() { redirect("_INPUT", "r", stdin); }
static void ioWriteto() { redirect("_OUTPUT", "w", stdout); }

static void ioAppendto() {
  FileTags tags = fileTags();
  FILE* f = openFile(checkString(kFirstArg, nullptr), "a");
  if (f == nullptr) {
    pushFailure(errno);
    return;
  }
  setCurrent(tags, "_OUTPUT", f);
}

// The file of an optional leading handle argument, or the global's current
// file; *next becomes the first argument after it.
static FILE* fileArgument(const FileTags& tags, const char* global, int32_t* next) {
  *next = kFirstArg;
  if (FILE* f = fileOf(tags, getParam(kFirstArg))) {
    *next = kFirstArg + 1;
    return f;
  }
  return currentFile(tags, global);
}

// A line without its newline; nil at the end of the file with nothing read.
// fgets takes a block at a time under one lock. Lines may hold NUL bytes, so
// the block is filled with newlines first: fgets stops after a newline and
// leaves the bytes after its terminating NUL alone, so the block's first
// newline is either the line's own (a NUL follows it) or the first untouched
// byte (the NUL precedes it), and none means the block is full.
static void readLine(FILE* f) {
  constexpr int32_t kBlock = 256;
  resetText();
  for (;;) {
    char* space = openSpace(kBlock);
    std::memset(space, '\n', size_t(kBlock));
    if (std::fgets(space, kBlock, f) == nullptr) break;
    const char* newline = static_cast<const char*>(std::memchr(space, '\n', size_t(kBlock)));
    if (newline == nullptr) {
      addSize(kBlock - 1);
      continue;
    }
    int32_t k = int32_t(newline - space);
    if (k + 1 < kBlock && space[k + 1] == '\0') {
      addSize(k);
      pushLString(textStart(), textLength());
      return;
    }
    addSize(k - 1);
    break;  // the end of the file came first
  }
  if (textLength() == 0)
    pushNil();
  else
    pushLString(textStart(), textLength());
}

static void readAll(FILE* f) {
  constexpr int32_t kBlock = 4096;
  resetText();
  for (;;) {
    char* space = openSpace(kBlock);
    size_t n = std::fread(space, 1, size_t(kBlock), f);
    addSize(int32_t(n));
    if (n < size_t(kBlock)) break;
  }
  pushLString(textStart(), textLength());
}

// A byte read from a file but not consumed, pushed back however reading ends
// (a malformed pattern item raises).
struct PendingByte {
  static constexpr int kNone = -2;  // EOF, once seen, stays pending
  FILE* file;
  int byte = kNone;
  ~PendingByte() {
    if (byte != kNone && byte != EOF) std::ungetc(byte, file);
  }
};

// Single-byte items of the pattern language, each optionally followed by "*"
// or "?"; bytes matched inside braces are read but not returned.
static void readPattern(FILE* f, const char* pattern) {
  resetText();
  int32_t count = 0;
  int32_t skip = 0;
  bool finished = true;
  PendingByte pending{f};
  for (const char* p = pattern; *p != '\0';) {
    if (*p == '{') {
      skip++;
      p++;
      continue;
    }
    if (*p == '}') {
      if (skip == 0) raiseError("unbalanced braces in read pattern");
      skip--;
      p++;
      continue;
    }
    const char* itemEnd = classEnd(p);
    if (pending.byte == PendingByte::kNone) pending.byte = std::getc(f);
    bool matched = pending.byte != EOF && singleMatch(pending.byte, p, itemEnd);
    if (matched) {
      if (skip == 0) {
        addChar(pending.byte);
        count++;
      }
      pending.byte = PendingByte::kNone;
    }
    if (*itemEnd == '*') {
      if (!matched) p = itemEnd + 1;
    } else if (*itemEnd == '?') {
      p = itemEnd + 1;
    } else if (matched) {
      p = itemEnd;
    } else {
      finished = false;
      break;
    }
  }
  if (count > 0 || finished)
    pushLString(textStart(), textLength());
  else
    pushNil();
}

static void ioRead() {
  FileTags tags = fileTags();
  int32_t next;
  FILE* f = fileArgument(tags, "_INPUT", &next);
  const char* pattern = optString(next, nullptr);
  if (pattern == nullptr)
    readLine(f);
  else if (std::strcmp(pattern, ".*") == 0)
    readAll(f);
  else
    readPattern(f, pattern);
}

// Every remaining argument in order, all its bytes; a short write stops.
static void ioWrite() {
  FileTags tags = fileTags();
  int32_t arg;
  FILE* f = fileArgument(tags, "_OUTPUT", &arg);
  for (; getParam(arg) != 0; arg++) {
    size_t length;
    const char* text = checkString(arg, &length);
    if (std::fwrite(text, 1, length, f) != length) {
      pushFailure(errno);
      return;
    }
  }
  pushUserData(nullptr);
}

static void ioDate() {
  const char* format = optString(1, "%c");
  std::time_t now = std::time(nullptr);
  const std::tm* local = std::localtime(&now);
  char text[512];
  size_t length = local != nullptr ? std::strftime(text, sizeof text, format, local) : 0;
  if (length == 0) raiseError("invalid `date' format");
  pushLString(text, int32_t(length));
}

// Files and standard output are flushed and closed by the C library's exit.
static void ioExit() {
  IxoObject status = getParam(1);
  std::exit(isNumber(status) ? saturatingInteger(getNumber(status)) : 1);
}

// One line per active function below the caller of print_stack (level 0).
static void traceback() {
  for (int32_t level = 1;; level++) {
    IxoObject function = stackedFunction(level);
    if (function == 0) return;
    std::fputs(level == 1 ? "Active Stack:\n\t" : "\t", stderr);
    const char* name = nullptr;
    const char* kind = getObjectName(function, &name);
    const char* chunk = nullptr;
    int32_t defined = 0;
    funcinfo(function, &chunk, &defined);
    bool namesChunk = false;
    if (std::strcmp(kind, "global") == 0) {
      std::fprintf(stderr, "function %s", name);
    } else if (std::strcmp(kind, "tag-method") == 0) {
      std::fprintf(stderr, "`%s' tag method", name);
    } else {
      namesChunk = true;
      if (defined == 0)
        std::fprintf(stderr, "main of %s", chunk);
      else if (defined < 0)
        std::fputs(chunk, stderr);
      else
        std::fprintf(stderr, "function (%s:%d)", chunk, int(defined));
    }
    int32_t line = currentLine(function);
    if (line > 0) std::fprintf(stderr, " at line %d", int(line));
    if (!namesChunk) std::fprintf(stderr, " [in file %s]", chunk);
    std::fputc('\n', stderr);
  }
}

static void ioPrintStack() {
  const char* message = getString(getParam(1));
  std::fprintf(stderr, "ixo: %s\n", message != nullptr ? message : "");
  traceback();
}

static const HostFunctionEntry kSystemFunctions[] = {
    {"date", ioDate},
    {"exit", ioExit},
    {"print_stack", ioPrintStack},
};

static const HostFunctionEntry kFileFunctions[] = {
    {"readfrom", ioReadfrom}, {"writeto", ioWriteto}, {"appendto", ioAppendto},
    {"read", ioRead},         {"write", ioWrite},
};

void openIoLibrary() {
  registerFunctions(kSystemFunctions, int32_t(std::size(kSystemFunctions)));
  int32_t openTag = newTag();
  int32_t closedTag = newTag();
  for (const HostFunctionEntry& entry : kFileFunctions) {
    pushNumber(openTag);
    pushNumber(closedTag);
    pushCClosure(entry.function, 2);
    setGlobalByName(entry.name);
  }
  const struct {
    const char* name;
    FILE* file;
  } handles[] = {
      {"_INPUT", stdin}, {"_OUTPUT", stdout}, {"_STDIN", stdin}, {"_STDOUT", stdout}, {"_STDERR", stderr},
  };
  for (const auto& handle : handles) {
    pushUserTag(handle.file, openTag);
    setGlobalByName(handle.name);
  }
  // The replaced method comes back as an object; the block drops it.
  beginBlock();
  pushCFunction(ioPrintStack);
  setErrorMethod();
  endBlock();
}
