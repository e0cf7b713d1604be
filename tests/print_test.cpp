/*
 * Checks the text that listProto prints for a function prototype, character by character except
 * for addresses. Prototypes arrive by two paths: buildProto assembles one from raw bytes,
 * constants and local records, which also allows code that makes no sense, and compiledListing
 * parses a source under a chosen value of the global generateDebugInfo. Both paths end in
 * `listing`, which captures standard output and masks the addresses. Small programs are compared
 * as whole listings; the last test, whose main function has 2896 bytes, looks for selected rows in
 * order and then checks where its jumps land.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "compiler/print.h"
#include "core/frontend/codegen.h"
#include "core/frontend/parser.h"
#include "tests/proto_support.h"
#include "tests/support.h"

namespace {

// The listing of `proto`, with every address shown as %p.
std::string listing(const FunctionProto* proto) {
  // Captures cannot be nested, so this helper must not be called while another capture of standard
  // output is open.
  testing::internal::CaptureStdout();
  listProto(proto);
  // Pushes out buffered text before the capture is read.
  std::fflush(stdout);
  // Taking the text also ends the capture, so failure messages of the test reach the real output
  // again.
  std::string text = testing::internal::GetCapturedStdout();
  // Addresses differ from run to run. The pattern needs the 0x prefix, so the instruction bytes in
  // the listing, such as 7C03, stay as they are and are still compared.
  return std::regex_replace(text, std::regex("0x[0-9a-f]+"), "%p");
}

// The listing of a source compiled with or without debug information.
std::string compiledListing(const std::string& source, const char* name, bool debug) {
  // The setting is global and is read while the source is parsed. It is put back right after the
  // parse, before the listing, so that one test does not change the code compiled by the next.
  bool saved = generateDebugInfo;
  generateDebugInfo = debug;
  InputStream stream;
  openStringStream(&stream, source.c_str(), name);
  FunctionProto* main = parseChunk(&stream);
  generateDebugInfo = saved;
  return listing(main);
}

}  // namespace

// One main function with two levels of nested functions, whose code holds one
// instruction of each comment family (and of each operand shape).
TEST_F(StateTest, ListsEveryFamilyAndTheNestedFunctions) {
  FunctionProto* innermost = buildProto({1, 0, 0}, {}, {}, 6, nullptr);
  FunctionProto* inner = buildProto({2, 65, 9, 9, 0x7F, 0}, {makeProto(innermost)}, {}, 5, "t.ixo");
  FunctionProto* main = buildProto(
      {4,    2,    0x7C, 3,    0x16, 0x17, 0x18, 0x61, 0x7C, 4,    0x18, 0x44, 0x1F, 0x50, 9,    10,
       11,   0x77, 0x75, 3,    0x29, 3,    0x6D, 5,    0x73, 0x10, 0x78, 0xFF, 2,    0x7A, 1,    0x56,
       1,    3,    0x58, 2,    0,    10,   0x57, 5,    0x11, 0x2C, 1,    0x1E, 4,    0x27, 1,    0,
       0xC8, 0,    0x99},
      {str("print"), makeNumber(0.5f), makeProto(inner), makeNumber(1e8f), makeNil()},
      {{"a", 1}, {"b", 1}, {"c", 3}, {"d", 4}, {nullptr, 5}, {nullptr, 6}, {"e", 6}}, 0, "t.ixo");
  // Jump comments give the absolute target, counted from the end of the jump: JMP 5 at 22 goes to
  // 22 + 2 + 5 = 29, and IFFUPJMP 16 at 24 goes to 24 + 2 - 16 = 10. Words are stored low byte
  // first, so 2C 01 is 300. An index beyond the constants is reported in the comment and not
  // looked up. Nested functions follow their parent, each with the offset of the PUSHCONSTANT that
  // refers to it, such as main+16.
  EXPECT_EQ(listing(main),
            "\n"
            "main of \"t.ixo\" (50 bytes at %p)\n"
            "locals: a b (c (d)) (e)\n"
            "     0  04        STACK        \t4\n"
            "     1  02        ARGS         \t2\n"
            "     2  7C03      SETLINE      \t3\t; \"t.ixo\":3\n"
            "     4  16        PUSHLOCAL0   \t\t; a\n"
            "     5  17        PUSHLOCAL1   \t\t; b\n"
            "     6  18        PUSHLOCAL2   \t\n"  // c is declared at line 3: not yet visible
            "     7  61        ADDOP        \n"
            "     8  7C04      SETLINE      \t4\t; \"t.ixo\":4\n"
            "    10  18        PUSHLOCAL2   \t\t; c\n"
            "    11  44        SETLOCAL2    \t\t; c\n"
            "    12  1F        GETGLOBAL0   \t\t; print\n"
            "    13  50        SETGLOBAL5   \t\t; (bad constant #5: max=5)\n"
            "    14  09        PUSHCONSTANT0\t\t; \"print\"\n"
            "    15  0A        PUSHCONSTANT1\t\t; 0.5\n"
            "    16  0B        PUSHCONSTANT2\t\t; function\n"
            "    17  77        CLOSURE1     \t\n"
            "    18  7503      CLOSURE      \t3\n"
            "    20  2903      GETDOTTED    \t3\t; 1e+08\n"
            "    22  6D05      JMP          \t5\t; to 29\n"
            "    24  7310      IFFUPJMP     \t16\t; to 10\n"
            "    26  78FF02    CALLFUNC     \t255 2\n"
            "    29  7A01      CALLFUNC1    \t1\n"
            "    31  560103    SETLIST      \t1 3\n"
            "    34  5802000A  SETLISTW     \t2 10\n"
            "    38  5705      SETLIST0     \t5\n"
            "    40  112C01    PUSHCONSTANTW\t300\t; (bad constant #300: max=5)\n"
            "    43  1E04      GETGLOBAL    \t4\t; (nil)\n"
            "    45  270100    GETGLOBALW   \t1\t; 0.5\n"
            "    48  C8        NOP          \n"
            "    49  00        ENDCODE      \n"
            "constants (5):\n"
            "     0 S\t\"print\"\n"
            "     1 N\t0.5\n"
            "     2 F\n"
            "     3 N\t1e+08\n"
            "     4 ? -7\n"
            "\n"
            "function defined at \"t.ixo\":5 (6 bytes); used at main+16\n"
            "     0  02        STACK        \t2\n"
            "     1  41        VARARGS      \t1\n"
            "     2  09        PUSHCONSTANT0\t\t; function\n"
            "     3  09        PUSHCONSTANT0\t\t; function\n"
            "     4  7F        POP0         \t\n"
            "     5  00        ENDCODE      \n"
            "constants (1):\n"
            "     0 F\n"
            "\n"
            "function defined at \"?\":6 (3 bytes); used at %p+2\n"
            "     0  01        STACK        \t1\n"
            "     1  00        ARGS         \t0\n"
            "     2  00        ENDCODE      \n"
            "constants (0):\n");
}

// A local's name is shown only where the current line, set by SETLINE, is greater than the line of
// its record. The same code is listed with records, without them, and with records but no SETLINE.
TEST_F(StateTest, ListsLocalNamesOnlyWithDebugInformation) {
  // Kept non-const because the last part overwrites the two SETLINE bytes with one-byte
  // instructions, which leaves the later offsets unchanged.
  std::vector<uint8_t> code = {3, 1, 0x7C, 1, 0x16, 0x17, 0x18, 0x42, 0};
  const std::vector<LocalRecord> locals = {{"p", 0}, {"q", 0}, {"r", 1}};
  // The expected texts are put together from shared pieces, so that the three listings can differ
  // only in the rows under test.
  const std::string head =
      "\nmain of \"n.ixo\" (9 bytes at %p)\n";
  const std::string start =
      "     0  03        STACK        \t3\n"
      "     1  01        ARGS         \t1\n"
      "     2  7C01      SETLINE      \t1\t; \"n.ixo\":1\n";
  const std::string end =
      "     8  00        ENDCODE      \n"
      "constants (0):\n";
  // r is declared at line 1 and visible only after it.
  EXPECT_EQ(listing(buildProto(code, {}, locals, 0, "n.ixo")),
            head + "locals: p (q (r))\n" + start +
                "     4  16        PUSHLOCAL0   \t\t; p\n"
                "     5  17        PUSHLOCAL1   \t\t; q\n"
                "     6  18        PUSHLOCAL2   \t\n"
                "     7  42        SETLOCAL0    \t\t; p\n" +
                end);
  // The same four instructions without name comments; this piece serves the second and the third
  // listing.
  const std::string nameless =
      "     4  16        PUSHLOCAL0   \t\n"
      "     5  17        PUSHLOCAL1   \t\n"
      "     6  18        PUSHLOCAL2   \t\n"
      "     7  42        SETLOCAL0    \t\n";
  // With no records the whole "locals:" line is missing, not just its names.
  EXPECT_EQ(listing(buildProto(code, {}, {}, 0, "n.ixo", false)), head + start + nameless + end);
  // Without SETLINE the current line stays 0, before every record.
  code[2] = code[3] = 0x7F;
  EXPECT_EQ(listing(buildProto(code, {}, locals, 0, "n.ixo")),
            head + "locals: p (q (r))\n" + start.substr(0, start.find("     2")) +
                "     2  7F        POP0         \t\n"
                "     3  7F        POP0         \t\n" +
                nameless + end);
}

// Records need not match the parameter count or close the scopes they open. Names up to the
// parameter count stand bare and later ones get a bracket each. Scopes still open at the end are
// closed, as in (y (z)), and a missing name among the parameters becomes "?".
TEST_F(StateTest, LocalsLineOfOddRecords) {
  // `line` is the complete expected row with its newline, or an empty string when no row may be
  // printed.
  struct {
    int params;
    std::vector<LocalRecord> locals;
    const char* line;
  } cases[] = {
      {2, {{"a", 0}, {"b", 0}, {"c", 1}, {nullptr, 2}}, "locals: a b (c)\n"},
      {0, {{"x", 0}, {nullptr, 1}, {"y", 1}, {"z", 1}}, "locals: (x) (y (z))\n"},
      {0, {{nullptr, 0}, {"x", 0}}, ""},  // the first record has no name
      {3, {{"a", 0}}, "locals: a\n"},     // fewer records than parameters
      {1, {{"a", 0}, {nullptr, 1}, {nullptr, 1}}, "locals: a\n"},
      {1, {{"a", 0}, {"b", 0}, {nullptr, 1}, {nullptr, 1}, {nullptr, 1}}, "locals: a (b)))\n"},
      {2, {{"a", 0}, {nullptr, 0}, {"c", 0}}, "locals: a ? (c)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // The second byte of the code is the parameter count, which decides how many records count as
    // parameters. The cast is needed because a braced list does not accept a narrowing conversion
    // from int.
    FunctionProto* f = buildProto({1, uint8_t(c.params), 0}, {}, c.locals, 0, "l.ixo");
    std::string text = listing(f);
    // The listing starts with a newline, so the search begins at 1 to find the end of the "main
    // of" row; the next character starts the row of locals, if there is one.
    size_t start = text.find('\n', 1) + 1;
    // Takes what lies between the header and the first instruction row. The stack byte is 1 in
    // each case, so that row always begins with offset 0 and 01; without a row of locals the piece
    // is empty.
    EXPECT_EQ(text.substr(start, text.find("     0  01") - start), c.line);
  }
}

// Code from a chunk file need not make sense: the listing stays inside the
// code block and names what it cannot follow.
TEST_F(StateTest, ListsHostileCodeInsideItsBlock) {
  // No ENDCODE, and a jump cut off by the end of the block.
  EXPECT_EQ(listing(buildProto({2, 0, 0x7F, 0x6D}, {}, {}, 0, nullptr)),
            "\nmain of \"?\" (4 bytes at %p)\n"
            "     0  02        STACK        \t2\n"
            "     1  00        ARGS         \t0\n"
            "     2  7F        POP0         \t\n"
            "     3  6D        NOP          \n"
            "constants (0):\n");
  // A function that is not a main one and has no parent gets no header; a
  // prototype pushed many times is listed once, at its first reference.
  FunctionProto* child = buildProto({0, 0, 0}, {}, {}, 3, "h.ixo");
  EXPECT_EQ(listing(buildProto({1, 0, 9, 9, 0x73, 9, 0}, {makeProto(child)}, {}, 2, "h.ixo")),
            "     0  01        STACK        \t1\n"
            "     1  00        ARGS         \t0\n"
            "     2  09        PUSHCONSTANT0\t\t; function\n"
            "     3  09        PUSHCONSTANT0\t\t; function\n"
            "     4  7309      IFFUPJMP     \t9\t; to -3\n"
            "     6  00        ENDCODE      \n"
            "constants (1):\n"
            "     0 F\n"
            "\n"
            "function defined at \"h.ixo\":3 (3 bytes); used at %p+2\n"
            "     0  00        STACK        \t0\n"
            "     1  00        ARGS         \t0\n"
            "     2  00        ENDCODE      \n"
            "constants (0):\n");
  // An empty code block and a one-byte one.
  EXPECT_EQ(listing(buildProto({}, {}, {}, 0, "e.ixo")), "\nmain of \"e.ixo\" (0 bytes at %p)\nconstants (0):\n");
  // The only byte is taken as the stack size. No argument byte exists, so there are no parameters
  // and `a` is printed in brackets as an ordinary local.
  EXPECT_EQ(listing(buildProto({7}, {}, {{"a", 0}}, 0, "e.ixo")),
            "\nmain of \"e.ixo\" (1 bytes at %p)\nlocals: (a)\n"
            "     0  07        STACK        \t7\n"
            "constants (0):\n");
}

// ------------------------------------------------------- compiled programs

// Locals of a function and of the main chunk with parameters and nested
// scopes; the comments of locals, globals, constants, fields, methods,
// lines, forward and backward jumps, and both operands of CALLFUNC.
TEST_F(StateTest, ListsACompiledProgramWithDebugInformation) {
  // The position of each line matters: the SETLINE operands and the visibility of locals are taken
  // from it, so adding or joining lines changes the expected listing.
  const char* source =
      "function add(a, b)\n"
      "  local s = a + b\n"
      "  do local t = s * 2; s = t end\n"
      "  return s\n"
      "end\n"
      "local v = {10, 20; n = \"x\"}\n"
      "v.n = add(v[1], 2.5)\n"
      "print(v:get(h()), v.n)\n"
      "if v then g = 1 elseif k then g = 2 end\n"
      "while g < 3 do g = g + 1 end\n"
      "repeat g = g - 1 until not g\n"
      "local p, q = v and h() or 0\n"
      "return h()\n";
  EXPECT_EQ(compiledListing(source, "a.ixo", true),
            "\n"
            "main of \"a.ixo\" (113 bytes at %p)\n"
            "locals: (v (p (q)))\n"
            "     0  07        STACK        \t7\n"
            "     1  00        ARGS         \t0\n"
            "     2  7C01      SETLINE      \t1\t; \"a.ixo\":1\n"
            "     4  0A        PUSHCONSTANT1\t\t; function\n"
            "     5  4B        SETGLOBAL0   \t\t; add\n"
            "     6  7C06      SETLINE      \t6\t; \"a.ixo\":6\n"
            "     8  3D03      CREATEARRAY  \t3\n"
            "    10  030A      PUSHNUMBER   \t10\n"
            "    12  0314      PUSHNUMBER   \t20\n"
            "    14  5702      SETLIST0     \t2\n"
            "    16  0B        PUSHCONSTANT2\t\t; \"n\"\n"
            "    17  0C        PUSHCONSTANT3\t\t; \"x\"\n"
            "    18  5A        SETMAP0      \t\n"
            "    19  7C07      SETLINE      \t7\t; \"a.ixo\":7\n"
            "    21  16        PUSHLOCAL0   \t\t; v\n"
            "    22  0B        PUSHCONSTANT2\t\t; \"n\"\n"
            "    23  1F        GETGLOBAL0   \t\t; add\n"
            "    24  16        PUSHLOCAL0   \t\t; v\n"
            "    25  05        PUSHNUMBER1  \t\n"
            "    26  28        GETTABLE     \n"
            "    27  0D        PUSHCONSTANT4\t\t; 2.5\n"
            "    28  7A02      CALLFUNC1    \t2\n"
            "    30  54        SETTABLE0    \n"
            "    31  7C08      SETLINE      \t8\t; \"a.ixo\":8\n"
            "    33  24        GETGLOBAL5   \t\t; print\n"
            "    34  16        PUSHLOCAL0   \t\t; v\n"
            "    35  3A        PUSHSELF6    \t\t; \"get\"\n"
            "    36  26        GETGLOBAL7   \t\t; h\n"
            "    37  7A00      CALLFUNC1    \t0\n"
            "    39  7A02      CALLFUNC1    \t2\n"
            "    41  16        PUSHLOCAL0   \t\t; v\n"
            "    42  2C        GETDOTTED2   \t\t; \"n\"\n"
            "    43  7902      CALLFUNC0    \t2\n"
            "    45  7C09      SETLINE      \t9\t; \"a.ixo\":9\n"
            "    47  16        PUSHLOCAL0   \t\t; v\n"
            "    48  6F05      IFFJMP       \t5\t; to 55\n"
            "    50  05        PUSHNUMBER1  \t\n"
            "    51  4A08      SETGLOBAL    \t8\t; g\n"
            "    53  6D07      JMP          \t7\t; to 62\n"
            "    55  1E09      GETGLOBAL    \t9\t; k\n"
            "    57  6F03      IFFJMP       \t3\t; to 62\n"
            "    59  06        PUSHNUMBER2  \t\n"
            "    60  4A08      SETGLOBAL    \t8\t; g\n"
            "    62  6D06      JMP          \t6\t; to 70\n"
            "    64  1E08      GETGLOBAL    \t8\t; g\n"
            "    66  05        PUSHNUMBER1  \t\n"
            "    67  61        ADDOP        \n"
            "    68  4A08      SETGLOBAL    \t8\t; g\n"
            "    70  7C0A      SETLINE      \t10\t; \"a.ixo\":10\n"
            "    72  1E08      GETGLOBAL    \t8\t; g\n"
            "    74  0303      PUSHNUMBER   \t3\n"
            "    76  5D        LTOP         \n"
            "    77  710F      IFTUPJMP     \t15\t; to 64\n"
            "    79  7C0B      SETLINE      \t11\t; \"a.ixo\":11\n"
            "    81  1E08      GETGLOBAL    \t8\t; g\n"
            "    83  05        PUSHNUMBER1  \t\n"
            "    84  62        SUBOP        \n"
            "    85  4A08      SETGLOBAL    \t8\t; g\n"
            "    87  1E08      GETGLOBAL    \t8\t; g\n"
            "    89  68        NOTOP        \n"
            "    90  730D      IFFUPJMP     \t13\t; to 79\n"
            "    92  7C0C      SETLINE      \t12\t; \"a.ixo\":12\n"
            "    94  16        PUSHLOCAL0   \t\t; v\n"
            "    95  6B03      ONFJMP       \t3\t; to 100\n"
            "    97  26        GETGLOBAL7   \t\t; h\n"
            "    98  7A00      CALLFUNC1    \t0\n"
            "   100  6901      ONTJMP       \t1\t; to 103\n"
            "   102  04        PUSHNUMBER0  \t\n"
            "   103  02        PUSHNIL0     \t\n"
            "   104  7C0D      SETLINE      \t13\t; \"a.ixo\":13\n"
            "   106  26        GETGLOBAL7   \t\t; h\n"
            "   107  78FF00    CALLFUNC     \t255 0\n"
            "   110  7B03      RETCODE      \t3\n"
            "   112  00        ENDCODE      \n"
            "constants (10):\n"
            "     0 S\t\"add\"\n"
            "     1 F\n"
            "     2 S\t\"n\"\n"
            "     3 S\t\"x\"\n"
            "     4 N\t2.5\n"
            "     5 S\t\"print\"\n"
            "     6 S\t\"get\"\n"
            "     7 S\t\"h\"\n"
            "     8 S\t\"g\"\n"
            "     9 S\t\"k\"\n"
            "\n"
            "function defined at \"a.ixo\":1 (23 bytes); used at main+4\n"
            "locals: a b (s (t))\n"
            "     0  05        STACK        \t5\n"
            "     1  02        ARGS         \t2\n"
            "     2  7C02      SETLINE      \t2\t; \"a.ixo\":2\n"
            "     4  16        PUSHLOCAL0   \t\t; a\n"
            "     5  17        PUSHLOCAL1   \t\t; b\n"
            "     6  61        ADDOP        \n"
            "     7  7C03      SETLINE      \t3\t; \"a.ixo\":3\n"
            "     9  18        PUSHLOCAL2   \t\t; s\n"
            "    10  06        PUSHNUMBER2  \t\n"
            "    11  63        MULTOP       \n"
            "    12  19        PUSHLOCAL3   \t\n"
            "    13  44        SETLOCAL2    \t\t; s\n"
            "    14  7F        POP0         \t\n"
            "    15  7C04      SETLINE      \t4\t; \"a.ixo\":4\n"
            "    17  18        PUSHLOCAL2   \t\t; s\n"
            "    18  7B03      RETCODE      \t3\n"
            "    20  7C05      SETLINE      \t5\t; \"a.ixo\":5\n"
            "    22  00        ENDCODE      \n"
            "constants (0):\n");
}

// Closures in the run-time layout: the captured values, the PUSHCONSTANT of
// the prototype (through which it is listed), then CLOSURE1 or CLOSURE n.
TEST_F(StateTest, ListsCompiledClosuresWithoutDebugInformation) {
  // The first closure captures one value and the second two, so that CLOSURE1 and the form with a
  // count both occur. The local `f` is never read; it is there to be live at the return.
  const char* source =
      "function outer(a, b)\n"
      "  local f = function(x) return %a + x end\n"
      "  return function() return %a .. %b end\n"
      "end\n";
  // Without debug information there are no SETLINE rows, no locals and no name comments for
  // locals, but each function still knows the line where it was defined. Captured values are
  // numbered within each closure: `a` is upvalue 0 in both functions, and `b` is 1 in the second.
  // The return of the outer function has RETCODE 3, for a, b and f.
  EXPECT_EQ(compiledListing(source, "b.ixo", false),
            "\n"
            "main of \"b.ixo\" (5 bytes at %p)\n"
            "     0  01        STACK        \t1\n"
            "     1  00        ARGS         \t0\n"
            "     2  0A        PUSHCONSTANT1\t\t; function\n"
            "     3  4B        SETGLOBAL0   \t\t; outer\n"
            "     4  00        ENDCODE      \n"
            "constants (2):\n"
            "     0 S\t\"outer\"\n"
            "     1 F\n"
            "\n"
            "function defined at \"b.ixo\":1 (13 bytes); used at main+2\n"
            "     0  06        STACK        \t6\n"
            "     1  02        ARGS         \t2\n"
            "     2  16        PUSHLOCAL0   \t\n"
            "     3  09        PUSHCONSTANT0\t\t; function\n"
            "     4  77        CLOSURE1     \t\n"
            "     5  16        PUSHLOCAL0   \t\n"
            "     6  17        PUSHLOCAL1   \t\n"
            "     7  0A        PUSHCONSTANT1\t\t; function\n"
            "     8  7502      CLOSURE      \t2\n"
            "    10  7B03      RETCODE      \t3\n"
            "    12  00        ENDCODE      \n"
            "constants (2):\n"
            "     0 F\n"
            "     1 F\n"
            "\n"
            "function defined at \"b.ixo\":2 (8 bytes); used at %p+3\n"
            "     0  03        STACK        \t3\n"
            "     1  01        ARGS         \t1\n"
            "     2  13        PUSHUPVALUE0 \t\n"
            "     3  16        PUSHLOCAL0   \t\n"
            "     4  61        ADDOP        \n"
            "     5  7B01      RETCODE      \t1\n"
            "     7  00        ENDCODE      \n"
            "constants (0):\n"
            "\n"
            "function defined at \"b.ixo\":3 (8 bytes); used at %p+7\n"
            "     0  02        STACK        \t2\n"
            "     1  00        ARGS         \t0\n"
            "     2  13        PUSHUPVALUE0 \t\n"
            "     3  14        PUSHUPVALUE1 \t\n"
            "     4  66        CONCOP       \n"
            "     5  7B00      RETCODE      \t0\n"
            "     7  00        ENDCODE      \n"
            "constants (0):\n");
}

// More than 255 constants and lines, long jumps and a long constructor: the
// word forms, SETLIST with a block number, and jump targets that land on
// instructions of the listing.
TEST_F(StateTest, ListsTheWordFormsOfACompiledProgram) {
  // Builds v0 = 0, v1 = 1 and so on, all on one line, so that a long body adds no line changes
  // between its statements.
  auto assignments = [](int n) {
    std::string s;
    for (int i = 0; i < n; i++) s += "v" + std::to_string(i) + " = " + std::to_string(i) + " ";
    return s;
  };
  std::string source;
  for (int i = 0; i < 300; i++) source += "v" + std::to_string(i) + " = " + std::to_string(i) + "\n";
  source += "t = {0";
  // 70 items, 0 to 69, are one full block of 64 and a rest of 6, so both SETLIST0 and SETLIST with
  // block number 1 appear.
  for (int i = 1; i < 70; i++) source += ", " + std::to_string(i);
  source += "}\nif v299 then\n  " + assignments(100) + "\nend\n";
  source += "while v0 do " + assignments(100) + "end\n";
  // 70000 does not fit in a word, so it cannot be a PUSHNUMBERW operand and becomes a constant. It
  // is number 301, after the 300 variable names and `t`; `g` follows as 302, which makes 303 in
  // all.
  source += "return 70000, g(v299, 1)\n";
  std::string text = compiledListing(source, "w.ixo", true);

  // Excerpts in the order of the listing. The long jumps can be checked by hand: 2080 + 3 + 392 =
  // 2475 and 2478 + 3 + 389 = 2870 forward, and 2874 + 3 - 396 = 2481 back to the first
  // instruction of the loop body.
  const char* expected[] = {
      "\nmain of \"w.ixo\" (2896 bytes at %p)\n",
      "  1521  7D0001    SETLINEW     \t256\t; \"w.ixo\":256\n",
      "  1531  070001    PUSHNUMBERW  \t256\n",
      "  1534  530001    SETGLOBALW   \t256\t; v256\n",
      "  1927  3D46      CREATEARRAY  \t70\n",
      "  2054  5740      SETLIST0     \t64\n",
      "  2068  560106    SETLIST      \t1 6\n",
      "  2071  532C01    SETGLOBALW   \t300\t; t\n",
      "  2077  272B01    GETGLOBALW   \t299\t; v299\n",
      "  2080  708801    IFFJMPW      \t392\t; to 2475\n",
      "  2475  7D3001    SETLINEW     \t304\t; \"w.ixo\":304\n",
      "  2478  6E8501    JMPW         \t389\t; to 2870\n",
      "  2481  04        PUSHNUMBER0  \t\n",
      "  2870  7D3101    SETLINEW     \t305\t; \"w.ixo\":305\n",
      "  2874  728C01    IFTUPJMPW    \t396\t; to 2481\n",
      "  2880  112D01    PUSHCONSTANTW\t301\t; 70000\n",
      "  2890  78FF02    CALLFUNC     \t255 2\n",
      "  2895  00        ENDCODE      \n",
      "constants (303):\n",
      "   300 S\t\"t\"\n   301 N\t70000\n   302 S\t\"g\"\n",
  };
  // Each search starts behind the beginning of the previous match, so rows that exist but stand in
  // the wrong order also fail.
  size_t at = 0;
  for (const char* line : expected) {
    SCOPED_TRACE(line);
    size_t found = text.find(line, at);
    // This has to end the test: adding 1 to npos gives 0, and the next search would start again
    // from the top.
    ASSERT_NE(found, std::string::npos);
    at = found + 1;
  }
  // Every jump of the listing names the offset of an instruction line.
  std::smatch m;
  int jumps = 0;
  // The search resumes at the end of the last match. The pattern takes digits only, so a negative
  // target would not be counted, and the total below would show it.
  for (auto it = text.cbegin(); std::regex_search(it, text.cend(), m, std::regex("; to (\\d+)\n")); it = m[0].second) {
    char start[16];
    // Rebuilds the start of a row as the listing prints it: offset padded to six columns, then two
    // spaces. The leading newline ties the match to the start of a row, so the same digits
    // elsewhere in the text do not count.
    std::snprintf(start, sizeof start, "\n%6d  ", std::stoi(m[1]));
    EXPECT_NE(text.find(start), std::string::npos) << m[0];
    jumps++;
  }
  // One jump for the `if` and two for the `while`. Without this count the loop would also pass if
  // the pattern matched nothing.
  EXPECT_EQ(jumps, 3);
}
