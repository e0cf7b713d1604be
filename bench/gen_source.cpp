// Writes a large, valid Ixo source on standard output, for the benchmarks.
//
//   gen_source wide SIZE [SEED]   many functions (global, method, nested
//                                 function expressions), about SIZE bytes
//   gen_source long SIZE [SEED]   one function whose body is about SIZE bytes
//   gen_source chain SIZE BRANCHES [SEED]
//                                 functions that each hold one if/elseif
//                                 chain of BRANCHES branches, about SIZE
//                                 bytes in all
//   gen_source nest SIZE DEPTH [SEED]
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
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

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

class Generator {
 public:
  explicit Generator(uint32_t seed) : state_(seed * 2654435761u + 1) {}

  std::string text;

  // wide: top-level statements until the size is reached.
  void wide(size_t size) {
    prelude();
    int n = 0;
    while (text.size() < size) {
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
  }

  // long: one function grows until the size is reached.
  void longBody(size_t size) {
    prelude();
    Function f = newFunction(nullptr);
    line("function big(p1, p2, p3)");
    f.locals = {"p1", "p2", "p3"};
    while (text.size() < size) {
      // Straight-line runs with a loop or a conditional now and then, in
      // blocks that end their locals so the function never runs out.
      line("  do");
      size_t mark = f.locals.size();
      // No function expressions: each would enter the strings it uses into
      // this function's table again, and the table must stay below 64K.
      for (int i = 0; i < 12; i++) statement(f, 2, 0);
      f.locals.resize(mark);
      line("  end");
    }
    line("  return p1");
    line("end");
    line("big(1, 2, 3)");
  }

  // chain: functions made of one long if/elseif chain each. Every branch is
  // a few bytes of code, so even thousands of them keep the jump over the
  // rest of the chain within its 64K limit.
  void chain(size_t size, int branches) {
    prelude();
    int copy = 0;
    do {
      Function f = newFunction(nullptr);
      f.locals = {"p1"};
      line("function chain" + std::to_string(copy++) + "(p1)");
      indentLevel_ = 1;
      for (int i = 0; i < branches; i++) {
        line(std::string(i == 0 ? "if" : "elseif") + " p1 == " + std::to_string(i) + " then");
        line("  " + global() + " = " + number(f));
      }
      line("else");
      line("  " + global() + " = p1");
      line("end");
      indentLevel_ = 0;
      line("end");
    } while (text.size() < size);
  }

  // nest: copies of one deeply nested function.
  void nest(size_t size, int depth) {
    prelude();
    int copy = 0;
    do {
      Function f = newFunction(nullptr);
      line("function deep" + std::to_string(copy++) + "(p1, p2)");
      f.locals = {"p1", "p2"};
      nestedLevel(f, depth - 1, 1);
      line("end");
    } while (text.size() < size);
  }

  // globals: one-line functions "fnI", each reading its own global "vI"
  // and holding its own number and string, so that both the chunk's global
  // names and the constants of the function defining them grow with COUNT.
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
  int indentLevel_ = 0;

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

  static Function newFunction(const Function* enclosing) {
    Function f{};
    if (enclosing != nullptr) {
      f.level = enclosing->level + 1;
      for (const std::string& name : enclosing->locals)
        if (name != "arg" && name != "self") f.outer.push_back(name);
    }
    return f;
  }

  std::string global() { return "g" + std::to_string(pick(kGlobalNames)); }
  std::string field() { return "f" + std::to_string(pick(kFieldNames)); }

  std::string stringLiteral() {
    int k = pick(kStrings);
    switch (k % 4) {
      case 0: return "\"s" + std::to_string(k) + "\"";
      case 1: return "'word " + std::to_string(k) + "\\t\\\"q\\\"'";
      case 2: return "\"line\\n" + std::to_string(k) + "\\65\"";
      default: return "[[long " + std::to_string(k) + " text]]";
    }
  }

  std::string number(Function& f) {
    if (f.freshConstants < kMaxFreshConstants && chance(15)) {
      f.freshConstants++;
      static const char* const floats[] = {"0.5", "3.25", "1e5", "2.5e-3", "70000", "0.125", "99.75"};
      return floats[pick(7)];
    }
    return std::to_string(pick(chance(80) ? 100 : 3000));
  }

  std::string local(Function& f) { return f.locals[size_t(pick(int(f.locals.size())))]; }

  std::string upvalue(Function& f) {
    if (f.outer.empty() || f.upvalues >= kMaxUpvalues) return global();
    // Reusing an upvalue costs no slot; a fresh one might, so count generously.
    f.upvalues++;
    return "%" + f.outer[size_t(pick(int(f.outer.size())))];
  }

  std::string variable(Function& f) {
    int k = pick(10);
    if (k < 5 && !f.locals.empty()) return local(f);
    if (k < 6 && f.level > 0) return upvalue(f);
    return global();
  }

  std::string arguments(Function& f, int depth) {
    std::string s = "(";
    int n = pick(4);
    for (int i = 0; i < n; i++) {
      if (i > 0) s += ", ";
      s += expression(f, depth + 1);
    }
    return s + ")";
  }

  // An operand that starts with neither "-" nor "not".
  std::string atom(Function& f, int depth) {
    int k = pick(depth >= 2 ? 6 : 13);
    switch (k) {
      case 0: case 1: return number(f);
      case 2: return stringLiteral();
      case 3: case 4: return variable(f);
      case 5: return global() + "." + field();
      case 6: return variable(f) + "[ " + expression(f, depth + 1) + " ]";
      case 7: return global() + arguments(f, depth);
      case 8: return global() + ":" + field() + arguments(f, depth);
      case 9: return constructor(f, depth + 1, false);
      case 10: return "(" + expression(f, depth + 1) + ")";
      case 11: return "nil";
      default: return variable(f) + "." + field();
    }
  }

  // At most six operands: even with one prefix operator each, the pending
  // operators of one expression stay far below twenty.
  std::string arithmetic(Function& f, int depth) {
    static const char* const ops[] = {"+", "-", "*", "/", "^", "..", "==", "~=", "<", ">", "<=", ">="};
    int n = 1 + pick(depth == 0 ? 6 : depth == 1 ? 3 : 2);
    std::string s;
    for (int i = 0; i < n; i++) {
      if (i > 0) s += std::string(" ") + ops[pick(12)] + " ";
      int prefix = pick(12);
      if (prefix == 0) s += "-";
      if (prefix == 1) s += "not ";
      s += atom(f, depth);
    }
    return s;
  }

  std::string expression(Function& f, int depth) {
    std::string s = arithmetic(f, depth);
    if (depth < 2 && chance(20)) s += (chance(50) ? " and " : " or ") + arithmetic(f, depth + 1);
    return s;
  }

  // A list part, a record part, or both. Long lists only where the stack
  // has room for their 64-item flushes.
  std::string constructor(Function& f, int depth, bool big) {
    int listItems = pick(big ? 150 : 5);
    int recordItems = pick(big ? 40 : 4);
    std::string list, record;
    for (int i = 0; i < listItems; i++) {
      if (i > 0) list += ", ";
      list += big ? (chance(50) ? number(f) : stringLiteral()) : expression(f, depth + 1);
    }
    for (int i = 0; i < recordItems; i++) {
      if (i > 0) record += ", ";
      if (chance(70))
        record += "f" + std::to_string(i % kFieldNames) + " = ";
      else
        record += "[ " + stringLiteral() + " ] = ";
      record += big ? number(f) : expression(f, depth + 1);
    }
    if (list.empty()) return "{" + record + "}";
    if (record.empty()) return "{" + list + (chance(30) ? ",}" : "}");
    return chance(50) ? "{" + list + "; " + record + "}" : "{" + record + "; " + list + "}";
  }

  // A long chain of simple operands; left-grouping operators of at most two
  // priorities keep at most two of them pending.
  std::string longExpression(Function& f) {
    static const char* const ops[] = {"+", "-", "*", "/", ".."};
    int n = 20 + pick(60);
    std::string s = atom(f, 2);
    for (int i = 1; i < n; i++) s += std::string(" ") + ops[pick(5)] + " " + atom(f, 2);
    return s;
  }

  std::string newLocal(Function& f) {
    std::string name = kPrefixes[f.level] + std::to_string(++f.counter);
    f.locals.push_back(name);
    return name;
  }

  // Never an upvalue: "%" may not follow an expression, so no statement
  // starts with one.
  std::string target(Function& f) {
    int k = pick(6);
    bool local = k % 2 == 0 && !f.locals.empty();
    std::string base = local ? this->local(f) : global();
    if (k < 4) return base;
    if (k < 5) return base + "." + field();
    return base + "[ " + number(f) + " ]";
  }

  std::string functionExpression(Function& f, int bodyStatements, int functionsAllowed) {
    Function inner = newFunction(&f);
    std::string header = "function(";
    int params = pick(3);
    for (int i = 0; i < params; i++) {
      if (i > 0) header += ", ";
      header += newLocal(inner);
    }
    if (chance(20)) {
      header += params > 0 ? ", ..." : "...";
      inner.locals.push_back("arg");
    }
    header += ")";
    std::string saved;
    saved.swap(text);
    indentLevel_++;
    for (int i = 0; i < bodyStatements; i++) statement(inner, 1, functionsAllowed - 1);
    if (chance(60)) line("return " + expression(inner, 1));
    indentLevel_--;
    std::string body;
    body.swap(text);
    text.swap(saved);
    f.freshConstants++;
    return header + "\n" + body + std::string(size_t(indentLevel_) * 2, ' ') + "end";
  }

  // One statement; `nesting` bounds loops and conditionals inside it.
  void statement(Function& f, int nesting, int functionsAllowed) {
    int k = pick(nesting > 0 ? 20 : 12);
    switch (k) {
      case 0: case 1: case 2:
        if (int(f.locals.size()) < kMaxLocals) {
          std::string value = expression(f, 0);
          line("local " + newLocal(f) + " = " + value);
          return;
        }
        [[fallthrough]];
      case 3: case 4: case 5:
        line(target(f) + " = " + expression(f, 0));
        return;
      case 6:
        if (chance(50)) {
          line(target(f) + ", " + target(f) + " = " + expression(f, 1) + ", " + expression(f, 1));
        } else {
          line(target(f) + " = " + longExpression(f));
        }
        return;
      case 7: case 8:
        line(global() + arguments(f, 0));
        return;
      case 9:
        line(global() + ":" + field() + arguments(f, 0));
        return;
      case 10:
        if (functionsAllowed > 0 && f.level < kMaxLevel && f.freshConstants < kMaxFreshConstants &&
            int(f.locals.size()) < kMaxLocals) {
          std::string value = functionExpression(f, 3 + pick(4), functionsAllowed);
          line("local " + newLocal(f) + " = " + value);
          return;
        }
        line(target(f) + " = " + constructor(f, 1, false));
        return;
      case 11:
        line(target(f) + " = " + constructor(f, 1, chance(10)));
        return;
      case 12: case 13: case 14:
        conditional(f, nesting);
        return;
      case 15: case 16:
        line("while " + expression(f, 1) + " do");
        block(f, nesting - 1, 2 + pick(4));
        line("end");
        return;
      case 17:
        line("repeat");
        block(f, nesting - 1, 2 + pick(4));
        line("until " + expression(f, 1));
        return;
      default:
        line("do");
        block(f, nesting - 1, 2 + pick(3));
        line("end");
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
    line("if " + expression(f, 1) + " then");
    block(f, nesting - 1, 1 + pick(4));
    int branches = pick(4);
    for (int i = 0; i < branches; i++) {
      line("elseif " + expression(f, 1) + " then");
      block(f, nesting - 1, 1 + pick(3));
    }
    if (chance(50)) {
      line("else");
      block(f, nesting - 1, 1 + pick(3));
    }
    line("end");
  }

  void prelude() {
    line("-- generated benchmark input");
    for (int i = 0; i < 8; i++) line("g" + std::to_string(i) + " = {n = " + std::to_string(i) + "}");
  }

  void topStatement(Function& main) {
    switch (pick(3)) {
      case 0:
        line(global() + " = " + constructor(main, 1, chance(30)));
        return;
      case 1:
        line(global() + "." + field() + " = " + expression(main, 1));
        return;
      default:
        line(global() + arguments(main, 0));
        return;
    }
  }

  void topFunction(const std::string& name, bool method) {
    Function f = newFunction(nullptr);
    std::string header = "function ";
    if (method) {
      header += global() + ":" + name + "(";
      f.locals.push_back("self");
    } else {
      header += name + "(";
    }
    int params = pick(4);
    for (int i = 0; i < params; i++) {
      if (i > 0) header += ", ";
      header += newLocal(f);
    }
    if (chance(15)) {
      header += params > 0 ? ", ..." : "...";
      f.locals.push_back("arg");
    }
    line(header + ")");
    indentLevel_++;
    int statements = 4 + pick(14);
    for (int i = 0; i < statements; i++) statement(f, 2, 2);
    if (chance(70)) line("return " + expression(f, 0));
    indentLevel_--;
    line("end");
  }

  // One level of the nest: locals, a loop, then the next level as a local
  // function expression that it calls.
  void nestedLevel(Function& f, int remaining, int indent) {
    indentLevel_ = indent;
    for (int i = 0; i < 3; i++) line("local " + newLocal(f) + " = " + expression(f, 1));
    statement(f, 1, 0);
    statement(f, 1, 0);
    if (remaining > 0) {
      Function inner = newFunction(&f);
      std::string name = newLocal(f);
      line("local " + name + " = function(" + newLocal(inner) + ")");
      nestedLevel(inner, remaining - 1, indent + 1);
      indentLevel_ = indent;
      line("end");
      line(name + "(" + local(f) + ")");
    }
    line("return " + expression(f, 1));
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: gen_source wide|long SIZE [SEED] | chain SIZE BRANCHES [SEED] | nest SIZE DEPTH [SEED]"
                 " | globals COUNT [SEED]\n");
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
  uint32_t seed = argc > seedArg ? uint32_t(std::strtoul(argv[seedArg], nullptr, 10)) : 1;
  Generator g(seed);
  if (shape == "wide") {
    g.wide(size);
  } else if (shape == "long") {
    g.longBody(size);
  } else if (shape == "chain") {
    g.chain(size, depth);
  } else if (shape == "nest") {
    g.nest(size, depth);
  } else if (shape == "globals") {
    g.globals(int(size));
  } else {
    std::fprintf(stderr, "gen_source: unknown shape %s\n", shape.c_str());
    return 1;
  }
  std::fwrite(g.text.data(), 1, g.text.size(), stdout);
  return 0;
}
