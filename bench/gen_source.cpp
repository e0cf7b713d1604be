// Writes a large, valid Ixo source on standard output, for the benchmarks.
//
//   gen_source [--lang L] wide SIZE [SEED]   many functions (global, method,
//                                 nested function expressions), about SIZE bytes
//   gen_source [--lang L] long SIZE [SEED]   one function whose body is about
//                                 SIZE bytes
//   gen_source [--lang L] chain SIZE BRANCHES [SEED]
//                                 functions that each hold one if/elseif
//                                 chain of BRANCHES branches, about SIZE
//                                 bytes in all
//   gen_source [--lang L] nest SIZE DEPTH [SEED]
//                                 copies of a function whose function
//                                 expressions nest DEPTH levels deep, every
//                                 level with locals, about SIZE bytes in all
//   gen_source globals COUNT [SEED]
//                                 COUNT one-line global functions, each with
//                                 its own name, global and constants
//
// The same arguments always give the same text. Everything generated stays
// within the language's limits: at most 20 pending operators per expression,
// 32 locals and 16 upvalues per function, stack depth and jump distances well
// below their limits, and few enough constants in any one function.
//
// --lang python|perl|tcl|javascript (not for globals) writes the same program (the same random
// choices, statement for statement) in another language, for comparing
// compilers; SIZE then counts the Ixo text, so the programs are the same
// whatever their own sizes. They are meant to be compiled, not run: names
// keep their Ixo roles (globals, locals, upvalues as the enclosing function's
// locals, fields), and each construct takes the nearest form the language
// has:
// - tables are dicts (Python), hash references (Perl), objects (JavaScript),
//   dicts built by "dict create" (Tcl); a list alone is a list or an array; a
//   table with both parts keys its list items 1, 2, ...
// - "..." is a rest parameter named arg (*arg, @arg, ...arg; in Tcl a last
//   parameter arg, so that every proc takes a fixed number of arguments);
//   "%x" is x, a closure variable where the language has them.
// - methods: Python assigns the function to the field after defining it,
//   Tcl names the proc g5.fn3; ":" calls are method calls.
// - repeat ... until c: Python and Tcl loop forever and break when c holds;
//   do ... end: a block of its own, "if True:" in Python, "if 1" in Tcl.
// - Tcl: every expression goes through expr (a plain word stays as it is),
//   fields and indexes through dict get and dict set; ".." becomes "+", as
//   expr has no concatenation; a function expression is a proc of its own
//   (lambdaN) put before the function that holds it, and the statements of
//   the main chunk are procs main1, main2, ... in their place, since Tcl
//   compiles a proc's body when it is first called.
// - Ixo's "a, b = x, y" is one list assignment in Python, Perl and
//   JavaScript, two sets in Tcl.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

enum class Lang { Ixo, Python, Perl, Tcl, JavaScript };

constexpr int kGlobalNames = 240;
constexpr int kFieldNames = 90;
constexpr int kStrings = 160;
constexpr int kMaxLocals = 26;   // per function, leaving room for parameters and "arg"
constexpr int kMaxUpvalues = 12;
// Float literals and nested prototypes each take a constant of their own.
constexpr int kMaxFreshConstants = 20000;
// Locals of nesting level n are named with kPrefixes[n] and a number; the
// letters of globals (g), fields (f), parameters (p) and main (m) are left
// out, so that no generated name refers to a local of an outer function.
constexpr char kPrefixes[] = "abcdehijklnoqrstuvwxyz";
constexpr int kMaxLevel = int(sizeof kPrefixes) - 2;
// A global function takes two constants (its name and its prototype) of the
// function that defines it; beyond this many, functions "groupK" define them
// by assignment.
constexpr int kGlobalsPerFunction = 32000;
constexpr int kMaxGlobalFunctions = 1000000;

struct Function {
  std::vector<std::string> locals;  // visible now, innermost last
  std::vector<std::string> outer;   // the enclosing function's locals, for "%"
  int counter = 0;
  int level = 0;
  int freshConstants = 0;
  int upvalues = 0;
};

// An assignment target: a variable, or a field or an index of one.
struct Target {
  std::string name;  // the variable, as named in Ixo
  bool global = false;
  enum Kind { Plain, Field, Index } kind = Plain;
  std::string key;  // the field name, or the index (a number literal)
};

// A function's parameters, as named in Ixo ("self" first for a method).
struct Parameters {
  std::vector<std::string> names;
  bool extra = false;  // "...": the rest arrive in arg
};

// The operators of arithmetic(), as written in each language.
struct OperatorSpelling {
  const char* ixo;
  const char* python;
  const char* perl;
  const char* tcl;
  const char* javascript;
};
constexpr OperatorSpelling kOperators[] = {
    {"+", "+", "+", "+", "+"},         {"-", "-", "-", "-", "-"},       {"*", "*", "*", "*", "*"},
    {"/", "/", "/", "/", "/"},         {"^", "**", "**", "**", "**"},   {"..", "+", ".", "+", "+"},
    {"==", "==", "==", "==", "=="},    {"~=", "!=", "!=", "!=", "!="},  {"<", "<", "<", "<", "<"},
    {">", ">", ">", ">", ">"},         {"<=", "<=", "<=", "<=", "<="},  {">=", ">=", ">=", ">=", ">="},
};
constexpr int kPowerOperator = 4;
// The operators of longExpression(): "+", "-", "*", "/", "..".
constexpr int kLongOperators[] = {0, 1, 2, 3, 5};

class Generator {
 public:
  Generator(uint32_t seed, Lang lang) : state_(seed * 2654435761u + 1), lang_(lang) {}

