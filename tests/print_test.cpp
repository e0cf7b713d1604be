#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "compiler/print.h"
#include "tests/proto_support.h"
#include "tests/support.h"

namespace {

// The listing of `proto`, with every address shown as %p.
std::string listing(const FunctionProto* proto) {
  testing::internal::CaptureStdout();
  listProto(proto);
  std::fflush(stdout);
  std::string text = testing::internal::GetCapturedStdout();
  return std::regex_replace(text, std::regex("0x[0-9a-f]+"), "%p");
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

TEST_F(StateTest, ListsLocalNamesOnlyWithDebugInformation) {
  std::vector<uint8_t> code = {3, 1, 0x7C, 1, 0x16, 0x17, 0x18, 0x42, 0};
  const std::vector<LocalSpec> locals = {{"p", 0}, {"q", 0}, {"r", 1}};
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
  const std::string nameless =
      "     4  16        PUSHLOCAL0   \t\n"
      "     5  17        PUSHLOCAL1   \t\n"
      "     6  18        PUSHLOCAL2   \t\n"
      "     7  42        SETLOCAL0    \t\n";
  EXPECT_EQ(listing(buildProto(code, {}, {}, 0, "n.ixo", false)), head + start + nameless + end);
  // Without SETLINE the current line stays 0, before every record.
  code[2] = code[3] = 0x7F;
  EXPECT_EQ(listing(buildProto(code, {}, locals, 0, "n.ixo")),
            head + "locals: p (q (r))\n" + start.substr(0, start.find("     2")) +
                "     2  7F        POP0         \t\n"
                "     3  7F        POP0         \t\n" +
                nameless + end);
}

TEST_F(StateTest, LocalsLineOfOddRecords) {
  struct {
    int params;
    std::vector<LocalSpec> locals;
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
    FunctionProto* f = buildProto({1, uint8_t(c.params), 0}, {}, c.locals, 0, "l.ixo");
    std::string text = listing(f);
    size_t start = text.find('\n', 1) + 1;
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
  EXPECT_EQ(listing(buildProto({7}, {}, {{"a", 0}}, 0, "e.ixo")),
            "\nmain of \"e.ixo\" (1 bytes at %p)\nlocals: (a)\n"
            "     0  07        STACK        \t7\n"
            "constants (0):\n");
}
