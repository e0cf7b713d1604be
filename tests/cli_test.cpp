// Runs the built ixoc in a scratch directory and checks what a user sees:
// standard output, standard error, exit status and the bytes of the files.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// IXO_BUILD_DIR must be defined by the build as a string literal, since it is joined to "/ixoc" at
// compile time. The same holds for IXO_SOURCE_DIR below.
const std::string kIxoc = IXO_BUILD_DIR "/ixoc";
const std::string kDeixo = IXO_BUILD_DIR "/deixo";
const std::string kIxo = IXO_BUILD_DIR "/ixo";
const std::string kExamples = IXO_SOURCE_DIR "/examples";
// Tests copy these by name from kExamples into the work directory. A name without a file there
// makes fs::copy_file throw and fails the test.
const char* const kExampleNames[] = {"hello.ixo", "functions.ixo", "tables.ixo", "loops.ixo", "config.ixo", "game.ixo"};

// Compared byte for byte, so any change to the usage text of ixoc has to be repeated here. The
// tables expect it on standard output with status 0 for --help, and on standard error with status
// 1 for a bad command line.
const std::string kUsage =
    "usage: ixoc [-c | -u] [-D name] [-d] [-l] [-o output] [-O] [-p] [-q] [-v] [-V] [-b base] [files]\n"
    " -c\tcompile (default)\n"
    " -u\tundump\n"
    " -d\tgenerate debugging information\n"
    " -D\tpredefine symbol for conditional compilation\n"
    " -l\tlist (default for -u)\n"
    " -o\toutput file for -c (default is \"ixoc.out\")\n"
    " -O\toptimize\n"
    " -p\tparse only\n"
    " -q\tquiet (default for -c)\n"
    " -v\tshow version information\n"
    " -V\tverbose\n"
    " -b\tused the specified script as base for compiling (useful for patch, see tweld manual)\n"
    " -\tcompile \"stdin\"\n";

// Ends in an empty line. With -v alone it is expected on standard output while the usage goes to
// standard error, so the two texts are checked separately.
const std::string kBanner =
    "Ixo 3.1  compiler and chunk lister for the Ixo scripting language\n(written by the Ixo tool chain developers)\n\n";

// Builds the two lines expected on standard error when compiling or loading fails: the message
// itself, then the fixed exit line.
std::string raised(const std::string& message) {
  return "ixo error: " + message + "\nixo: exit(1). Unable to recover\n";
}

// direction is "in" or "out" and is completed by the "put" that follows, giving "input file" or
// "output file". The reason is fixed to a missing file or directory, so rows for other reasons
// spell out their whole message.
std::string cannotOpen(const char* direction, const std::string& path) {
  return std::string("ixoc: cannot open ") + direction + "put file " + path + ": No such file or directory\n";
}

// Chunk bytes, built from the format's pieces so the expectations stay short.
using Bytes = std::string;

// Two bytes, high byte first: 7 becomes 00 07 and 258 becomes 01 02. Bits above the low sixteen
// are dropped, so a length over 65535 would wrap.
Bytes word(int w) { return {char((w >> 8) & 0xFF), char(w & 0xFF)}; }

// The length counts a terminating zero byte, and that zero is inverted like the characters. "x"
// therefore becomes 00 02 87 FF, and an empty string becomes 00 01 FF.
Bytes masked(const std::string& s) {
  Bytes out = word(int(s.size()) + 1);
  for (char c : s) out += char(uint8_t(c) ^ 0xFF);
  return out + char(0xFF);
}

// A string constant is the tag byte S followed by the length and the inverted text, so S("x") is
// five bytes long.
Bytes S(const std::string& s) { return "S" + masked(s); }

// A main function without nested functions or local records.
Bytes chunk(const std::string& name, std::vector<uint8_t> code, std::vector<Bytes> consts = {}) {
  // The explicit length must equal the number of bytes in the literal, ten here; a longer header
  // needs both changed. The rest is appended in file order: name, code with its length in bytes,
  // constants with their count, and the closing "$". For setX the code length is 00 05 and the
  // constant count 00 01.
  Bytes out("\x1BIxo\x31\x04\x46\x0A\xBF\x17", 10);
  out += word(0) + masked(name);
  out += word(0) + word(int(code.size()));
  out.append(code.begin(), code.end());
  out += word(int(consts.size()));
  for (const Bytes& k : consts) out += k;
  return out + word(0) + "$";
}

// The opcode values are written out here, so renumbering the instructions in the tools makes the
// byte comparisons fail until these are changed too.
constexpr uint8_t PUSHNUMBER1 = 5, PUSHNUMBER2 = 6, SETGLOBAL0 = 75, SETGLOBAL1 = 76, SETLINE = 124;

// "x = 1", "y = 2" and the empty source, plainly and with line information.
Bytes setX(const std::string& name) { return chunk(name, {1, 0, PUSHNUMBER1, SETGLOBAL0, 0}, {S("x")}); }
// SETLINE and its one-byte operand come before the push, so the code grows from 5 to 7 bytes.
// These are the numbers in the optimizer report "reduced code from 7 to 5". As line is a uint8_t,
// this helper can describe lines up to 255.
Bytes setXAtLine(const std::string& name, uint8_t line) {
  return chunk(name, {1, 0, SETLINE, line, PUSHNUMBER1, SETGLOBAL0, 0}, {S("x")});
}
// Differs from setX in the push instruction and in the constant's name; the code has the same
// length.
Bytes setY(const std::string& name) { return chunk(name, {1, 0, PUSHNUMBER2, SETGLOBAL0, 0}, {S("y")}); }
// The expected result for an empty source and for one whose whole text is skipped by a false $if:
// three zero code bytes and no constants.
Bytes empty(const std::string& name) { return chunk(name, {0, 0, 0}); }