  std::string text;
  // The rounds of the shape's loop: run until the Ixo text reaches the size
  // asked for, or (limit >= 0) exactly as many as the Ixo program had.
  int rounds = 0;
  int limit = -1;

  // wide: top-level statements until the size is reached.
  void wide(size_t size) {
    prelude();
    int n = 0;
    while (keepGoing(size)) {
      int kind = pick(10);
      if (kind < 6) {
        topFunction("fn" + std::to_string(n++), false);
      } else if (kind < 8) {
        topFunction("fn" + std::to_string(n++), true);
      } else {
        Function main{};
        topStatement(main);
      }
    }
    closeMain();
  }

  // long: one function grows until the size is reached.
  void longBody(size_t size) {
    prelude();
    closeMain();
    Function f = newFunction(nullptr);
    f.locals = {"p1", "p2", "p3"};
    beginTop();
    openFunction("big", {{"p1", "p2", "p3"}, false}, false, "");
    while (keepGoing(size)) {
      // Straight-line runs with a loop or a conditional now and then, in
      // blocks that end their locals so the function never runs out. (The
      // Ixo text keeps its statements at the left margin.)
      indentLevel_ = 1;
      openBlock();
      indentLevel_ = lang_ == Lang::Ixo ? 0 : 2;
      size_t mark = f.locals.size();
      // No function expressions: each would enter the strings it uses into
      // this function's table again, and the table must stay below 64K.
      for (int i = 0; i < 12; i++) statement(f, 2, 0);
      f.locals.resize(mark);
      indentLevel_ = 1;
      closeBlock();
    }
    returnLine(name(f, "p1"));
    indentLevel_ = 0;
    closeFunction(false, "");
    endTop();
    mainLine(tcl() ? "big 1 2 3" : "big(1, 2, 3)" + statementEnd());
    closeMain();
  }

  // chain: functions made of one long if/elseif chain each. Every branch is
  // a few bytes of code, so even thousands of them keep the jump over the
  // rest of the chain within its 64K limit.
  void chain(size_t size, int branches) {
    prelude();
    closeMain();
    int copy = 0;
    do {
      Function f = newFunction(nullptr);
      f.locals = {"p1"};
      beginTop();
      openFunction("chain" + std::to_string(copy++), {{"p1"}, false}, false, "");
      indentLevel_ = 1;
      std::string p1 = name(f, "p1");
      for (int i = 0; i < branches; i++) {
        std::string condition = p1 + " " + spell(6) + " " + std::to_string(i);
        if (i == 0)
          ifLine(condition);
        else
          elseifLine(condition);
        std::string value = number(f);
        Target t{globalName(), true, Target::Plain, ""};
        indentLevel_ = 2;
        line(assignment(t, value));
        indentLevel_ = 1;
      }
      elseLine();
      indentLevel_ = 2;
      line(assignment(Target{globalName(), true, Target::Plain, ""}, p1));
      indentLevel_ = 1;
      endLine();
      indentLevel_ = 0;
      closeFunction(false, "");
      endTop();
    } while (keepGoing(size));
  }

  // nest: copies of one deeply nested function.
  void nest(size_t size, int depth) {
    prelude();
    closeMain();
    int copy = 0;
    do {
      Function f = newFunction(nullptr);
      f.locals = {"p1", "p2"};
      beginTop();
      openFunction("deep" + std::to_string(copy++), {{"p1", "p2"}, false}, false, "");
      nestedLevel(f, depth - 1, 1);
      // The Ixo text keeps the indentation the nest ended at.
      if (!ixo()) indentLevel_ = 0;
      closeFunction(false, "");
      endTop();
    } while (keepGoing(size));
  }

  // globals: one-line functions "fnI", each reading its own global "vI"
  // and holding its own number and string, so that both the chunk's global
  // names and the constants of the function defining them grow with COUNT.
  // Ixo only.
  void globals(int count) {
    const bool grouped = count > kGlobalsPerFunction;
    int group = 0;
    for (int i = 0; i < count; i++) {
      if (grouped && i % kGlobalsPerFunction == 0) {
        if (i > 0) line("end");
        line("function group" + std::to_string(group++) + "()");
      }
      const std::string n = std::to_string(i);
      const std::string offset = std::to_string(pick(100));
      // Only the main chunk takes function statements.
      const std::string head = grouped ? "  fn" + n + " = function(p)" : "function fn" + n + "(p)";
      line(head + " return v" + n + " * p + " + n + "." + offset + ", \"s" + n + "\" end");
    }
    if (grouped) {
      line("end");
      for (int k = 0; k < group; k++) line("group" + std::to_string(k) + "()");
    }
  }

 private:
  uint32_t state_;
  Lang lang_;
  int indentLevel_ = 0;
  // Tcl: procs of function expressions, put before the function that holds
  // them; the main proc being written, if any.
  std::string lifted_;
  int lambdas_ = 0;
  int mains_ = 0;
  bool mainOpen_ = false;

  std::string topText_;  // Tcl: the text before the top-level function being written

  // Tcl: the procs of a function's function expressions go before it; the
  // function is written aside until they are known.
  void beginTop() {
    if (tcl()) topText_.swap(text);
  }
  void endTop() {
    if (!tcl()) return;
    topText_ += lifted_;
    topText_ += text;
    text.swap(topText_);
    topText_.clear();
    lifted_.clear();
  }

  bool ixo() const { return lang_ == Lang::Ixo; }
  bool tcl() const { return lang_ == Lang::Tcl; }
  bool python() const { return lang_ == Lang::Python; }
  bool perl() const { return lang_ == Lang::Perl; }
  bool javascript() const { return lang_ == Lang::JavaScript; }
  bool braces() const { return perl() || javascript() || tcl(); }

