// Source programs for the tests of the bytecode tools on compiled code.
#pragma once

#include <string>
#include <vector>

// A program is marked numeric only when it sticks to numbers, globals and control flow; strings,
// tables, functions and calls rule it out.
struct ToolProgram {
  const char* what;
  std::string source;
  bool numeric;  // runs on the test's numeric machine
};

// Statements enough for word-form constants, word jumps and nested functions.
inline std::string largeProgram(int statements) {
  std::string out = "i = 0\n";
  for (int k = 0; k < statements; k++) {
    std::string n = std::to_string(k);
    switch (k % 4) {
      case 0: out += "v" + n + " = i + " + n + ".5\n"; break;
      // This case always follows case 0, so the variable tested was assigned just before: k = 1
      // tests v0 and sets s1.
      case 1: out += "if v" + std::to_string(k - 1) + " then s" + n + " = \"text" + n + "\" end\n"; break;
      case 2: out += "function f" + n + "(a, b) local c = a .. \"k" + n + "\" return c, b end\n"; break;
      default: out += "while i < " + n + " do i = i + 1 end\n";
    }
  }
  // The 80 statements in each of the next two bodies make the jumps over and back across them
  // long. The fractions 0.25 to 79.25 also add a new constant per line, while the loop body
  // repeats the same one.
  out += "if i then\n";
  for (int k = 0; k < 80; k++) out += "  u = i + " + std::to_string(k) + ".25\n";
  out += "end\nwhile i < 1 do\n";
  for (int k = 0; k < 80; k++) out += "  u = u + 1\n";
  return out + "  i = i + 1\nend\n";
}

inline std::vector<ToolProgram> toolPrograms() {
  return {
      {"loops and branches",
       "i = 0 s = 0\n"
       "while i < 10 do\n"
       "  if i < 5 then s = s + i elseif i == 7 then s = s - 1 else s = s + 2 end\n"
       "  i = i + 1\n"
       "end\n"
       "repeat s = s - 1 until s < 20\n"
       "t = s and 1 or 2\n",
       true},
      {"a string in the outer, a nested and again the outer function",
       "a = \"s\"\nfunction f() return \"s\" end\nb = \"s\"\nlocal x = 1\nc = x\n", false},
      {"parameters, locals, nested scopes and upvalues",
       "function g(a, b)\n  local c = a + b\n  if c then local d = c * 2 return d end\n"
       "  local h = function(y) return y + %c end\n  return h(b)\nend\nx = g(1, 2)\n",
       false},
      {"constructors, methods and fields",
       "t = {1, 2, 3; x = \"a\", y = \"b\"}\nt:m(\"a\")\nprint(t.x, t[\"y\"])\n", false},
      {"hundreds of constants and long jumps", largeProgram(400), false},
      {"a loop over many globals",
       [] {
         std::string s = "n = 0\nwhile n < 3 do\n";
         // Names repeat after 40 but numbers do not, so each global is assigned twice per pass and
         // the later value stays: w0 gets n + 0, then n + 40. The last pass has n = 2, which
         // leaves w0 at 42.
         for (int k = 0; k < 80; k++) s += "  w" + std::to_string(k % 40) + " = n + " + std::to_string(k) + "\n";
         return s + "  n = n + 1\nend\n";
       }(),
       true},
  };
}
