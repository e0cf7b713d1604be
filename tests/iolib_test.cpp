// The I/O library: opening it into a state, and seen through ixo: exit statuses,
// standard input, and files that hold every byte written once the process has
// ended, however it ended.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/lib/iolib.h"
#include "core/runtime/hostapi.h"
#include "core/runtime/state.h"
#include "program_runner.h"
#include "tests/support.h"

namespace {

class IoLibraryTest : public StateTest {};

TEST_F(IoLibraryTest, OpeningLeavesNothingOnTheStackAndSetsTheErrorMethod) {
  int32_t before = stackIndex(currentState->stackTop);
  int32_t base = currentState->window.base;
  openIoLibrary();
  EXPECT_EQ(stackIndex(currentState->stackTop), before);
  EXPECT_EQ(currentState->window.base, base);
  IxoObject printStack = rawGetGlobal("print_stack");
  ASSERT_TRUE(isCFunction(printStack));
  EXPECT_EQ(getCFunction(printStack), currentState->errorMethod.host);
  // Two new tags: open files, then closed ones; the five closures hold them.
  EXPECT_EQ(tagOf(rawGetGlobal("_STDIN")), currentState->lastTag + 1);
  for (const char* name : {"readfrom", "writeto", "appendto", "read", "write"})
    EXPECT_TRUE(isCFunction(rawGetGlobal(name))) << name;
  for (const char* name : {"date", "exit"}) EXPECT_TRUE(isCFunction(rawGetGlobal(name))) << name;
}

const std::string kIxo = IXO_BUILD_DIR "/ixo";

struct IoRunCase {
  const char* title;
  std::vector<std::string> args;
  std::string stdinText;
  int status;
  std::string out;
  std::vector<std::pair<std::string, std::string>> files;  // name, expected contents
};

// 100000 bytes: more than any stdio buffer, so a lost flush shows.
const char kBigWrite[] = "writeto('big.txt') local i = 0 while i < 10000 do write('0123456789') i = i + 1 end ";
std::string big() {
  std::string text;
  for (int i = 0; i < 10000; i++) text += "0123456789";
  return text;
}

const IoRunCase kCases[] = {
    // exit: the number truncated, else 1; later chunks do not run.
    {"exit without a status", {"-e", "print('a') exit() print('b')"}, "", 1, "a\t\n", {}},
    {"exit 0", {"-e", "exit(0)", "-e", "print('not run')"}, "", 0, "", {}},
    {"exit truncates its status", {"-e", "exit(2.9)"}, "", 2, "", {}},
    {"exit takes a numeric string", {"-e", "exit('7')"}, "", 7, "", {}},
    {"exit of a table is 1", {"-e", "exit({})"}, "", 1, "", {}},
    {"exit of nil is 1", {"-e", "exit(nil)"}, "", 1, "", {}},
    {"exit of -1 is 255 to the shell", {"-e", "exit(-1)"}, "", 255, "", {}},

    // Everything written is in the files and on standard output at the end.
    {"a file written before exit", {"-e", std::string(kBigWrite) + "exit(0)"}, "", 0, "", {{"big.txt", big()}}},
    {"a file written before an uncaught error", {"-e", std::string(kBigWrite) + "error('stop')"}, "", 1, "",
     {{"big.txt", big()}}},
    {"a file left open at the end", {"-e", std::string(kBigWrite)}, "", 0, "", {{"big.txt", big()}}},
    {"appended bytes before exit", {"-e", "writeto('a.txt') write('one') writeto()", "-e",
                                    "appendto('a.txt') write(' two') exit(3)"},
     "", 3, "", {{"a.txt", "one two"}}},
    {"standard output before exit", {"-e", "write('no newline') exit(0)"}, "", 0, "no newline", {}},

    // Standard input: readfrom () does not close it.
    {"reading standard input after readfrom ()",
     {"-e", "readfrom() readfrom() print(read()) print(read(_STDIN)) print(read('.*')) print(read())"},
     "line1\nline2\nrest\nof it", 0, "line1\t\nline2\t\nrest\nof it\t\nnil\t\n", {}},
};

class IoRun : public ::testing::TestWithParam<IoRunCase> {};

TEST_P(IoRun, EndsAndLeavesFilesAsExpected) {
  const IoRunCase& c = GetParam();
  ASSERT_TRUE(std::filesystem::exists(kIxo)) << kIxo << " has not been built";
  ScratchDir dir;
  ASSERT_FALSE(dir.path().empty());
  std::vector<std::string> argv = {kIxo};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  ProgramRun run = runProgram(argv, dir.path(), c.stdinText);
  EXPECT_EQ(run.signal, 0) << c.title;
  EXPECT_EQ(run.status, c.status) << c.title << "\n" << run.err;
  EXPECT_EQ(run.out, c.out) << c.title;
  for (const auto& [name, contents] : c.files) {
    ASSERT_TRUE(std::filesystem::exists(dir.path() / name)) << c.title << ": " << name;
    EXPECT_EQ(readWholeFile(dir.path() / name), contents) << c.title << ": " << name;
  }
}

std::string ioRunName(const ::testing::TestParamInfo<IoRunCase>& info) {
  std::string name;
  for (const char* c = info.param.title; *c; c++) name += isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Cases, IoRun, ::testing::ValuesIn(kCases), ioRunName);

}  // namespace