  bool keepGoing(size_t size) {
    bool more = limit >= 0 ? rounds < limit : text.size() < size;
    if (more) rounds++;
    return more;
  }

  uint32_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  int pick(int n) { return int(next() % uint32_t(n)); }
  bool chance(int percent) { return pick(100) < percent; }

  void line(const std::string& s) {
    text.append(size_t(indentLevel_) * 2, ' ');
    text += s;
    text += '\n';
  }

  // Statements of the main chunk; in Tcl inside a main proc.
  void mainLine(const std::string& s) {
    if (tcl() && !mainOpen_) {
      text += "proc main" + std::to_string(++mains_) + " {} {\n";
      mainOpen_ = true;
      indentLevel_ = 1;
      line(s);
      indentLevel_ = 0;
      return;
    }
    if (tcl()) indentLevel_ = 1;
    line(s);
    if (tcl()) indentLevel_ = 0;
  }
  void closeMain() {
    if (!mainOpen_) return;
    text += "}\n";
    mainOpen_ = false;
  }

  // ------------------------------------------------------------ spelling

  const char* spell(int op) const {
    const OperatorSpelling& o = kOperators[op];
    switch (lang_) {
      case Lang::Ixo: return o.ixo;
      case Lang::Python: return o.python;
      case Lang::Perl: return o.perl;
      case Lang::Tcl: return o.tcl;
      case Lang::JavaScript: return o.javascript;
    }
    return o.ixo;
  }

  std::string statementEnd() const { return perl() || javascript() ? ";" : ""; }

  // A variable read: global, local (parameters, self and arg included) or,
  // with upvalue, a local of the enclosing function.
  std::string ref(const std::string& n, bool global, bool upvalue = false) const {
    switch (lang_) {
      case Lang::Ixo: return upvalue ? "%" + n : n;
      case Lang::Perl: return "$" + n;
      case Lang::Tcl: return global ? "$::" + n : "$" + n;
      default: return n;
    }
  }
  std::string name(const Function&, const std::string& n) const { return ref(n, false); }

  std::string nil() const {
    switch (lang_) {
      case Lang::Ixo: return "nil";
      case Lang::Python: return "None";
      case Lang::Perl: return "undef()";  // undef alone would take the operand after it
      case Lang::Tcl: return "{}";
      case Lang::JavaScript: return "null";
    }
    return "nil";
  }

  // Tcl: whether an expression can stand as a command word as it is (a
  // number, a variable, a string, a bracketed command); else it goes
  // through expr.
  static bool isTclWord(const std::string& e) {
    if (e.empty() || e[0] == '-' || e[0] == '!' || e[0] == '(') return false;
    int depth = 0;
    bool quoted = false;
    for (size_t i = 0; i < e.size(); i++) {
      char c = e[i];
      if (c == '\\') {
        i++;
      } else if (c == '"' && depth == 0) {
        quoted = !quoted;
      } else if (!quoted && (c == '[' || c == '{')) {
        depth++;
      } else if (!quoted && (c == ']' || c == '}')) {
        depth--;
      } else if (c == ' ' && depth == 0 && !quoted) {
        return false;
      }
    }
    return true;
  }
  std::string word(const std::string& e) const {
    if (!tcl() || isTclWord(e)) return e;
    return "[expr {" + e + "}]";
  }

  std::string fieldOf(const std::string& base, const std::string& field) const {
    if (perl()) return base + "->{" + field + "}";
    if (tcl()) return "[dict get " + base + " " + field + "]";
    return base + "." + field;
  }
  std::string indexOf(const std::string& base, const std::string& key) const {
    if (perl()) return base + "->{ " + key + " }";
    if (tcl()) return "[dict get " + base + " " + word(key) + "]";
    return base + "[ " + key + " ]";
  }

  std::string argumentList(const std::vector<std::string>& args) const {
    std::string s;
    for (const std::string& a : args) {
      if (tcl()) {
        s += " " + word(a);
      } else {
        if (!s.empty()) s += ", ";
        s += a;
      }
    }
    return tcl() ? s : "(" + s + ")";
  }
  // A call as a statement; callValue() as an expression.
  std::string callStatement(const std::string& function, const std::vector<std::string>& args) const {
    if (perl()) return function + "->" + argumentList(args) + ";";
    return function + argumentList(args) + statementEnd();
  }
  std::string callValue(const std::string& function, const std::vector<std::string>& args) const {
    if (perl()) return function + "->" + argumentList(args);
    if (tcl()) return "[" + function + argumentList(args) + "]";
    return function + argumentList(args);
  }
  std::string methodStatement(const std::string& object, const std::string& method,
                              const std::vector<std::string>& args) const {
    if (ixo()) return object + ":" + method + argumentList(args);
    if (perl()) return object + "->" + method + argumentList(args) + ";";
    if (tcl()) return object + " " + method + argumentList(args);
    return object + "." + method + argumentList(args) + statementEnd();
  }
  std::string methodValue(const std::string& object, const std::string& method,
                          const std::vector<std::string>& args) const {
    if (tcl()) return "[" + methodStatement(object, method, args) + "]";
    std::string s = methodStatement(object, method, args);
    if (perl() || javascript()) s.pop_back();
    return s;
  }