// The source name is part of the chunk, so this matches a.ixo compiled under exactly that
// spelling. Read through standard input, the same text has to be compared with setX("(stdin)").
const Bytes kA = setX("a.ixo");
const Bytes kB = setY("b.ixo");

// What one run of ixoc left behind. status is the exit status, or -1 if the shell did not exit
// normally.
struct Result {
  int status;
  std::string out;
  std::string err;
};

// Every test gets a fresh directory holding a few small sources; ixoc runs
// inside its "work" subdirectory, its captured streams stay outside it.
class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
    // literal.
    char pattern[] = "/tmp/ixoc-cli-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    work = root / "work";
    // Has to exist before the first write, because opening a file for output does not create its
    // directory.
    fs::create_directory(work);
    write("a.ixo", "x = 1\n");
    write("b.ixo", "y = 2\n");
    write("e.ixo", "");
    // Sets x when X is defined, and otherwise compiles to the same code as an empty file.
    write("cond.ixo", "$if X\nx = 1\n$end\n");
    write("d.ixo", "$debug\nx = 1\n");
    write("late.ixo", "x = 1\n$debug\ny = 2\n");
  }
  // Links made by a row's setup are removed themselves and not followed.
  void TearDown() override { fs::remove_all(root); }

  // The temporary stream is flushed and closed at the end of this statement, so a command started
  // next sees the complete file. An existing file is replaced.
  void write(const std::string& name, const std::string& content) {
    std::ofstream(work / name, std::ios::binary) << content;
  }
  // Looks at the entry itself and does not follow a symbolic link, so even a dangling link counts
  // as existing.
  bool exists(const std::string& name) { return fs::exists(fs::symlink_status(work / name)); }
  // A missing file reads as an empty string. A test that must tell the two apart has to call
  // exists first.
  std::string read(const std::string& name) {
    std::ifstream in(work / name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Like read, but takes a full path, which is needed for the captured streams outside the work
  // directory.
  std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Runs a shell command in the work directory with $IXOC, $DEIXO and $IXO
  // naming the tools.
  int shell(const std::string& command) {
    // The parts are joined with &&, so a failed cd keeps the command from running somewhere else.
    // The command must not be empty, as a line ending in && is a syntax error. The paths are in
    // single quotes and must not contain one themselves.
    std::string line = "cd '" + work.string() + "' && IXOC='" + kIxoc + "' && DEIXO='" + kDeixo + "' && IXO='" +
                       kIxo + "' && " + command;
    // system returns a wait status, which has to be decoded to get the exit status. An abnormal
    // end, or a failure of system itself, gives -1, which no row expects.
    int status = std::system(line.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // args are shell words; stdinFile is relative to the work directory.
  Result run(const std::string& args, const std::string& stdinFile = "/dev/null") {
    // Absolute paths, since the shell changes directory before it opens them. A later run
    // truncates both files, so they hold the output of the latest run.
    std::string out = (root / "stdout").string(), err = (root / "stderr").string();
    // args is left unquoted so that the shell splits it into words, while the redirection targets
    // are quoted. With the default /dev/null a tool that reads standard input meets its end at
    // once.
    int status = shell("\"$IXOC\" " + args + " <'" + stdinFile + "' >'" + out + "' 2>'" + err + "'");
    return {status, slurp(out), slurp(err)};
  }

  // The temporary directory itself, removed with all its contents by TearDown. It holds the
  // captured streams next to work.
  fs::path root;
  fs::path work;
};

// One row per option case, like a driver test script: the command, what it
// prints, its status and what the files hold afterwards (none: absent).
struct OptionCase {
  // Becomes part of the test name through caseName, so titles must still differ after punctuation
  // and spaces have turned into underscores.
  const char* title;
  // Uses the same shell variables as the command under test, so a setup can call "$IXOC" to
  // prepare a chunk. Its output is not captured.
  const char* setup;  // shell commands run first, or ""
  const char* args;
  // An absolute path such as /dev/null works as well, since the shell opens it after changing to
  // the work directory.
  const char* stdinFile;
  int status;
  std::string out;
  std::string err;
  // Three cases differ here: kAbsent demands that the file does not exist, an empty Bytes() that
  // it exists with no content, and a file left out of the list is not checked at all.
  std::vector<std::pair<std::string, std::optional<Bytes>>> files;
};

const std::optional<Bytes> kAbsent = std::nullopt;

// The rows copy kUsage, kBanner, kA and other strings when the program starts, so those must be
// defined above this table. Several inputs give their chunks one after the other, hence kA + kB.
// "missing input" expects an existing but empty ixoc.out, because the output is created before the
// input is opened, while "missing input after one compiled" expects the first chunk to stay in it.
const OptionCase kOptionCases[] = {
    // Usage: unknown options, no files, a value option with nothing to take.
    {"no arguments", "", "", "/dev/null", 1, "", kUsage, {{"ixoc.out", kAbsent}}},
    {"options but no file", "", "-l", "/dev/null", 1, "", kUsage, {{"ixoc.out", kAbsent}}},
    {"unknown option", "", "-x a.ixo", "/dev/null", 1, "", kUsage, {{"ixoc.out", kAbsent}}},
    {"letters are not combined", "", "-lq a.ixo", "/dev/null", 1, "", kUsage, {}},
    {"double dash is unknown", "", "-- a.ixo", "/dev/null", 1, "", kUsage, {}},
    {"-o given last", "", "-o", "/dev/null", 1, "", kUsage, {}},
    {"-D given last", "", "-D", "/dev/null", 1, "", kUsage, {}},
    {"-b given last", "", "-l -b", "/dev/null", 1, "", kUsage, {}},
    {"-p without files", "", "-p", "/dev/null", 1, "", kUsage, {}},

    // --help and --version print on standard output and end the run.
    {"--help", "", "--help", "/dev/null", 0, kUsage, "", {{"ixoc.out", kAbsent}}},
    {"--help after other options", "", "-l --help a.ixo", "/dev/null", 0, kUsage, "", {{"ixoc.out", kAbsent}}},
    {"--version", "", "--version", "/dev/null", 0, "Ixo 3.1\n", "", {{"ixoc.out", kAbsent}}},
    {"an unknown long option", "", "--versions a.ixo", "/dev/null", 1, "", kUsage, {{"ixoc.out", kAbsent}}},

    // Version banner.
    {"-v alone", "", "-v", "/dev/null", 1, kBanner, kUsage, {}},
    {"-v then a file", "", "-v a.ixo", "/dev/null", 0, kBanner, "", {{"ixoc.out", kA}}},

    // Compiling, output files, several files into one output.
    {"default output", "", "a.ixo", "/dev/null", 0, "", "", {{"ixoc.out", kA}}},
    {"empty source", "", "e.ixo", "/dev/null", 0, "", "", {{"ixoc.out", empty("e.ixo")}}},
    {"two files, one output", "", "-o out.ixo a.ixo b.ixo", "/dev/null", 0, "", "",
     {{"out.ixo", kA + kB}, {"ixoc.out", kAbsent}}},
    {"the same file twice", "", "-o out.ixo a.ixo a.ixo", "/dev/null", 0, "", "", {{"out.ixo", kA + kA}}},
    {"an existing output is replaced", "echo old > out.ixo", "-o out.ixo b.ixo", "/dev/null", 0, "", "",
     {{"out.ixo", kB}}},
    {"a value is taken whatever it looks like", "", "-o -l a.ixo", "/dev/null", 0, "", "",
     {{"-l", kA}, {"ixoc.out", kAbsent}}},
    {"an option after the first file is a file", "", "a.ixo -l", "/dev/null", 1, "", cannotOpen("in", "-l"),
     {{"ixoc.out", kA}}},
    {"-V names each file", "", "-V -o out.ixo a.ixo b.ixo", "/dev/null", 0, "", "a.ixo\nb.ixo\n",
     {{"out.ixo", kA + kB}}},

    // Standard input.
    {"- reads standard input", "", "-", "a.ixo", 0, "", "", {{"ixoc.out", setX("(stdin)")}}},
    {"- twice reads it twice", "", "-V - -", "a.ixo", 0, "", "(stdin)\n(stdin)\n",
     {{"ixoc.out", setX("(stdin)") + empty("(stdin)")}}},

    // Parse only, and the order of -p, -c and -u.
    {"-p writes nothing", "", "-p a.ixo", "/dev/null", 0, "", "", {{"ixoc.out", kAbsent}}},
    {"-p then -c writes", "", "-p -c a.ixo", "/dev/null", 0, "", "", {{"ixoc.out", kA}}},
    {"-p does not check the output", "", "-p -o a.ixo a.ixo", "/dev/null", 0, "", "",
     {{"a.ixo", Bytes("x = 1\n")}}},
    {"-p does not load the base", "", "-p -b nosuch.ixo a.ixo", "/dev/null", 0, "", "", {}},
    {"-u then -c compiles (and -u left listing on)", "", "-u -c -q a.ixo", "/dev/null", 0, "", "",
     {{"ixoc.out", kA}}},
    {"-c then -u only undumps", "", "-c -u -q a.ixo", "/dev/null", 1, "", raised("a.ixo is not a Ixo binary file"),
     {{"ixoc.out", kAbsent}}},
    {"-p and -u run both passes", "", "-p -u -q -V a.ixo", "/dev/null", 1, "",
     "a.ixo\na.ixo\n" + raised("a.ixo is not a Ixo binary file"), {{"ixoc.out", kAbsent}}},
    {"-u and -p run both passes", "", "-u -p -q -V a.ixo", "/dev/null", 1, "",
     "a.ixo\na.ixo\n" + raised("a.ixo is not a Ixo binary file"), {}},

    // Undump.
    {"-u -q loads quietly", "\"$IXOC\" -o two.ixo a.ixo b.ixo", "-u -q -V two.ixo", "/dev/null", 0, "", "two.ixo\n",
     {}},
    {"-u on an empty file", "", "-u e.ixo", "/dev/null", 0, "", "", {}},
    {"-u without files reads ixoc.out, not -o", "\"$IXOC\" -o other.ixo a.ixo", "-o other.ixo -u", "/dev/null", 1,
     "", cannotOpen("in", "ixoc.out"), {}},
    {"-u - reads standard input", "", "-u -q -", "a.ixo", 1, "", raised("(stdin) is not a Ixo binary file"), {}},

    // Conditional compilation.
    {"-D defines a name", "", "-D X cond.ixo", "/dev/null", 0, "", "", {{"ixoc.out", setX("cond.ixo")}}},
    {"without -D the block is skipped", "", "cond.ixo", "/dev/null", 0, "", "", {{"ixoc.out", empty("cond.ixo")}}},
    {"-D defines only its name", "", "-D Y -D XX cond.ixo", "/dev/null", 0, "", "",
     {{"ixoc.out", empty("cond.ixo")}}},

    // Debug information, -d and -O.
    {"-d emits line instructions", "", "-d a.ixo", "/dev/null", 0, "", "", {{"ixoc.out", setXAtLine("a.ixo", 1)}}},
    {"a debug pragma carries into later files", "", "d.ixo a.ixo", "/dev/null", 0, "", "",
     {{"ixoc.out", setXAtLine("d.ixo", 2) + setXAtLine("a.ixo", 1)}}},
    {"-O turns it off at the start of each file", "", "-O d.ixo a.ixo", "/dev/null", 0,
     "\t\"d.ixo\":0 reduced code from 7 to 5\n", "", {{"ixoc.out", setX("d.ixo") + kA}}},
    {"-O keeps a debug pragma inside the file", "", "-O late.ixo", "/dev/null", 0,
     "\t\"late.ixo\":0 reduced code from 9 to 7\n", "", {}},
    {"-d wins over -O", "", "-O -d a.ixo", "/dev/null", 0, "\t\"a.ixo\":0 reduced code from 7 to 5\n", "",
     {{"ixoc.out", kA}}},
    {"-d wins over a later -O", "", "-d -O a.ixo", "/dev/null", 0, "\t\"a.ixo\":0 reduced code from 7 to 5\n", "",
     {{"ixoc.out", kA}}},

    // Never overwrite an input, whatever the spelling.
    {"output spelled as the input", "", "-o a.ixo a.ixo", "/dev/null", 1, "",
     raised("will not overwrite input file \"a.ixo\""), {{"a.ixo", Bytes("x = 1\n")}, {"ixoc.out", kAbsent}}},
    {"output is the input through ./", "", "-o ./a.ixo b.ixo a.ixo", "/dev/null", 1, "",
     raised("will not overwrite input file \"./a.ixo\""), {{"a.ixo", Bytes("x = 1\n")}}},
    {"output is a hard link to the input", "ln a.ixo hard.ixo", "-o hard.ixo a.ixo", "/dev/null", 1, "",
     raised("will not overwrite input file \"hard.ixo\""), {{"a.ixo", Bytes("x = 1\n")}}},
    {"output is a symbolic link to the input", "ln -s a.ixo sym.ixo", "-o sym.ixo a.ixo", "/dev/null", 1, "",
     raised("will not overwrite input file \"sym.ixo\""), {{"a.ixo", Bytes("x = 1\n")}}},
    {"input is a symbolic link to the output", "ln -s a.ixo sym.ixo", "-o a.ixo sym.ixo", "/dev/null", 1, "",
     raised("will not overwrite input file \"a.ixo\""), {{"a.ixo", Bytes("x = 1\n")}}},
    {"output is the file on standard input", "", "-o a.ixo -", "a.ixo", 1, "",
     raised("will not overwrite input file \"a.ixo\""), {{"a.ixo", Bytes("x = 1\n")}}},
    {"output is the base", "\"$IXOC\" -o base.ixo a.ixo", "-b base.ixo -o base.ixo b.ixo", "/dev/null", 1, "",
     raised("will not overwrite input file \"base.ixo\""), {{"base.ixo", kA}}},
    {"a device shared with the input is no input", "", "-o /dev/null -", "/dev/null", 0, "", "", {}},

    // Files that cannot be opened or written.
    {"missing input", "", "nosuch.ixo", "/dev/null", 1, "", cannotOpen("in", "nosuch.ixo"),
     {{"ixoc.out", Bytes()}}},
    {"missing input after one compiled", "", "a.ixo nosuch.ixo b.ixo", "/dev/null", 1, "",
     cannotOpen("in", "nosuch.ixo"), {{"ixoc.out", kA}}},
    {"a directory is no input", "mkdir dir", "a.ixo dir", "/dev/null", 1, "",
     "ixoc: cannot open input file dir: Is a directory\n", {{"ixoc.out", kA}}},
    {"a directory is no chunk file", "mkdir dir", "-u dir", "/dev/null", 1, "",
     "ixoc: cannot open input file dir: Is a directory\n", {}},
    {"output in a missing directory", "", "-o nodir/out.ixo a.ixo", "/dev/null", 1, "",
     cannotOpen("out", "nodir/out.ixo"), {}},
    {"missing base", "", "-b nosuch.ixo a.ixo", "/dev/null", 1, "", cannotOpen("in", "nosuch.ixo"),
     {{"ixoc.out", Bytes()}}},
    {"a directory is no base", "mkdir dir", "-b dir a.ixo", "/dev/null", 1, "",
     "ixoc: cannot open input file dir: Is a directory\n", {{"ixoc.out", Bytes()}}},
    {"a full disk is an error", "", "-o /dev/full a.ixo", "/dev/null", 1, "",
     "ixoc: cannot write output file /dev/full: No space left on device\n", {}},

    // Rebase on an empty base file does nothing.
    {"-b on an empty base", "", "-b e.ixo a.ixo", "/dev/null", 0, "", "", {{"ixoc.out", kA}}},
};

// GoogleTest finds this by argument type when it prints a parameter, so it must stay in the
// namespace of OptionCase. Without it a failure would show the struct as raw bytes.
void PrintTo(const OptionCase& c, std::ostream* os) { *os << "ixoc " << c.args; }

// Cli already derives from ::testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in Test a second time.
class OptionTable : public Cli, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(OptionTable, Run) {
  const OptionCase& c = GetParam();
  // An empty setup must be skipped, since shell cannot run an empty command. A failing one ends
  // the test here, as the results would mean nothing.
  if (*c.setup) {
    ASSERT_EQ(shell(c.setup), 0) << c.setup;
  }
  Result r = run(c.args, c.stdinFile);
  // These checks do not stop the test, so one failing row reports status, both streams and the
  // files together.
  EXPECT_EQ(r.status, c.status) << "ixoc " << c.args;
  EXPECT_EQ(r.out, c.out) << "ixoc " << c.args;
  EXPECT_EQ(r.err, c.err) << "ixoc " << c.args;
  for (const auto& [name, bytes] : c.files) {
    // An entry without bytes demands absence. The continue also keeps the code below from
    // dereferencing an empty optional.
    if (!bytes) {
      EXPECT_FALSE(exists(name)) << name << " after ixoc " << c.args;
      continue;
    }
    // Needed before the comparison: a missing file reads as "", which would match a row that
    // expects an existing empty file.
    ASSERT_TRUE(exists(name)) << name << " after ixoc " << c.args;
    EXPECT_EQ(read(name), *bytes) << name << " after ixoc " << c.args;
  }
}

// Works for a parameter type with a title. GoogleTest accepts letters, digits and underscores in a
// name, so other characters become underscores: "-v alone" turns into "_v_alone".
template <class Case>
std::string caseName(const ::testing::TestParamInfo<Case>& info) {
  std::string name;
  // The cast keeps a negative char away from isalnum, whose behaviour is undefined for such
  // values.
  for (const char* p = info.param.title; *p; p++) name += std::isalnum(uint8_t(*p)) ? *p : '_';
  return name;
}

// Each row becomes a test of its own with its own scratch directory, so rows cannot affect one
// another and can be run singly by name.
INSTANTIATE_TEST_SUITE_P(Ixoc, OptionTable, ::testing::ValuesIn(kOptionCases), caseName<OptionCase>);

// Reads and writes that fail, with any of the tools. The command is a shell
// line with its own redirections: a failed read is never the end of the input,
// a failed write on standard output is never success.
struct StreamCase {
  const char* title;
  const char* setup;
  // Unlike OptionCase::args this is the complete command including the tool, because the rows also
  // run deixo and ixo.
  const char* command;
  int status;
  std::string out;
  std::string err;
  std::vector<std::pair<std::string, std::optional<Bytes>>> files;
};

// The reason is the system's text for a write to /dev/full, which refuses data as a full disk
// would.
std::string cannotWrite(const char* tool) {
  return std::string(tool) + ": cannot write standard output: No space left on device\n";
}

// For an input that was opened but then failed to read; cannotOpen covers the step before.
std::string cannotRead(const std::string& path, const std::string& reason) {
  return "ixoc: cannot read input file " + path + ": " + reason + "\n";
}

// The setup for rows that need a chunk to undump. It writes to a.out, so such a row does not
// depend on ixoc.out.
const char* const kCompileA = "\"$IXOC\" -o a.out a.ixo";
// The system's error texts for reading a directory, a closed descriptor (made with <&- in the
// rows) and an unreadable address. They are compared literally, so the rows depend on the C
// library's English wording.
const std::string kDirectory = "Is a directory", kClosed = "Bad file descriptor", kIoError = "Input/output error";

const StreamCase kStreamCases[] = {
    // Standard output on a full disk. ixoc stops after the file whose listing failed.
    {"ixoc listing on a full disk", "", "\"$IXOC\" -l -o out.ixo a.ixo b.ixo >/dev/full", 1, "", cannotWrite("ixoc"),
     {{"out.ixo", kA}}},
    {"ixoc -u listing on a full disk", kCompileA, "\"$IXOC\" -u a.out >/dev/full", 1, "", cannotWrite("ixoc"), {}},
    {"ixoc optimizer report on a full disk", "", "\"$IXOC\" -O d.ixo a.ixo >/dev/full", 1, "", cannotWrite("ixoc"),
     {{"ixoc.out", setX("d.ixo")}}},
    {"ixoc version banner on a full disk", "", "\"$IXOC\" -v a.ixo >/dev/full", 1, "", cannotWrite("ixoc"), {{"ixoc.out", kA}}},
    {"ixoc --help on a full disk", "", "\"$IXOC\" --help >/dev/full", 1, "", cannotWrite("ixoc"), {}},
    {"ixoc --version on a full disk", "", "\"$IXOC\" --version >/dev/full", 1, "", cannotWrite("ixoc"), {}},
    {"a quiet ixoc writes nothing there", "", "\"$IXOC\" a.ixo >/dev/full", 0, "", "", {{"ixoc.out", kA}}},
    {"deixo on a full disk", kCompileA, "\"$DEIXO\" a.out >/dev/full", 1, "", cannotWrite("deixo"), {}},
    {"deixo --help on a full disk", "", "\"$DEIXO\" --help >/dev/full", 1, "", cannotWrite("deixo"), {}},
    {"deixo --version on a full disk", "", "\"$DEIXO\" --version >/dev/full", 1, "", cannotWrite("deixo"), {}},
    {"ixo print on a full disk", "", "\"$IXO\" -e 'print(1)' >/dev/full", 1, "", cannotWrite("ixo"), {}},

    // Inputs that open but cannot be read: nothing of them is compiled.
    {"ixoc source: a directory on standard input", "mkdir dir", "\"$IXOC\" a.ixo - <dir", 1, "",
     cannotRead("(stdin)", kDirectory), {{"ixoc.out", kA}}},
    {"ixoc source: closed standard input", "", "\"$IXOC\" -p - <&-", 1, "", cannotRead("(stdin)", kClosed), {}},
    {"ixoc source: proc self mem", "", "\"$IXOC\" a.ixo /proc/self/mem", 1, "",
     cannotRead("/proc/self/mem", kIoError), {{"ixoc.out", kA}}},
    {"ixoc -u: a directory on standard input", "mkdir dir", "\"$IXOC\" -u - <dir", 1, "",
     cannotRead("(stdin)", kDirectory), {}},
    {"ixoc -u: proc self mem", "", "\"$IXOC\" -u /proc/self/mem", 1, "", cannotRead("/proc/self/mem", kIoError),
     {}},
    {"ixoc -b: proc self mem", "", "\"$IXOC\" -b /proc/self/mem a.ixo", 1, "",
     cannotRead("/proc/self/mem", kIoError), {{"ixoc.out", Bytes()}}},
    {"deixo: a directory", "mkdir dir", "\"$DEIXO\" dir", 1, "", "dir: " + kDirectory + "\n", {}},
    {"deixo: a directory on standard input", "mkdir dir", "\"$DEIXO\" - <dir", 1, "",
     "(stdin): " + kDirectory + "\n", {}},
    {"deixo: closed standard input", "", "\"$DEIXO\" - <&-", 1, "", "(stdin): " + kClosed + "\n", {}},
    {"deixo: proc self mem", "", "\"$DEIXO\" /proc/self/mem", 1, "", "/proc/self/mem: " + kIoError + "\n", {}},
    {"ixo: a directory on standard input", "mkdir dir", "\"$IXO\" - <dir", 1, "",
     "ixo: cannot read (stdin): " + kDirectory + "\n", {}},
    {"ixo: proc self mem", "", "\"$IXO\" /proc/self/mem", 1, "", "ixo: cannot read /proc/self/mem: " + kIoError + "\n",
     {}},

    // The deixo command line: - is standard input; --help and --version.
    {"deixo - reads a chunk from standard input", kCompileA, "\"$DEIXO\" - <a.out", 0, "x = 1\n", "", {}},
    {"deixo - on an empty input", "", "\"$DEIXO\" - <e.ixo", 1, "", "(stdin) isn't a valid ixo script\n", {}},
    {"deixo - on source text", "", "\"$DEIXO\" - <a.ixo", 1, "", raised("(stdin) is not a Ixo binary file"), {}},
    {"deixo --help prints the usage", "", "\"$DEIXO\" --help", 0, "Usage: deixo file.ixo\n", "", {}},
    {"deixo --version", "", "\"$DEIXO\" --version", 0, "Ixo 3.1\n", "", {}},
    {"deixo --help is the one argument", "", "\"$DEIXO\" --help a.out", 1, "", "Usage: deixo file.ixo\n", {}},
};

// Reading /proc/self/mem at its start fails with EIO on Linux; where it does
// not, the rows that rely on it are skipped.
bool procMemFailsWithEIO() {
  FILE* f = std::fopen("/proc/self/mem", "r");
  // Where the file cannot be opened at all, the rows are skipped too.
  if (f == nullptr) return false;
  char byte;
  // Cleared first, so that a value left by an earlier call cannot be taken for the result of this
  // read.
  errno = 0;
  // All three conditions count: nothing was read, the stream reports an error and not the end of
  // the file, and the reason is EIO. errno is looked at before fclose, which may change it.
  bool eio = std::fread(&byte, 1, 1, f) == 0 && std::ferror(f) && errno == EIO;
  std::fclose(f);
  return eio;
}

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.command; }

class StreamTable : public Cli, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(StreamTable, Run) {
  const StreamCase& c = GetParam();
  // The rows are recognised by the path in their command, so a new row using /proc/self/mem is
  // covered without further marking.
  if (std::strstr(c.command, "/proc/self/mem") != nullptr && !procMemFailsWithEIO())
    GTEST_SKIP() << "/proc/self/mem reads without EIO here";
  if (*c.setup) {
    ASSERT_EQ(shell(c.setup), 0) << c.setup;
  }
  std::string out = (root / "stdout").string(), err = (root / "stderr").string();
  // The command runs in a subshell whose streams are the defaults; a redirection inside the
  // parentheses wins over them. With >/dev/full inside, the captured standard output stays empty,
  // and that is what those rows expect in out.
  int status = shell("( " + std::string(c.command) + " ) </dev/null >'" + out + "' 2>'" + err + "'");
  EXPECT_EQ(status, c.status) << c.command;
  EXPECT_EQ(slurp(out), c.out) << c.command;
  EXPECT_EQ(slurp(err), c.err) << c.command;
  for (const auto& [name, bytes] : c.files) {
    // This table has no check for absence, so a kAbsent entry is reported as a failure and not
    // dereferenced below.
    ASSERT_TRUE(bytes.has_value());
    ASSERT_TRUE(exists(name)) << name << " after " << c.command;
    EXPECT_EQ(read(name), *bytes) << name << " after " << c.command;
  }
}

INSTANTIATE_TEST_SUITE_P(Tools, StreamTable, ::testing::ValuesIn(kStreamCases), caseName<StreamCase>);

// Lexical and syntax errors end to end: the message, the token text, the line
// and the chunk name; the output keeps the chunk of the file before.
struct ErrorCase {
  // Written to bad.ixo as a C string, so the source cannot contain a zero byte.
  const char* source;
  const char* message;
  // The token as the message quotes it, which is not always the source text: the end of the input
  // appears as <eof>, the control character \x01 as 0x1, and a broken literal as the part read so
  // far.
  const char* token;
  int line;
};

const ErrorCase kErrorCases[] = {
    // Lexer.
    {"x = \"abc\n", "unfinished string", "\"abc", 1},
    {"x = 'a\\300'\n", "escape sequence too large", "'a", 1},
    {"x = [[abc\ndef", "unfinished long string", "[[abc\ndef", 2},
    {"x = 1..2\n", "ambiguous syntax (decimal point x string concatenation)", "1..", 1},
    {"x = 1e\n", "invalid numeral format", "1e", 1},
    {"x = 1\ny = \x01\n", "invalid control char", "0x1", 2},
    {"$if nil\n", "input ends inside a $if", "<eof>", 2},
    {"$if 1\nx = 1\n", "input ends inside a $if", "<eof>", 3},
    {"$end\n", "unmatched $end", "$end", 1},
    {"$if 1\n$if 1\n$if 1\n$if 1\n$if 1\n", "too many nested $ifs", "$if", 5},
    {"$if 1\n$else\n$else\n", "unmatched $else", "$else", 3},
    {"$foo\n", "unknown pragma", "foo", 1},
    {"$debug x\n", "invalid pragma format", "debug", 1},
    {"$if 0\n$end\n", "invalid $if condition", "0", 1},
    {"$abcdefghijklmnopqrstuvwxyz\n", "pragma too long", "abcdefghijklmnopqrst", 1},
    {"#!/usr/bin/env ixo\nx = \"\n", "unfinished string", "\"", 2},
    // Parser.
    {"x = 1 )\n", "<statement> expected", ")", 1},
    {"x = 1;;\n", "<eof> expected", ";", 1},
    {"a, f() = 1\n", "syntax error", "=", 1},
    {"x = (1\n", "`)' expected", "<eof>", 2},
    {"if x y\n", "`then' expected", "y", 1},
    {"if x then\ny = 1\n", "`end' expected (to close `if' at line 1)", "<eof>", 3},
    {"local 1\n", "`NAME' expected", "1", 1},
    {"function f(1) end\n", "NAME or `...' expected", "1", 1},
    {"a:b + 1\n", "function arguments expected", "+", 1},
    {"x = {1; 2}\n", "invalid constructor syntax", "}", 1},
    {"x = {a.b = 1}\n", "`=' unexpected", "=", 1},
    {"x = {a = 1, 2}\n", "NAME or `[' expected", "2", 1},
    {"x = not not not not not not not not not not not not not not not not not not not not not 1\n",
     "expression too complex", "not", 1},
    {"x = )\n", "<expression> expected", ")", 1},
    {"if x 1 then end\n", "ill formed expression", "1", 1},
    {"function f()\nfunction g() end\nend\n", "`end' expected (to close `function' at line 1)", "function", 2},
};

// Printing the source as a std::string quotes it and escapes newlines and control characters, so
// the description of a case stays on one line.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << ::testing::PrintToString(std::string(c.source)); }

class ErrorTable : public Cli, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(ErrorTable, Run) {
  const ErrorCase& c = GetParam();
  write("bad.ixo", c.source);
  std::string expected = raised(std::string(c.message) + ";\n  last token read: `" + c.token + "' at line " +
                                std::to_string(c.line) + " in chunk `bad.ixo'");
  // The bad file stands between two good ones. If out.ixo then equals kA, the first chunk was
  // kept, nothing of bad.ixo was written, and b.ixo was not compiled after the error.
  Result r = run("-o out.ixo a.ixo bad.ixo b.ixo");
  EXPECT_EQ(r.status, 1) << c.source;
  EXPECT_EQ(r.out, "") << c.source;
  EXPECT_EQ(r.err, expected) << c.source;
  EXPECT_EQ(read("out.ixo"), kA) << c.source;

  // Parsing alone has to report the same error, so the message cannot depend on an output file
  // being open.
  Result parsed = run("-p bad.ixo");
  EXPECT_EQ(parsed.status, 1) << c.source;
  EXPECT_EQ(parsed.err, expected) << c.source;
}

// ErrorCase has no title, so these tests are named by their index. Inserting a row renumbers the
// ones after it.
INSTANTIATE_TEST_SUITE_P(Ixoc, ErrorTable, ::testing::ValuesIn(kErrorCases));

// Listings print prototype addresses; two runs cannot agree on those.
std::string maskPointers(const std::string& listing) {
  // Static, so the expression is built once and not for each listing. The function must be applied
  // to both sides of a comparison, since it replaces the address text with "%p".
  static const std::regex pointer("0x[0-9a-fA-F]+");
  return std::regex_replace(listing, pointer, "%p");
}

// Each search starts one character after the last match, so overlapping matches count as well:
// "aa" occurs twice in "aaa".
int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

// The last "constants (n):" section of a listing: the last function listed.
std::vector<std::string> lastConstants(const std::string& listing) {
  std::vector<std::string> lines;
  // Searching from the end finds the section of the function listed last. Without such a section
  // the result is empty, which the callers' size checks report.
  size_t at = listing.rfind("constants (");
  if (at == std::string::npos) return lines;
  std::istringstream in(listing.substr(listing.find('\n', at) + 1));
  // Collects the lines after the header up to the first empty line, or to the end of the text.
  // They keep their index column, so comparing two lines compares the position of the constant
  // too.
  for (std::string line; std::getline(in, line) && !line.empty();) lines.push_back(line);
  return lines;
}

TEST_F(Cli, UndumpListsWhatCompilingListed) {
  for (const char* example : kExampleNames) {
    for (const char* debug : {"", "-d "}) {
      // Copied into the work directory so that the tools get the bare file name, which is what the
      // listing shows after "main of". The copy is repeated for the second debug setting and so
      // must be allowed to overwrite.
      fs::copy_file(kExamples + "/" + example, work / example, fs::copy_options::overwrite_existing);
      Result compiled = run(std::string("-l ") + debug + "-o out.ixo " + example);
      ASSERT_EQ(compiled.status, 0) << example << compiled.err;
      // Makes sure there is a real listing to compare; two empty outputs would otherwise be equal
      // as well.
      EXPECT_EQ(count(compiled.out, "\nmain of \"" + std::string(example) + "\""), 1) << example;
      Result undumped = run("-u out.ixo");
      ASSERT_EQ(undumped.status, 0) << example << undumped.err;
      // The first listing comes from the function just compiled, the second from the bytes in
      // out.ixo. Equality shows that what a listing prints survives being written and loaded.
      EXPECT_EQ(maskPointers(undumped.out), maskPointers(compiled.out)) << example << " " << debug;
    }
  }
  fs::copy_file(kExamples + "/functions.ixo", work / "f.ixo");
  Result withLocals = run("-l -d f.ixo");
  // Checks that a -d listing really contains local variables and a nested function, so that the
  // comparisons above cover those parts of the format.
  EXPECT_NE(withLocals.out.find("locals:"), std::string::npos);
  EXPECT_NE(withLocals.out.find("\nfunction defined at \"f.ixo\":"), std::string::npos);
}

TEST_F(Cli, UndumpListsEveryChunkOfAFile) {
  fs::copy_file(kExamples + "/functions.ixo", work / "f.ixo");
  Result compiled = run("-l -o two.ixo a.ixo f.ixo");
  ASSERT_EQ(compiled.status, 0) << compiled.err;
  Result undumped = run("-u two.ixo");
  ASSERT_EQ(undumped.status, 0) << undumped.err;
  // One main function for each of the two source files, although both chunks are in a single file.
  EXPECT_EQ(count(undumped.out, "\nmain of \""), 2);
  EXPECT_EQ(maskPointers(undumped.out), maskPointers(compiled.out));

  // Without files -u reads ixoc.out; a file given twice is listed twice.
  ASSERT_EQ(run("a.ixo").status, 0);
  // Reads the ixoc.out that the run just before left behind, so the two runs must stay in this
  // order.
  Result byDefault = run("-u");
  EXPECT_EQ(byDefault.status, 0) << byDefault.err;
  EXPECT_EQ(count(byDefault.out, "\nmain of \"a.ixo\""), 1);
  Result twice = run("-u ixoc.out ixoc.out");
  // Expects two complete listings one after the other, with nothing added between them.
  EXPECT_EQ(maskPointers(twice.out), maskPointers(byDefault.out + byDefault.out));
}

TEST_F(Cli, RebaseOnItsOwnChunkIsByteIdentical) {
  for (const char* example : kExampleNames) {
    fs::copy_file(kExamples + "/" + example, work / example, fs::copy_options::overwrite_existing);
    for (const char* debug : {"", "-d "}) {
      // Base and rebased chunk are compiled with the same debug setting, as line instructions
      // would make the code differ.
      ASSERT_EQ(run(std::string(debug) + "-o base.ixo " + example).status, 0) << example;
      // The result goes to another file because ixoc refuses to write over its base, which the
      // option table checks.
      Result r = run(std::string(debug) + "-b base.ixo -o new.ixo " + example);
      ASSERT_EQ(r.status, 0) << example << r.err;
      EXPECT_EQ(read("new.ixo"), read("base.ixo")) << example << " " << debug;
    }
  }
}

// The README's patch: the last handler of game.ixo calls a new function
// before the old ones. The rebase keeps the base's constant order there (the
// new name goes last), so fewer bytes differ from the old chunk than without.
TEST_F(Cli, RebaseKeepsTheBaseConstantOrder) {
  std::string source = slurp(kExamples + "/game.ixo");
  // The position is that of the two leading spaces, so the name starts at edit + 2. The test
  // depends on this exact text in game.ixo.
  size_t edit = source.find("  print(\"saving\"");
  ASSERT_NE(edit, std::string::npos);
  write("game.ixo", source);
  ASSERT_EQ(run("-o old.out game.ixo").status, 0);
  // replace changes source itself and returns it, so the edited text is what gets written. Both
  // names have five letters. The file name stays the same for all three compilations, so it adds
  // no difference between the chunks.
  write("game.ixo", source.replace(edit + 2, 5, "trace"));
  ASSERT_EQ(run("-o plain.out game.ixo").status, 0);
  // Reads the chunk compiled before the edit and compiles the edited source against it; plain.out
  // is the same source without a base.
  Result r = run("-b old.out -o patched.out game.ixo");
  ASSERT_EQ(r.status, 0) << r.err;

  std::vector<std::string> base = lastConstants(run("-u old.out").out);
  std::vector<std::string> rebased = lastConstants(run("-u patched.out").out);
  std::vector<std::string> plain = lastConstants(run("-u plain.out").out);
  // The sizes must hold before the lines below, which read five lines of rebased through
  // std::equal and then index the sixth. The numbers describe the last function of game.ixo and
  // change when that function gains or loses a constant.
  ASSERT_EQ(base.size(), 5u);
  ASSERT_EQ(rebased.size(), 6u);
  EXPECT_TRUE(std::equal(base.begin(), base.end(), rebased.begin()));
  EXPECT_EQ(rebased[5], "     5 S\t\"trace\"");
  // Without a base the new name takes index 0 and pushes the others down, so instructions that
  // refer to them change too.
  EXPECT_EQ(plain[0], "     0 S\t\"trace\"");

  // Counts positions with different bytes and adds the difference in length: "abc" and "abXde"
  // give 1 + 2 = 3. It compares by position, so an inserted byte also makes what follows it
  // differ.
  auto differing = [](const std::string& a, const std::string& b) {
    size_t n = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
    for (size_t i = 0; i < std::min(a.size(), b.size()); i++) n += a[i] != b[i];
    return n;
  };
  std::string old = read("old.out");
  EXPECT_LT(differing(old, read("patched.out")), differing(old, read("plain.out")));
}


// One run frees each file's chunk before the next file: what the later files
// still need (the base, the names given with -D, the reserved words) must
// survive that, so every file compiles as it would alone, in any order.
TEST_F(Cli, FilesOfOneRunCompileAsEachAlone) {
  for (const char* example : kExampleNames)
    fs::copy_file(kExamples + "/" + example, work / example, fs::copy_options::overwrite_existing);
  // Every example rebases on this one.
  ASSERT_EQ(run("-o base.ixo hello.ixo").status, 0);
  // Each non-empty entry ends in a space because the next option is appended directly. The list
  // combines the things that have to outlast a file: debug settings, defined names and the base.
  for (const char* options : {"", "-d ", "-O ", "-D VERBOSE -D LEVEL2 ", "-b base.ixo ", "-b base.ixo -D VERBOSE "}) {
    // Running the files in both orders shows up state that one file leaves behind for another.
    for (bool reversed : {false, true}) {
      std::string alone;
      std::vector<const char*> order(std::begin(kExampleNames), std::end(kExampleNames));
      if (reversed) std::reverse(order.begin(), order.end());
      std::string all;
      for (const char* example : order) {
        // one.ixo is replaced by each run, so it has to be read before the next one. Any new
        // example must not switch on $debug, because that setting carries into later files of a
        // single run and the two results would differ.
        Result r = run(std::string(options) + "-o one.ixo " + example);
        ASSERT_EQ(r.status, 0) << options << example << r.err;
        alone += read("one.ixo");
        all += std::string(" ") + example;
      }
      // all begins with a space before its first name, which separates it from the output file.
      Result r = run(std::string(options) + "-o all.ixo" + all);
      ASSERT_EQ(r.status, 0) << options << r.err;
      // Chunks are written in the order of the arguments, so the joined single results, collected
      // in the same order, must match byte for byte.
      EXPECT_EQ(read("all.ixo"), alone) << options << all;
    }
  }
}

}  // namespace
