// The ixo command line, one table row per case: the arguments, standard input, and
// what the user sees (standard output, standard error, exit status). The arguments run
// in order, and the first chunk that fails ends the run.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "program_runner.h"

namespace fs = std::filesystem;

namespace {

// Runs the built ixo once per table row and compares its standard output, standard error and exit
// status with what the row expects. Before each row the fixture writes the same small source files
// into its scratch directory and has ixoc turn some of them into chunk files, so a row can name
// either kind by a bare file name. The test body then puts together the argument list and the
// input, runs the program in that directory and collects the differences between expected and
// actual text into one report.
const std::string kIxo = IXO_BUILD_DIR "/ixo";
const std::string kIxoc = IXO_BUILD_DIR "/ixoc";

// What a stream must hold: exactly a text, anything but nothing, or a text at its start.
struct Text {
  // Rows build this through the three helpers below; for NonEmpty the text is left empty and plays
  // no part in the comparison.
  enum Kind { Exact, NonEmpty, Prefix } kind;
  std::string text;
};
Text exact(std::string s) { return {Text::Exact, std::move(s)}; }
Text nonEmpty() { return {Text::NonEmpty, ""}; }
Text prefix(std::string s) { return {Text::Prefix, std::move(s)}; }
const Text kNothing = exact("");

// Returns an empty string on a match and otherwise one line for the report, so the caller can join
// the results for both streams and test the sum for emptiness.
std::string mismatch(const char* stream, const Text& want, const std::string& got) {
  // The prefix comparison clamps to the length of the output, so output shorter than the wanted
  // prefix counts as a mismatch: "ixo:" against the 27 characters of "ixo: cannot open nosuch.ixo"
  // fails.
  bool ok = want.kind == Text::Exact      ? got == want.text
            : want.kind == Text::NonEmpty ? !got.empty()
                                          : got.compare(0, want.text.size(), want.text) == 0;
  if (ok) return "";
  const char* how = want.kind == Text::Exact ? "exactly" : want.kind == Text::NonEmpty ? "some text" : "starting with";
  return std::string(stream) + ": expected " + how + " [" + want.text + "], got [" + got + "]\n";
}

// Source files every case can use, and chunk files compiled from them.
const std::vector<std::pair<const char*, const char*>> kFiles = {
    {"a.ixo", "print(\"a\")\n"},
    {"b.ixo", "print(\"b\")\n"},
    {"fail.ixo", "print(\"fail runs\")\nerror(\"failed\")\nprint(\"not reached\")\n"},
    {"bad.ixo", "print(\"not run\")\nx = = 1\n"},
    {"soft.ixo", "dostring(\"error('soft')\")\nprint(\"soft done\")\n"},
    {"empty.ixo", ""},
};
// Arguments for ixoc, without the program name. The sources must be listed in kFiles. In
// failfirst.out the failing chunk comes first, so an "a" in the output would show that the run
// went on after the error.
const std::vector<std::vector<std::string>> kCompiles = {
    {"-o", "ab.out", "a.ixo", "b.ixo"},
    {"-o", "failfirst.out", "fail.ixo", "a.ixo"},
};

// Rows fill the fields by position, so a new field or a changed order affects the whole table.
struct CliCase {
  const char* title;
  std::vector<std::string> args;
  // A leading '@' makes the rest a file name in the scratch directory whose bytes become the
  // input, as in "@ab.out"; literal input therefore cannot start with '@'.
  std::string stdinText;
  int status;
  Text out;
  Text err;
};

// In the expected output, print puts a tab after each value and then a newline, so print('x is',
// x) with x at 42 gives "x is\t42\t\n".
const CliCase kCases[] = {
    // Options.
    {"--version", {"--version"}, "", 0, exact("Ixo 3.1\n"), kNothing},
    {"-h prints the usage on standard output", {"-h"}, "", 0, nonEmpty(), kNothing},
    {"--help prints the usage on standard output", {"--help"}, "", 0, nonEmpty(), kNothing},
    {"an unknown option", {"-z"}, "", 1, kNothing, nonEmpty()},
    {"an unknown long option", {"--bogus"}, "", 1, kNothing, nonEmpty()},
    {"-e without text", {"-e"}, "", 1, kNothing, nonEmpty()},
    {"-e without text after a file runs nothing", {"a.ixo", "-e"}, "", 1, kNothing, nonEmpty()},
    {"an unknown option after a file runs nothing", {"a.ixo", "-z"}, "", 1, kNothing, nonEmpty()},

    // Running text, files and standard input, in argument order.
    {"-e runs its text", {"-e", "print(1 + 1)"}, "", 0, exact("2\t\n"), kNothing},
    {"two -e in order", {"-e", "print(1)", "-e", "print(2)"}, "", 0, exact("1\t\n2\t\n"), kNothing},
    {"globals outlive a chunk", {"-e", "x = 6 * 7", "-e", "print('x is', x)"}, "", 0, exact("x is\t42\t\n"),
     kNothing},
    {"a file", {"a.ixo"}, "", 0, exact("a\t\n"), kNothing},
    {"an empty file", {"empty.ixo"}, "", 0, kNothing, kNothing},
    {"files and text in order", {"b.ixo", "-e", "print('e')", "a.ixo", "b.ixo"}, "", 0, exact("b\t\ne\t\na\t\nb\t\n"),
     kNothing},
    {"- runs standard input", {"-"}, "print('from stdin')\n", 0, exact("from stdin\t\n"), kNothing},
    {"no arguments: standard input, when it is not a terminal, as one chunk", {}, "x = 1\nprint(x + 1)\n", 0,
     exact("2\t\n"), kNothing},
    {"- between files", {"a.ixo", "-", "b.ixo"}, "print('in')\n", 0, exact("a\t\nin\t\nb\t\n"), kNothing},
    {"dofile() inside a chunk reads standard input", {"-e", "dofile() print('after')"}, "print('read')\n", 0,
     exact("read\t\nafter\t\n"), kNothing},
    {"a binary chunk file runs every chunk", {"ab.out"}, "", 0, exact("a\t\nb\t\n"), kNothing},
    {"a binary chunk file on standard input", {"-"}, "@ab.out", 0, exact("a\t\nb\t\n"), kNothing},
    {"an error inside dostring does not fail the chunk", {"soft.ixo", "a.ixo"}, "", 0, exact("soft done\t\na\t\n"),
     exact("ixo: soft\nActive Stack:\n\tfunction error [in file (C)]\n"
           "\tmain of (dostring) >> \"error('soft')\"\n\tfunction dostring [in file (C)]\n\tmain of soft.ixo\n")},

    // The first failing chunk ends the run with status 1; ixo adds no line of its own. The
    // error method of the I/O library reports the message and the active functions.
    {"a run-time error stops the run", {"a.ixo", "fail.ixo", "b.ixo"}, "", 1, exact("a\t\nfail runs\t\n"),
     exact("ixo: failed\nActive Stack:\n\tfunction error [in file (C)]\n\tmain of fail.ixo\n")},
    {"a syntax error stops the run before the chunk runs", {"bad.ixo", "a.ixo"}, "", 1, kNothing,
     exact("ixo: <expression> expected;\n  last token read: `=' at line 2 in chunk `bad.ixo'\n")},
    {"a failing -e stops the run", {"-e", "error('in text')", "a.ixo"}, "", 1, kNothing,
     exact("ixo: in text\nActive Stack:\n\tfunction error [in file (C)]\n"
           "\tmain of (dostring) >> \"error('in text')\"\n")},
    {"a syntax error on standard input names (stdin)", {"-", "a.ixo"}, "x = = 1\n", 1, kNothing,
     exact("ixo: <expression> expected;\n  last token read: `=' at line 1 in chunk `(stdin)'\n")},
    {"a failing chunk of a binary file stops the rest of it", {"failfirst.out", "b.ixo"}, "", 1,
     exact("fail runs\t\n"), exact("ixo: failed\nActive Stack:\n\tfunction error [in file (C)]\n\tmain of fail.ixo\n")},
    {"a file that cannot be opened", {"nosuch.ixo"}, "", 1, kNothing,
     exact("ixo: cannot open nosuch.ixo: No such file or directory\n")},
    {"a file that cannot be opened stops the run", {"a.ixo", "nosuch.ixo", "b.ixo"}, "", 1, exact("a\t\n"),
     prefix("ixo: cannot open nosuch.ixo")},
};

// GoogleTest creates a new fixture object for each row, so the files are written and compiled
// again every time.
class IxoCli : public ::testing::TestWithParam<CliCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kIxo)) << kIxo << " has not been built";
    // With an empty path the names below would be relative, and the files would land in the
    // current directory of the test process.
    ASSERT_FALSE(dir.path().empty());
    // Each temporary stream closes at the end of its statement, so the sources are complete on
    // disk before ixoc reads them.
    for (const auto& [name, text] : kFiles) std::ofstream(dir.path() / name, std::ios::binary) << text;
    // Taken by value because the program name is inserted at the front, while the table is const.
    for (std::vector<std::string> args : kCompiles) {
      args.insert(args.begin(), kIxoc);
      ASSERT_EQ(runProgram(args, dir.path()).status, 0);
    }
  }
  ScratchDir dir;
};

TEST_P(IxoCli, PrintsAndExitsAsExpected) {
  const CliCase& c = GetParam();
  std::string input = c.stdinText;
  if (!input.empty() && input[0] == '@') input = readWholeFile(dir.path() / input.substr(1));
  std::vector<std::string> argv = {kIxo};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  ProgramRun run = runProgram(argv, dir.path(), input);
  std::string report = mismatch("standard output", c.out, run.out) + mismatch("standard error", c.err, run.err);
  // A non-fatal check, so a wrong text does not hide a wrong signal or status.
  EXPECT_TRUE(report.empty()) << c.title << "\n" << report;
  EXPECT_EQ(run.signal, 0) << c.title;
  EXPECT_EQ(run.status, c.status) << c.title;
}

// GoogleTest accepts only letters, digits and underscores here, so "--version" becomes
// "__version". Titles must stay distinct after this replacement, since test names must be unique.
std::string cliCaseName(const ::testing::TestParamInfo<CliCase>& info) {
  std::string name;
  for (const char* c = info.param.title; *c; c++) name += isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Cases, IxoCli, ::testing::ValuesIn(kCases), cliCaseName);

}  // namespace