  std::string assignment(const Target& t, const std::string& value) const {
    if (tcl()) {
      std::string variable = t.global ? "::" + t.name : t.name;
      if (t.kind == Target::Plain) return "set " + variable + " " + word(value);
      return "dict set " + variable + " " + t.key + " " + word(value);
    }
    return targetText(t) + " = " + value + statementEnd();
  }
  std::string targetText(const Target& t) const {
    std::string base = ref(t.name, t.global);
    if (t.kind == Target::Field) return ixo() || python() || javascript() ? base + "." + t.key : fieldOf(base, t.key);
    if (t.kind == Target::Index) return indexOf(base, t.key);
    return base;
  }

  std::string localDeclaration(const std::string& n, const std::string& value) const {
    switch (lang_) {
      case Lang::Ixo: return "local " + n + " = " + value;
      case Lang::Python: return n + " = " + value;
      case Lang::Perl: return "my $" + n + " = " + value + ";";
      case Lang::Tcl: return "set " + n + " " + word(value);
      case Lang::JavaScript: return "let " + n + " = " + value + ";";
    }
    return "";
  }

  // ------------------------------------------------------- control lines

  void ifLine(const std::string& c) {
    if (ixo()) return line("if " + c + " then");
    if (python()) return line("if " + c + ":");
    if (tcl()) return line("if {" + c + "} {");
    line("if (" + c + ") {");
  }
  void elseifLine(const std::string& c) {
    if (ixo()) return line("elseif " + c + " then");
    if (python()) return line("elif " + c + ":");
    if (tcl()) return line("} elseif {" + c + "} {");
    line(std::string(perl() ? "} elsif (" : "} else if (") + c + ") {");
  }
  void elseLine() {
    if (ixo()) return line("else");
    line(python() ? "else:" : "} else {");
  }
  void endLine() {
    if (ixo()) return line("end");
    if (braces()) line("}");
  }
  void whileLine(const std::string& c) {
    if (ixo()) return line("while " + c + " do");
    if (python()) return line("while " + c + ":");
    if (tcl()) return line("while {" + c + "} {");
    line("while (" + c + ") {");
  }
  void repeatLine() {
    if (ixo()) return line("repeat");
    if (python()) return line("while True:");
    if (tcl()) return line("while 1 {");
    line("do {");
  }
  // After the loop's body, at the body's indentation for Python and Tcl.
  void untilLine(const std::string& c) {
    if (ixo()) return line("until " + c);
    if (python() || tcl()) {
      indentLevel_++;
      line(python() ? "if " + c + ": break" : "if {" + c + "} break");
      indentLevel_--;
      if (tcl()) line("}");
      return;
    }
    line(perl() ? "} until (" + c + ");" : "} while (!(" + c + "));");
  }
  void openBlock() {
    if (ixo()) return line("do");
    if (python()) return line("if True:");
    line(tcl() ? "if 1 {" : "{");
  }
  void closeBlock() { endLine(); }
  void returnLine(const std::string& e) {
    if (tcl()) return line("return " + word(e));
    line("return " + e + statementEnd());
  }

  // -------------------------------------------------------------- functions

  std::string parameterText(const Parameters& p) const {
    std::string s;
    for (size_t i = 0; i < p.names.size(); i++) {
      if (i > 0) s += tcl() ? " " : ", ";
      s += p.names[i];
    }
    if (p.extra && !ixo()) {
      if (!s.empty()) s += tcl() ? " " : ", ";
      s += python() ? "*arg" : javascript() ? "...arg" : "arg";
    } else if (p.extra) {
      s += p.names.empty() ? "..." : ", ...";
    }
    return s;
  }

  // Perl: the line that takes the arguments, at the body's indentation.
  std::string perlArguments(const Parameters& p) const {
    if (p.names.empty() && !p.extra) return "";
    std::string s = "my (";
    for (size_t i = 0; i < p.names.size(); i++) s += (i > 0 ? ", $" : "$") + p.names[i];
    if (p.extra) s += p.names.empty() ? "@arg" : ", @arg";
    s += ") = @_;";
    if (p.extra) s += " my $arg = \\@arg;";
    return s;
  }

  // The header of a top-level function (a global one, or a method of
  // object when it is not empty). Ixo writes the "self" of a method itself.
  void openFunction(const std::string& fname, const Parameters& p, bool method, const std::string& object) {
    Parameters shown = p;
    if (method && ixo()) shown.names.erase(shown.names.begin());
    switch (lang_) {
      case Lang::Ixo:
        line("function " + (method ? object + ":" : "") + fname + "(" + parameterText(shown) + ")");
        break;
      case Lang::Python: line("def " + fname + "(" + parameterText(shown) + "):"); break;
      case Lang::Perl:
        line(method ? "$" + object + "->{" + fname + "} = sub {" : "sub " + fname + " {");
        if (!perlArguments(shown).empty()) {
          indentLevel_++;
          line(perlArguments(shown));
          indentLevel_--;
        }
        break;
      case Lang::Tcl:
        line("proc " + (method ? object + "." : "") + fname + " {" + parameterText(shown) + "} {");
        break;
      case Lang::JavaScript:
        line(method ? object + "." + fname + " = function(" + parameterText(shown) + ") {"
                    : "function " + fname + "(" + parameterText(shown) + ") {");
        break;
    }
  }
  void closeFunction(bool method, const std::string& object, const std::string& fname = "") {
    switch (lang_) {
      case Lang::Ixo: line("end"); break;
      case Lang::Python:
        if (method) line(object + "." + fname + " = " + fname);
        break;
      case Lang::Perl:
      case Lang::JavaScript: line(method ? "};" : "}"); break;
      case Lang::Tcl: line("}"); break;
    }
  }

  // A function expression's text, for the statement "local NAME = function
  // ... end" at the current indentation (the body is indented one more).
  std::string functionValue(const std::string& n, const Parameters& p, const std::string& body) {
    std::string indent(size_t(indentLevel_) * 2, ' ');
    std::string inner(size_t(indentLevel_ + 1) * 2, ' ');
    switch (lang_) {
      case Lang::Ixo: return "local " + n + " = function(" + parameterText(p) + ")\n" + body + indent + "end";
      case Lang::Python: {
        std::string b = body;
        if (!b.empty() && b.back() == '\n') b.pop_back();
        return "def " + n + "(" + parameterText(p) + "):\n" + b;
      }
      case Lang::Perl: {
        std::string arguments = perlArguments(p);
        return "my $" + n + " = sub {\n" + (arguments.empty() ? "" : inner + arguments + "\n") + body + indent + "};";
      }
      case Lang::JavaScript: return "let " + n + " = function(" + parameterText(p) + ") {\n" + body + indent + "};";
      case Lang::Tcl: {
        std::string proc = "lambda" + std::to_string(++lambdas_);
        lifted_ += "proc " + proc + " {" + parameterText(p) + "} {\n" + body + "}\n";
        return "set " + n + " " + proc;
      }
    }
    return "";
  }

  // ------------------------------------------------------------ generation

  static Function newFunction(const Function* enclosing) {
    Function f{};
    if (enclosing != nullptr) {
      f.level = enclosing->level + 1;
      for (const std::string& n : enclosing->locals)
        if (n != "arg" && n != "self") f.outer.push_back(n);
    }
    return f;
  }

  std::string globalName() { return "g" + std::to_string(pick(kGlobalNames)); }
  std::string global() { return ref(globalName(), true); }
  std::string field() { return "f" + std::to_string(pick(kFieldNames)); }

  std::string stringLiteral() {
    int k = pick(kStrings);
    std::string n = std::to_string(k);
    switch (k % 4) {
      case 0: return "\"s" + n + "\"";
      case 1: return perl() || tcl() ? "\"word " + n + "\\t\\\"q\\\"\"" : "'word " + n + "\\t\\\"q\\\"'";
      // "\65" is a decimal escape in Ixo, "A".
      case 2: return ixo() ? "\"line\\n" + n + "\\65\"" : "\"line\\n" + n + "\\x41\"";
      default:
        switch (lang_) {
          case Lang::Ixo: return "[[long " + n + " text]]";
          case Lang::Python: return "\"\"\"long " + n + " text\"\"\"";
          case Lang::Perl: return "q{long " + n + " text}";
          case Lang::Tcl: return "{long " + n + " text}";
          case Lang::JavaScript: return "`long " + n + " text`";
        }
    }
    return "";
  }

  std::string number(Function& f) {
    if (f.freshConstants < kMaxFreshConstants && chance(15)) {
      f.freshConstants++;
      static const char* const floats[] = {"0.5", "3.25", "1e5", "2.5e-3", "70000", "0.125", "99.75"};
      return floats[pick(7)];
    }
    return std::to_string(pick(chance(80) ? 100 : 3000));
  }

  std::string localName(Function& f) { return f.locals[size_t(pick(int(f.locals.size())))]; }
  std::string local(Function& f) { return ref(localName(f), false); }

  std::string upvalue(Function& f) {
    if (f.outer.empty() || f.upvalues >= kMaxUpvalues) return global();
    // Reusing an upvalue costs no slot; a fresh one might, so count generously.
    f.upvalues++;
    return ref(f.outer[size_t(pick(int(f.outer.size())))], false, true);
  }

  std::string variable(Function& f) {
    int k = pick(10);
    if (k < 5 && !f.locals.empty()) return local(f);
    if (k < 6 && f.level > 0) return upvalue(f);
    return global();
  }

  std::vector<std::string> arguments(Function& f, int depth) {
    std::vector<std::string> args;
    int n = pick(4);
    for (int i = 0; i < n; i++) args.push_back(expression(f, depth + 1));
    return args;
  }

  // An operand that starts with neither "-" nor "not". Where one line of
  // the original gathered several choices, they are made from the right, as
  // the concatenation that wrote them evaluated them.
  std::string atom(Function& f, int depth) {
    int k = pick(depth >= 2 ? 6 : 13);
    switch (k) {
      case 0: case 1: return number(f);
      case 2: return stringLiteral();
      case 3: case 4: return variable(f);
      case 5: {
        std::string name = field();
        return fieldOf(global(), name);
      }
      case 6: {
        std::string key = expression(f, depth + 1);
        return indexOf(variable(f), key);
      }
      case 7: {
        std::vector<std::string> args = arguments(f, depth);
        return callValue(global(), args);
      }
      case 8: {
        std::vector<std::string> args = arguments(f, depth);
        std::string method = field();
        return methodValue(global(), method, args);
      }
      case 9: return constructor(f, depth + 1, false);
      case 10: return "(" + expression(f, depth + 1) + ")";
      case 11: return nil();
      default: {
        std::string name = field();
        return fieldOf(variable(f), name);
      }
    }
  }

  // A prefix operator on an operand, followed by the operator after it
  // (-1: none).
  std::string prefixed(int prefix, const std::string& operand, int following) const {
    if (prefix > 1) return operand;
    if (ixo()) return (prefix == 0 ? "-" : "not ") + operand;
    if (python()) return prefix == 0 ? "-" + operand : "(not " + operand + ")";
    // JavaScript takes no prefix operator on the left of "**".
    std::string s = (prefix == 0 ? "-" : "!") + operand;
    return javascript() && following == kPowerOperator ? "(" + s + ")" : s;
  }

  // At most six operands: even with one prefix operator each, the pending
  // operators of one expression stay far below twenty.
  std::string arithmetic(Function& f, int depth) {
    int n = 1 + pick(depth == 0 ? 6 : depth == 1 ? 3 : 2);
    std::vector<int> ops, prefixes;
    std::vector<std::string> operands;
    for (int i = 0; i < n; i++) {
      if (i > 0) ops.push_back(pick(12));
      prefixes.push_back(pick(12));
      operands.push_back(atom(f, depth));
    }
    std::string s;
    for (int i = 0; i < n; i++) {
      if (i > 0) s += std::string(" ") + spell(ops[size_t(i - 1)]) + " ";
      int following = i + 1 < n ? ops[size_t(i)] : -1;
      // A Python "not" as the first operand takes the rest with it, which
      // is still valid; inside it needs its parentheses.
      if (python() && prefixes[size_t(i)] == 1 && i == 0)
        s += "not " + operands[0];
      else
        s += prefixed(prefixes[size_t(i)], operands[size_t(i)], following);
    }
    return s;
  }

  std::string expression(Function& f, int depth) {
    std::string s = arithmetic(f, depth);
    if (depth < 2 && chance(20)) {
      std::string right = arithmetic(f, depth + 1);
      bool conjunction = chance(50);
      if (ixo() || python())
        s += (conjunction ? " and " : " or ") + right;
      else
        s += (conjunction ? " && " : " || ") + right;
    }
    return s;
  }

  // A list part, a record part, or both. Long lists only where the stack
  // has room for their 64-item flushes.
  std::string constructor(Function& f, int depth, bool big) {
    int listItems = pick(big ? 150 : 5);
    int recordItems = pick(big ? 40 : 4);
    std::vector<std::string> list;
    std::vector<std::pair<std::string, std::string>> record;  // key (as a field name or a literal), value
    std::vector<bool> named;
    for (int i = 0; i < listItems; i++)
      list.push_back(big ? (chance(50) ? number(f) : stringLiteral()) : expression(f, depth + 1));
    for (int i = 0; i < recordItems; i++) {
      bool isName = chance(70);
      std::string key = isName ? "f" + std::to_string(i % kFieldNames) : stringLiteral();
      record.emplace_back(key, big ? number(f) : expression(f, depth + 1));
      named.push_back(isName);
    }
    // The Ixo choices that follow depend on which parts are empty.
    bool trailingComma = false, listFirst = false;
    if (!list.empty() && record.empty()) trailingComma = chance(30);
    if (!list.empty() && !record.empty()) listFirst = chance(50);

    if (ixo()) {
      std::string l, r;
      for (size_t i = 0; i < list.size(); i++) l += (i > 0 ? ", " : "") + list[i];
      for (size_t i = 0; i < record.size(); i++)
        r += (i > 0 ? ", " : "") + (named[i] ? record[i].first : "[ " + record[i].first + " ]") + " = " + record[i].second;
      if (l.empty()) return "{" + r + "}";
      if (r.empty()) return "{" + l + (trailingComma ? ",}" : "}");
      return listFirst ? "{" + l + "; " + r + "}" : "{" + r + "; " + l + "}";
    }
    // A list alone.
    if (record.empty() && !list.empty()) {
      std::string s;
      for (size_t i = 0; i < list.size(); i++) s += (i > 0 ? (tcl() ? " " : ", ") : "") + word(list[i]);
      if (tcl()) return "[list " + s + "]";
      return "[" + s + (trailingComma ? ",]" : "]");
    }
    // Keys and values, the list items keyed by their position.
    std::vector<std::pair<std::string, std::string>> pairs;
    auto addList = [&] {
      for (size_t i = 0; i < list.size(); i++) pairs.emplace_back(std::to_string(i + 1), list[i]);
    };
    auto addRecord = [&] {
      for (size_t i = 0; i < record.size(); i++) {
        const std::string& key = record[i].first;
        std::string k = key;
        if (named[i] && python()) k = "\"" + key + "\"";
        if (!named[i] && javascript()) k = "[" + key + "]";
        pairs.emplace_back(k, record[i].second);
      }
    };
    if (listFirst) {
      addList();
      addRecord();
    } else {
      addRecord();
      addList();
    }
    std::string s;
    for (size_t i = 0; i < pairs.size(); i++) {
      if (tcl()) {
        s += " " + word(pairs[i].first) + " " + word(pairs[i].second);
        continue;
      }
      if (i > 0) s += ", ";
      s += pairs[i].first + (perl() ? " => " : ": ") + pairs[i].second;
    }
    if (tcl()) return "[dict create" + s + "]";
    return (perl() ? "+{" : "{") + s + "}";
  }

  // A long chain of simple operands; left-grouping operators of at most two
  // priorities keep at most two of them pending.
  std::string longExpression(Function& f) {
    int n = 20 + pick(60);
    std::string s = atom(f, 2);
    for (int i = 1; i < n; i++) {
      std::string operand = atom(f, 2);
      s += std::string(" ") + spell(kLongOperators[pick(5)]) + " " + operand;
    }
    return s;
  }

  std::string newLocal(Function& f) {
    std::string n = kPrefixes[f.level] + std::to_string(++f.counter);
    f.locals.push_back(n);
    return n;
  }

  // Never an upvalue: "%" may not follow an expression, so no statement
  // starts with one.
  Target target(Function& f) {
    int k = pick(6);
    bool isLocal = k % 2 == 0 && !f.locals.empty();
    Target t;
    t.global = !isLocal;
    t.name = isLocal ? localName(f) : globalName();
    if (k < 4) return t;
    if (k < 5) {
      t.kind = Target::Field;
      t.key = field();
      return t;
    }
    t.kind = Target::Index;
    t.key = number(f);
    return t;
  }

  // Returns the statement "local NAME = function ... end" for the name the
  // caller gives once the body is written.
  struct FunctionExpression {
    Parameters parameters;
    std::string body;
  };

  FunctionExpression functionExpression(Function& f, int bodyStatements, int functionsAllowed) {
    Function inner = newFunction(&f);
    FunctionExpression e;
    int params = pick(3);
    for (int i = 0; i < params; i++) e.parameters.names.push_back(newLocal(inner));
    if (chance(20)) {
      e.parameters.extra = true;
      inner.locals.push_back("arg");
    }
    std::string saved;
    saved.swap(text);
    indentLevel_++;
    for (int i = 0; i < bodyStatements; i++) statement(inner, 1, functionsAllowed - 1);
    if (chance(60)) returnLine(expression(inner, 1));
    indentLevel_--;
    e.body.swap(text);
    text.swap(saved);
    f.freshConstants++;
    return e;
  }

  // One statement; `nesting` bounds loops and conditionals inside it.
  void statement(Function& f, int nesting, int functionsAllowed) {
    int k = pick(nesting > 0 ? 20 : 12);
    switch (k) {
      case 0: case 1: case 2:
        if (int(f.locals.size()) < kMaxLocals) {
          std::string value = expression(f, 0);
          line(localDeclaration(newLocal(f), value));
          return;
        }
        [[fallthrough]];
      case 3: case 4: case 5: {
        std::string value = expression(f, 0);
        line(assignment(target(f), value));
        return;
      }
      case 6:
        if (chance(50)) {
          std::string second = expression(f, 1);
          std::string first = expression(f, 1);
          Target t2 = target(f);
          Target t1 = target(f);
          if (ixo())
            line(targetText(t1) + ", " + targetText(t2) + " = " + first + ", " + second);
          else if (python())
            line(targetText(t1) + ", " + targetText(t2) + " = " + first + ", " + second);
          else if (perl())
            line("(" + targetText(t1) + ", " + targetText(t2) + ") = (" + first + ", " + second + ");");
          else if (javascript())
            line("[" + targetText(t1) + ", " + targetText(t2) + "] = [" + first + ", " + second + "];");
          else
            line(assignment(t1, first) + "; " + assignment(t2, second));
        } else {
          std::string value = longExpression(f);
          line(assignment(target(f), value));
        }
        return;
      case 7: case 8: {
        std::vector<std::string> args = arguments(f, 0);
        line(callStatement(global(), args));
        return;
      }
      case 9: {
        std::vector<std::string> args = arguments(f, 0);
        std::string method = field();
        line(methodStatement(global(), method, args));
        return;
      }
      case 10:
        if (functionsAllowed > 0 && f.level < kMaxLevel && f.freshConstants < kMaxFreshConstants &&
            int(f.locals.size()) < kMaxLocals) {
          FunctionExpression e = functionExpression(f, 3 + pick(4), functionsAllowed);
          std::string n = newLocal(f);
          std::string value = functionValue(n, e.parameters, e.body);
          line(value);
          return;
        } else {
          std::string value = constructor(f, 1, false);
          line(assignment(target(f), value));
        }
        return;
      case 11: {
        bool big = chance(10);
        std::string value = constructor(f, 1, big);
        line(assignment(target(f), value));
        return;
      }
      case 12: case 13: case 14:
        conditional(f, nesting);
        return;
      case 15: case 16:
        whileLine(expression(f, 1));
        block(f, nesting - 1, 2 + pick(4));
        endLine();
        return;
      case 17:
        repeatLine();
        block(f, nesting - 1, 2 + pick(4));
        untilLine(expression(f, 1));
        return;
      default:
        openBlock();
        block(f, nesting - 1, 2 + pick(3));
        closeBlock();
        return;
    }
  }

  void block(Function& f, int nesting, int statements) {
    size_t mark = f.locals.size();
    indentLevel_++;
    for (int i = 0; i < statements; i++) statement(f, nesting, 0);
    indentLevel_--;
    f.locals.resize(mark);
  }

  void conditional(Function& f, int nesting) {
    ifLine(expression(f, 1));
    block(f, nesting - 1, 1 + pick(4));
    int branches = pick(4);
    for (int i = 0; i < branches; i++) {
      elseifLine(expression(f, 1));
      block(f, nesting - 1, 1 + pick(3));
    }
    if (chance(50)) {
      elseLine();
      block(f, nesting - 1, 1 + pick(3));
    }
    endLine();
  }

  void prelude() {
    line(ixo() ? "-- generated benchmark input" : javascript() ? "// generated benchmark input" : "# generated benchmark input");
    for (int i = 0; i < 8; i++) {
      std::string n = std::to_string(i);
      Target t{"g" + n, true, Target::Plain, ""};
      std::string value;
      switch (lang_) {
        case Lang::Ixo: value = "{n = " + n + "}"; break;
        case Lang::Python: value = "{\"n\": " + n + "}"; break;
        case Lang::Perl: value = "+{n => " + n + "}"; break;
        case Lang::Tcl: value = "[dict create n " + n + "]"; break;
        case Lang::JavaScript: value = "{n: " + n + "}"; break;
      }
      mainLine(assignment(t, value));
    }
  }

  void topStatement(Function& main) {
    switch (pick(3)) {
      case 0: {
        bool big = chance(30);
        std::string value = constructor(main, 1, big);
        mainLine(assignment(Target{globalName(), true, Target::Plain, ""}, value));
        return;
      }
      case 1: {
        std::string value = expression(main, 1);
        std::string name = field();
        mainLine(assignment(Target{globalName(), true, Target::Field, name}, value));
        return;
      }
      default: {
        std::vector<std::string> args = arguments(main, 0);
        mainLine(callStatement(global(), args));
        return;
      }
    }
  }

  void topFunction(const std::string& fname, bool method) {
    closeMain();
    Function f = newFunction(nullptr);
    Parameters p;
    std::string object;
    if (method) {
      object = globalName();
      f.locals.push_back("self");
      p.names.push_back("self");
    }
    int params = pick(4);
    for (int i = 0; i < params; i++) p.names.push_back(newLocal(f));
    if (chance(15)) {
      p.extra = true;
      f.locals.push_back("arg");
    }
    beginTop();
    openFunction(fname, p, method, object);
    indentLevel_++;
    int statements = 4 + pick(14);
    for (int i = 0; i < statements; i++) statement(f, 2, 2);
    if (chance(70)) returnLine(expression(f, 0));
    indentLevel_--;
    closeFunction(method, object, fname);
    endTop();
  }

  // One level of the nest: locals, a loop, then the next level as a local
  // function expression that it calls.
  void nestedLevel(Function& f, int remaining, int indent) {
    indentLevel_ = indent;
    for (int i = 0; i < 3; i++) {
      std::string value = expression(f, 1);
      line(localDeclaration(newLocal(f), value));
    }
    statement(f, 1, 0);
    statement(f, 1, 0);
    if (remaining > 0) {
      Function inner = newFunction(&f);
      std::string n = newLocal(f);
      Parameters p{{newLocal(inner)}, false};
      std::string saved;
      saved.swap(text);
      nestedLevel(inner, remaining - 1, indent + 1);
      indentLevel_ = indent;
      std::string body;
      body.swap(text);
      text.swap(saved);
      line(functionValue(n, p, body));
      line(callStatement(ref(n, false), {local(f)}));
    }
    returnLine(expression(f, 1));
  }
};

}  // namespace

int main(int argc, char** argv) {
  Lang lang = Lang::Ixo;
  if (argc >= 3 && std::strcmp(argv[1], "--lang") == 0) {
    std::string name = argv[2];
    if (name == "python") {
      lang = Lang::Python;
    } else if (name == "perl") {
      lang = Lang::Perl;
    } else if (name == "tcl") {
      lang = Lang::Tcl;
    } else if (name == "javascript") {
      lang = Lang::JavaScript;
    } else if (name != "ixo") {
      std::fprintf(stderr, "gen_source: unknown language %s (ixo, python, perl, tcl, javascript)\n", name.c_str());
      return 1;
    }
    argc -= 2;
    argv += 2;
  }
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: gen_source [--lang ixo|python|perl|tcl|javascript] wide|long SIZE [SEED] | chain SIZE "
                 "BRANCHES [SEED] | nest SIZE DEPTH [SEED] | globals COUNT [SEED]\n");
    return 1;
  }
  std::string shape = argv[1];
  size_t size = size_t(std::strtoull(argv[2], nullptr, 10));
  int depth = 0;
  int seedArg = 3;
  if (shape == "chain") {
    if (argc < 4 || std::atoi(argv[3]) < 1 || std::atoi(argv[3]) > 3000) {
      std::fprintf(stderr, "gen_source: chain needs a branch count of 1 to 3000\n");
      return 1;
    }
    depth = std::atoi(argv[3]);
    seedArg = 4;
  } else if (shape == "nest") {
    if (argc < 4) {
      std::fprintf(stderr, "gen_source: nest needs a depth\n");
      return 1;
    }
    depth = std::atoi(argv[3]);
    seedArg = 4;
    if (depth < 1 || depth > kMaxLevel + 1) {
      std::fprintf(stderr, "gen_source: depth must be 1 to %d\n", kMaxLevel + 1);
      return 1;
    }
  }
  if (shape == "globals" && (size < 1 || size > size_t(kMaxGlobalFunctions))) {
    std::fprintf(stderr, "gen_source: globals needs a count of 1 to %d\n", kMaxGlobalFunctions);
    return 1;
  }
  if (shape == "globals" && lang != Lang::Ixo) {
    std::fprintf(stderr, "gen_source: globals is written in Ixo only\n");
    return 1;
  }
  if (shape != "wide" && shape != "long" && shape != "chain" && shape != "nest" && shape != "globals") {
    std::fprintf(stderr, "gen_source: unknown shape %s\n", shape.c_str());
    return 1;
  }
  uint32_t seed = argc > seedArg ? uint32_t(std::strtoul(argv[seedArg], nullptr, 10)) : 1;
  auto generate = [&](Generator& g) {
    if (shape == "wide") {
      g.wide(size);
    } else if (shape == "long") {
      g.longBody(size);
    } else if (shape == "chain") {
      g.chain(size, depth);
    } else if (shape == "nest") {
      g.nest(size, depth);
    } else {
      g.globals(int(size));
    }
  };
  Generator program(seed, Lang::Ixo);
  generate(program);
  if (lang == Lang::Ixo) {
    std::fwrite(program.text.data(), 1, program.text.size(), stdout);
    return 0;
  }
  // The same program in the other language: as many rounds as the Ixo text
  // took to reach the size.
  Generator translation(seed, lang);
  translation.limit = program.rounds;
  generate(translation);
  std::fwrite(translation.text.data(), 1, translation.text.size(), stdout);
  return 0;
}
