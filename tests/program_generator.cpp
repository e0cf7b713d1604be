#include "tests/program_generator.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "core/frontend/operators.h"
#include "core/limits.h"

namespace {

// The code generator's limits (kMaxLocals, kMaxUpvalues,
// kMaxPendingOperators) bound every program.
// Stack depths past which only small operands are generated. The stack may
// hold 255 values; the largest construct started below kBigConstructDepth
// adds 65, and anything started below kLeafDepth adds at most 20 or so.
constexpr int kLeafDepth = 190;
constexpr int kBigConstructDepth = 120;

// splitmix64: small, and the same sequence on every platform. The seed is
// mixed into the start, since states one step apart would give streams that
// are shifts of each other.
class Random {
 public:
  explicit Random(uint32_t seed) : state_(mix(uint64_t(seed) ^ 0x632BE59BD9B4E019ull)) {}
  uint32_t next() { return uint32_t(mix(state_ += 0x9E3779B97F4A7C15ull) >> 32); }
  int below(int n) { return n <= 1 ? 0 : int(next() % uint32_t(n)); }
  int range(int lo, int hi) { return hi <= lo ? lo : lo + below(hi - lo + 1); }
  bool chance(int percent) { return below(100) < percent; }
  static uint64_t mix(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  template <class T, size_t N>
  const T& pick(const T (&items)[N]) {
    return items[below(int(N))];
  }
  char pickChar(const char* chars) { return chars[below(int(std::strlen(chars)))]; }
  template <class T>
  const T& pick(const std::vector<T>& items) {
    return items[below(int(items.size()))];
  }

 private:
  uint64_t state_;
};

// Operators by their index in the operator table: the arithmetic ones as on
// the parser's operator stack, then "and" and "or".
constexpr int kNot = kNotOperator;
constexpr int kMinus = kNegateOperator;
constexpr int kFirstBinary = kFirstBinaryOperator;
constexpr int kLastBinary = kStackOperatorCount - 1;
constexpr int kPow = binaryOperatorIndex('^');
constexpr int kConcat = binaryOperatorIndex(TOKEN_CONCAT);
constexpr int kEqual = binaryOperatorIndex(TOKEN_EQ);
constexpr int kAnd = kAndOperator;
constexpr int kOr = kOrOperator;
constexpr int kPrimary = -1;

// Local names overlap the global and field names on purpose, and include the
// names a decompiler may invent, so that shadowing and name clashes happen.
const char* const kLocalNames[] = {"a", "b", "c", "i", "k", "n", "s", "t", "v", "x", "y",
                                   "self", "arg", "local1", "arg1", "arg2", "tmp", "_x", "And"};
const char* const kGlobalNames[] = {"g", "h", "f", "x", "y", "t", "a", "n", "print", "tbl",
                                    "arg", "arg1", "arg2", "local1", "local2", "_VERSION", "END",
                                    "nil_", "Then", "i"};
const char* const kFieldNames[] = {"x", "y", "n", "data", "next", "len", "value", "self",
                                   "arg", "k1", "END", "Then", "a", "local1"};
// Strings that look like names, or almost: keys a printer may shorten.
const char* const kKeyStrings[] = {"x", "y", "n", "a", "t", "self", "arg", "local1", "end", "nil",
                                   "and", "function", "1x", "", "x y", "_", "END"};
const char* const kNumbers[] = {
    "0",   "1",      "2",       "3",     "7",     "10",    "255",   "256",      "1000",
    "65534", "65535", "65536",  "100000", "0.5",  ".25",   "3.",    "1.0",      "2.5e3",
    "1e-3", "1E5",   "2e+2",    "0.1",   "3.14159265", "3.4028235e38", "1e-45", "16777217",
    "123456789", "0.000001", "1e10", "4294967296", "1.5", "0.3333333", "12345678901234567890",
    "7.0e0", "2.",   "64",      "32",    "33"};
const char* const kCommentWords[] = {"note", "x = 1", "--[[", "end", "\"quote", "if then", "%up"};

struct FunctionScope {
  FunctionScope* enclosing = nullptr;
  std::vector<std::string> locals;  // active locals in slot order
  std::vector<std::string> upvalues;  // captured locals of the enclosing function
  // Captures of globals, each counted as an upvalue of its own: the name's
  // constant in the enclosing function may have been entered again since
  // the last capture, and upvalues are told apart by that constant.
  int globalCaptures = 0;

  int upvalueCount() const { return int(upvalues.size()) + globalCaptures; }

  bool isMain() const { return enclosing == nullptr; }
  bool hasLocal(const std::string& name) const {
    return std::find(locals.begin(), locals.end(), name) != locals.end();
  }
};

// Whether a function further out than scope has an active local of the name:
// such a name may not be used by name in scope.
bool localFurtherOut(const FunctionScope& scope, const std::string& name) {
  for (const FunctionScope* s = scope.enclosing; s != nullptr; s = s->enclosing)
    if (s->hasLocal(name)) return true;
  return false;
}

bool readsAsGlobal(const FunctionScope& scope, const std::string& name) {
  return !scope.hasLocal(name) && !localFurtherOut(scope, name);
}

// %name: not in main, not a local of this function, a local or a global of
// the enclosing function, and room for it among the upvalues.
bool canCapture(const FunctionScope& scope, const std::string& name) {
  if (scope.isMain() || scope.hasLocal(name)) return false;
  if (scope.enclosing->hasLocal(name)) {
    bool known = std::find(scope.upvalues.begin(), scope.upvalues.end(), name) != scope.upvalues.end();
    return known || scope.upvalueCount() < kMaxUpvalues;
  }
  return scope.upvalueCount() < kMaxUpvalues && !localFurtherOut(*scope.enclosing, name);
}

// One node of an expression tree. Primaries carry their text; operators are
// printed with the parentheses their priorities need, plus those in parens.
struct Node {
  int op = kPrimary;
  std::string text;
  std::unique_ptr<Node> left, right;  // a prefix operator uses left
  bool parens = false;
};
using NodePtr = std::unique_ptr<Node>;

bool isArithmetic(const Node& n) { return n.op >= 0 && n.op < kStackOperatorCount; }
bool isPrefix(int op) { return operatorTable[op].kind == OperatorKind::Prefix; }
bool isLogical(const Node& n) { return n.op == kAnd || n.op == kOr; }

// Whether the child must be parenthesised under parent to keep the tree's
// grouping: prefix operators bind tighter than every binary operator but "^",
// "^" groups from the right, all others (and/or too) from the left.
bool needsParens(const Node& parent, const Node& child, bool isRight) {
  if (child.op == kPrimary) return false;
  if (isLogical(parent)) return isRight && isLogical(child);
  if (isLogical(child)) return true;
  const OperatorEntry& p = operatorTable[parent.op];
  const OperatorEntry& c = operatorTable[child.op];
  if (isPrefix(parent.op)) return !isPrefix(child.op) && c.priority < p.priority;
  if (isPrefix(child.op)) return !isRight && c.priority < p.priority;
  if (c.priority != p.priority) return c.priority < p.priority;
  return p.rightAssoc ? !isRight : isRight;
}

bool wrapped(const Node& parent, const Node& child, bool isRight) {
  return child.parens || needsParens(parent, child, isRight);
}


// The operators of n's arithmetic expression in source order, down to the
// parenthesised operands (each of which has an operator stack of its own).
void collectOperators(const Node& n, std::vector<int>& ops) {
  bool prefix = isPrefix(n.op);
  if (prefix) {
    ops.push_back(n.op);
  } else {
    if (isArithmetic(*n.left) && !wrapped(n, *n.left, false)) collectOperators(*n.left, ops);
    ops.push_back(n.op);
  }
  const Node& operand = prefix ? *n.left : *n.right;
  if (isArithmetic(operand) && !wrapped(n, operand, !prefix)) collectOperators(operand, ops);
}

// The most operators pending at once while the parser reads ops.
int maxPending(const std::vector<int>& ops) {
  std::vector<int> stack;
  int most = 0;
  for (int op : ops) {
    int priority = operatorTable[op].priority;
    if (!isPrefix(op)) {
      int floor = operatorTable[op].rightAssoc ? priority + 1 : priority;
      while (!stack.empty() && stack.back() >= floor) stack.pop_back();
    }
    stack.push_back(priority);
    most = std::max(most, int(stack.size()));
  }
  return most;
}

// Parenthesises operands until no expression has more pending operators than
// the parser accepts. Parentheses emit no code, so the tree's code is kept.
void limitPending(Node& n) {
  if (n.op == kPrimary) return;
  limitPending(*n.left);
  if (n.right) limitPending(*n.right);
  if (!isArithmetic(n)) return;
  for (;;) {
    std::vector<int> ops;
    collectOperators(n, ops);
    if (maxPending(ops) <= kMaxPendingOperators) return;
    Node* widest = nullptr;
    size_t most = 0;
    Node* operands[2] = {n.left.get(), n.right.get()};
    for (int side = 0; side < 2; side++) {
      Node* c = operands[side];
      if (c == nullptr || !isArithmetic(*c) || wrapped(n, *c, side == 1)) continue;
      std::vector<int> inner;
      collectOperators(*c, inner);
      if (widest == nullptr || inner.size() > most) {
        most = inner.size();
        widest = c;
      }
    }
    widest->parens = true;
  }
}

void render(const Node& n, std::string& out);

void renderOperand(const Node& parent, const Node& child, bool isRight, std::string& out) {
  bool parens = wrapped(parent, child, isRight);
  if (parens) out += "(";
  render(child, out);
  if (parens) out += ")";
}

// Tokens are always separated by a blank, so "-" "-" never reads as "--".
void render(const Node& n, std::string& out) {
  if (n.op == kPrimary) {
    out += n.text;
    return;
  }
  if (isArithmetic(n) && isPrefix(n.op)) {
    out += operatorTable[n.op].text;
    out += ' ';
    renderOperand(n, *n.left, false, out);
    return;
  }
  renderOperand(n, *n.left, false, out);
  out += ' ';
  out += operatorTable[n.op].text;
  out += ' ';
  renderOperand(n, *n.right, true, out);
}

struct SizeLimits {
  int statements;       // in the whole program
  int blockNesting;     // if/while/repeat/do inside one function body
  int functionNesting;  // function bodies inside function bodies
  int expressionSize;   // operands of one expression, roughly
  int rarePercent;      // chance of a large construct where one may start
};
constexpr SizeLimits kSizeLimits[] = {
    {10, 2, 2, 4, 1},
    {32, 3, 3, 7, 2},
    {90, 4, 4, 9, 6},
};

enum class ChainEnd { Any, Call, Target };

class Generator {
 public:
  Generator(uint32_t seed, ProgramSize size, bool terminating = false)
      : rng_(seed), limits_(kSizeLimits[int(size)]), statementsLeft_(limits_.statements), terminating_(terminating) {}

  std::string program() {
    FunctionScope main;
    std::string out;
    if (rng_.chance(3)) out += "#!/usr/bin/env ixo -- " + std::string(rng_.pick(kCommentWords)) + "\n";
    if (terminating_) out += runPrelude(main);
    out += block(main, "", 0, 1 << 30, 15);
    // The rest of the stream is ignored, open conditional blocks included.
    if (rng_.chance(3)) out += "$endinput\n$if nil\nend ) \"\n";
    return out;
  }

 private:
  // ---- statements; a block's statements are indented by indent ----

  std::string block(FunctionScope& scope, const std::string& indent, int nesting, int count,
                    int returnPercent) {
    size_t outerLocals = scope.locals.size();
    std::string savedIndent = indent_;
    indent_ = indent;
    std::vector<std::string> statements;
    for (int k = 0; k < count && statementsLeft_ > 0; k++) {
      statementsLeft_--;
      statements.push_back(statement(scope, indent, nesting));
    }
    if (rng_.chance(returnPercent)) statements.push_back(returnStatement(scope));

    std::string out;
    for (size_t k = 0; k < statements.size(); k++) {
      if (scope.isMain() && nesting == 0 && !paddedLines_ && rng_.chance(limits_.rarePercent)) {
        // Line numbers past 255 take the word form of the line instruction.
        paddedLines_ = true;
        out += std::string(260, '\n');
      }
      if (rng_.chance(limits_.rarePercent)) out += pragmaLines();
      out += indent + statements[k];
      bool last = k + 1 == statements.size();
      // An expression cannot be followed by "%": after "until" a statement
      // that starts with an upvalue needs the separator.
      bool needsSeparator = !last && statements[k].rfind("repeat", 0) == 0 && statements[k + 1][0] == '%';
      if (needsSeparator || (!last && rng_.chance(10))) out += ";";
      if (rng_.chance(4)) out += std::string("  -- ") + rng_.pick(kCommentWords);
      out += "\n";
      if (rng_.chance(4)) out += "\n";
    }
    scope.locals.resize(outerLocals);
    indent_ = savedIndent;
    return out;
  }

  std::string statement(FunctionScope& scope, const std::string& indent, int nesting) {
    bool compound = nesting < limits_.blockNesting;
    bool canDeclare = int(scope.locals.size()) < kMaxLocals;
    if (terminating_) {
      std::string text = runStatement(scope, indent, nesting);
      if (!text.empty()) return text;
    }
    for (;;) {
      int r = rng_.below(100);
      if (r < 18) {
        if (canDeclare) return localStatement(scope);
      } else if (r < 42) {
        return assignment(scope);
      } else if (r < 60) {
        return variable(scope, int(scope.locals.size()), limits_.expressionSize, ChainEnd::Call);
      } else if (r < 71) {
        if (compound) return ifStatement(scope, indent, nesting);
      } else if (r < 78) {
        if (compound) return whileStatement(scope, indent, nesting);
      } else if (r < 85) {
        if (compound) return repeatStatement(scope, indent, nesting);
      } else if (r < 92) {
        if (compound) return doStatement(scope, indent, nesting);
      } else {
        // A function statement is only allowed in a chunk's main function.
        if (scope.isMain() && functionNesting_ < limits_.functionNesting) return functionStatement(scope, indent);
      }
    }
  }

  int blockCount() { return std::min(statementsLeft_, rng_.range(0, 3)); }

  std::string innerBlock(FunctionScope& scope, const std::string& indent, int nesting) {
    return block(scope, indent + "  ", nesting + 1, blockCount(), 12);
  }

  // local names [= expression list]; the values see the outer meaning of the
  // names, which become visible only afterwards.
  std::string localStatement(FunctionScope& scope) {
    int room = kMaxLocals - int(scope.locals.size());
    int names = rng_.range(1, std::min(4, room));
    std::vector<std::string> declared;
    std::string text = "local ";
    for (int i = 0; i < names; i++) {
      declared.push_back(rng_.pick(kLocalNames));
      text += (i ? ", " : "") + declared.back();
    }
    if (rng_.chance(80)) {
      int values = rng_.chance(60) ? names : rng_.range(1, 4);
      text += " = " + expressionList(scope, int(scope.locals.size()), values, limits_.expressionSize);
    }
    for (const std::string& name : declared) scope.locals.push_back(name);
    return text;
  }

  // targets = expression list. Each indexed target keeps its table and key
  // on the stack until the values are stored.
  std::string assignment(FunctionScope& scope) {
    int targets = rng_.chance(70) ? 1 : rng_.range(2, 4);
    int depth = int(scope.locals.size());
    std::string text;
    for (int i = 0; i < targets; i++) {
      if (i) text += ", ";
      int r = rng_.below(100);
      if (r < 35 && !scope.locals.empty()) {
        text += terminating_ ? assignableLocal(scope) : rng_.pick(scope.locals);
      } else if (r < 60) {
        text += globalName(scope);
      } else {
        text += variable(scope, depth, limits_.expressionSize / 2, ChainEnd::Target);
        depth += 2;
      }
    }
    int values = targets == 1 ? (rng_.chance(90) ? 1 : rng_.range(2, 3)) : rng_.range(1, targets + 1);
    return text + " = " + expressionList(scope, depth, values, limits_.expressionSize);
  }

  std::string ifStatement(FunctionScope& scope, const std::string& indent, int nesting) {
    int depth = int(scope.locals.size());
    std::string text = "if " + expression(scope, depth, limits_.expressionSize) + " then\n";
    text += innerBlock(scope, indent, nesting);
    while (rng_.chance(30)) {
      text += indent + "elseif " + expression(scope, depth, limits_.expressionSize) + " then\n";
      text += innerBlock(scope, indent, nesting);
    }
    if (rng_.chance(40)) text += indent + "else\n" + innerBlock(scope, indent, nesting);
    return text + indent + "end";
  }

  std::string whileStatement(FunctionScope& scope, const std::string& indent, int nesting) {
    if (terminating_) return boundedWhile(scope, indent, nesting);
    std::string text = "while " + expression(scope, int(scope.locals.size()), limits_.expressionSize) + " do\n";
    return text + innerBlock(scope, indent, nesting) + indent + "end";
  }

  // The condition is read after the body's locals went out of scope.
  std::string repeatStatement(FunctionScope& scope, const std::string& indent, int nesting) {
    if (terminating_) return boundedRepeat(scope, indent, nesting);
    std::string text = "repeat\n" + innerBlock(scope, indent, nesting);
    return text + indent + "until " + expression(scope, int(scope.locals.size()), limits_.expressionSize);
  }

  std::string doStatement(FunctionScope& scope, const std::string& indent, int nesting) {
    return "do\n" + innerBlock(scope, indent, nesting) + indent + "end";
  }

  // function name | name.field | name:method (params) body end
  std::string functionStatement(FunctionScope& scope, const std::string& indent) {
    std::string base = !scope.locals.empty() && rng_.chance(30)
                           ? (terminating_ ? assignableLocal(scope) : rng_.pick(scope.locals))
                           : globalName(scope);
    int r = rng_.below(100);
    bool method = r < 30;
    std::string name = base;
    if (method)
      name += ":" + std::string(rng_.pick(kFieldNames));
    else if (r < 55)
      name += "." + std::string(rng_.pick(kFieldNames));
    if (terminating_ && name == base && readsAsGlobal(scope, base)) functions_.push_back(base);
    return "function " + name + functionBody(scope, indent, method);
  }

  std::string returnStatement(FunctionScope& scope) {
    std::string text = "return";
    if (rng_.chance(80))
      text += " " + expressionList(scope, int(scope.locals.size()), rng_.range(1, 3), limits_.expressionSize);
    if (rng_.chance(20)) text += ";";
    return text;
  }

  // (params) body end, as a new function nested in scope. A method gets
  // "self" as its first local; "..." adds the local "arg".
  std::string functionBody(FunctionScope& scope, const std::string& indent, bool method) {
    FunctionScope inner;
    inner.enclosing = &scope;
    if (method) inner.locals.push_back("self");
    int params = rng_.chance(25) ? 0 : rng_.range(1, 4);
    std::string text = "(";
    for (int i = 0; i < params; i++) {
      std::string name = rng_.pick(kLocalNames);
      if (!rng_.chance(5)) {
        while (inner.hasLocal(name)) name = rng_.pick(kLocalNames);
      }
      inner.locals.push_back(name);
      text += (i ? ", " : "") + name;
    }
    if (rng_.chance(25)) {
      inner.locals.push_back("arg");
      text += params ? ", ..." : "...";
    }
    text += ")\n";
    if (terminating_) text += indent + "  " + kBudgetGuard + "\n";
    functionNesting_++;
    text += block(inner, indent + "  ", 0, std::min(statementsLeft_, rng_.range(0, 4)), 50);
    functionNesting_--;
    return text + indent + "end";
  }

  // ---- expressions; depth is the stack size before the value is pushed ----

  std::string expression(FunctionScope& scope, int depth, int size) {
    bool deep = size > 1 && depth < kBigConstructDepth && rng_.chance(limits_.rarePercent);
    if (deep && rng_.chance(20)) return longChain(scope);
    NodePtr root = deep ? deepChain(scope, depth) : tree(scope, depth, rng_.range(1, size));
    limitPending(*root);
    std::string text;
    if (root->parens) text += "(";
    render(*root, text);
    if (root->parens) text += ")";
    return text;
  }

  // Expressions of a list are pushed one above the other.
  std::string expressionList(FunctionScope& scope, int depth, int count, int size) {
    std::string text;
    for (int i = 0; i < count; i++) {
      if (i) text += ", ";
      text += expression(scope, depth + i, std::max(1, size / count + 1));
    }
    return text;
  }

  // A binary operator's right operand is evaluated above its left one; the
  // second operand of "and"/"or" replaces the first.
  NodePtr tree(FunctionScope& scope, int depth, int size) {
    auto node = std::make_unique<Node>();
    int r = rng_.below(100);
    if (size <= 1 || depth >= kLeafDepth || r < 30) {
      node->text = depth >= kLeafDepth ? leaf(scope) : primary(scope, depth, size);
    } else if (r < 45) {
      node->op = rng_.chance(50) ? kNot : kMinus;
      node->left = tree(scope, depth, size - 1);
    } else {
      node->op = r < 87 ? rng_.range(kFirstBinary, kLastBinary) : rng_.chance(50) ? kAnd : kOr;
      int leftSize = rng_.range(1, size - 1);
      node->left = tree(scope, depth, leftSize);
      node->right = tree(scope, isLogical(*node) ? depth : depth + 1, size - leftSize);
    }
    node->parens = rng_.chance(6);
    return node;
  }

  NodePtr leafNode(FunctionScope& scope) {
    auto node = std::make_unique<Node>();
    node->text = leaf(scope);
    return node;
  }

  // Long chains of one shape: right-nested, prefix-nested and left-nested,
  // longer than the operator stack, so that parentheses matter.
  NodePtr deepChain(FunctionScope& scope, int depth) {
    int length = rng_.range(kMaxPendingOperators - 2, kMaxPendingOperators + 12);
    int shape = rng_.below(4);
    if (shape == 3) {
      NodePtr node = leafNode(scope);
      for (int i = 0; i < length; i++) {
        auto parent = std::make_unique<Node>();
        parent->op = rng_.range(kFirstBinary, kLastBinary);
        parent->left = std::move(node);
        parent->right = leafNode(scope);
        node = std::move(parent);
      }
      return node;
    }
    return nestedChain(scope, depth, length, shape);
  }

  NodePtr nestedChain(FunctionScope& scope, int depth, int length, int shape) {
    if (length == 0) return leafNode(scope);
    auto node = std::make_unique<Node>();
    if (shape == 0) {
      node->op = kPow;
    } else if (shape == 1) {
      node->op = rng_.chance(80) ? kNot : kMinus;
      node->left = nestedChain(scope, depth, length - 1, shape);
      return node;
    } else {
      node->op = rng_.range(kFirstBinary, kLastBinary);
    }
    node->left = leafNode(scope);
    node->right = nestedChain(scope, depth + 1, length - 1, shape);
    return node;
  }

  // Hundreds or thousands of operands joined by operators that group from
  // the left, or by "and" and "or": chains of any length are valid, and only
  // a few operators of each are pending at once. Operands are leaves, so the
  // chain holds two values on the stack. A terminating program leaves out
  // "..", which could grow a string by the chain's length at every turn of a
  // loop.
  std::string longChain(FunctionScope& scope) {
    const int length = rng_.range(300, 2500);
    const bool logical = rng_.chance(30);
    std::vector<int> ops, comparisons;
    for (int op = kFirstBinary; op <= kLastBinary; op++) {
      if (!operatorTable[op].rightAssoc && !(terminating_ && op == kConcat)) ops.push_back(op);
      if (operatorTable[op].priority == operatorTable[kEqual].priority) comparisons.push_back(op);
    }
    auto operand = [&] {
      if (logical && rng_.chance(50))
        return leaf(scope) + " " + operatorTable[rng_.pick(comparisons)].text + " " + leaf(scope);
      return (rng_.chance(10) ? std::string(operatorTable[rng_.chance(50) ? kNot : kMinus].text) + " " : "") +
             leaf(scope);
    };
    std::string text = operand();
    for (int i = 0; i < length; i++) {
      const int op = logical ? (rng_.chance(50) ? kAnd : kOr) : rng_.pick(ops);
      text += " " + std::string(operatorTable[op].text) + " " + operand();
    }
    return text;
  }

  // Hundreds of suffixes of every kind after a name, with leaves for keys
  // and arguments: each suffix is done with the stack before the next.
  std::string longSuffixes(FunctionScope& scope) {
    std::string text;
    for (int i = rng_.range(300, 1500); i > 0; i--) {
      switch (rng_.below(6)) {
        case 0: text += "." + std::string(rng_.pick(kFieldNames)); break;
        case 1: text += "[ " + leaf(scope) + " ]"; break;
        case 2: text += "(" + (rng_.chance(60) ? leaf(scope) : std::string()) + ")"; break;
        case 3: text += ":" + std::string(rng_.pick(kFieldNames)) + "(" + leaf(scope) + ")"; break;
        case 4: text += " " + stringLiteral(); break;
        default: text += " { " + leaf(scope) + " }"; break;
      }
    }
    return text;
  }

  std::string leaf(FunctionScope& scope) {
    std::string name;
    int r = rng_.below(100);
    if (r < 10) return "nil";
    if (r < 32) return number();
    if (r < 50) return stringLiteral();
    if (r < 72 && !scope.locals.empty()) return rng_.pick(scope.locals);
    if (r < 84 && upvalueName(scope, name)) return "%" + name;
    return globalName(scope);
  }

  std::string primary(FunctionScope& scope, int depth, int size) {
    int r = rng_.below(100);
    if (size <= 1 || r < 25) return leaf(scope);
    if (r < 55) return variable(scope, depth, size - 1, ChainEnd::Any);
    if (r < 70) return variable(scope, depth, size - 1, ChainEnd::Call);
    if (r < 85) return constructor(scope, depth, size - 1);
    if (functionNesting_ < limits_.functionNesting && statementsLeft_ > 0) {
      // The closure's upvalues are pushed here, at most 16 of them.
      return "function " + functionBody(scope, indent_, false);
    }
    return leaf(scope);
  }

  // A name or %name followed by suffixes: ".name", "[expression]", call
  // arguments, ":name" arguments. The value sits at depth while the keys and
  // arguments are pushed above it; a method call also pushes the self value.
  std::string variable(FunctionScope& scope, int depth, int size, ChainEnd end) {
    std::string text, name;
    bool startIsName = true;
    int r = rng_.below(100);
    if (r < 40 && !scope.locals.empty()) {
      text = rng_.pick(scope.locals);
    } else if (r < 60 && upvalueName(scope, name)) {
      text = "%" + name;
      startIsName = false;
    } else {
      text = globalName(scope);
    }
    if (depth < kBigConstructDepth && rng_.below(150) < limits_.rarePercent) text += longSuffixes(scope);
    int suffixes = rng_.range(end == ChainEnd::Any ? 0 : 1, 3);
    if (suffixes == 0 && end == ChainEnd::Any && !startIsName) suffixes = 1;
    if (end == ChainEnd::Target && startIsName && rng_.chance(20)) suffixes = 1;
    int sub = std::max(1, size / std::max(1, suffixes));
    for (int i = 0; i < suffixes; i++) {
      bool last = i + 1 == suffixes;
      int kind = rng_.below(4);
      if (last && end == ChainEnd::Call) kind = 2 + rng_.below(2);
      if (last && end == ChainEnd::Target) kind = rng_.below(2);
      if (kind == 0) {
        text += "." + std::string(rng_.pick(kFieldNames));
      } else if (kind == 1) {
        // A blank after "[" keeps a long-string key from reading as "[[".
        text += "[ " + (rng_.chance(15) ? keyString() : expression(scope, depth + 1, sub)) + " ]";
      } else if (kind == 2) {
        text += arguments(scope, depth + 1, sub);
      } else {
        text += ":" + std::string(rng_.pick(kFieldNames)) + arguments(scope, depth + 2, sub);
      }
    }
    return text;
  }

  std::string arguments(FunctionScope& scope, int depth, int size) {
    int r = rng_.below(100);
    if (r < 76) return "(" + expressionList(scope, depth, rng_.range(0, 4), size) + ")";
    if (r < 88) return " " + stringLiteral();
    return " " + constructor(scope, depth, size);
  }

  // { list }, { record }, both separated by ";" in either order, or empty.
  // Items are pushed above the table and flushed every 64 list items or 32
  // record pairs.
  std::string constructor(FunctionScope& scope, int depth, int size) {
    bool big = depth < kBigConstructDepth && rng_.chance(limits_.rarePercent * 3);
    int r = rng_.below(100);
    std::string text = "{";
    if (r < 8) {
      text += rng_.chance(80) ? "" : " ";
    } else if (r < 40) {
      text += listPart(scope, depth + 1, size, big);
      if (rng_.chance(5)) text += ";";
    } else if (r < 72) {
      text += recordPart(scope, depth + 1, size, big);
      if (rng_.chance(5)) text += ";";
    } else if (r < 86) {
      text += listPart(scope, depth + 1, size, big) + ";" + recordPart(scope, depth + 1, size, false);
    } else if (r < 98) {
      text += recordPart(scope, depth + 1, size, big) + ";" + listPart(scope, depth + 1, size, false);
    } else {
      text += ";" + (rng_.chance(50) ? listPart(scope, depth + 1, size, false) : recordPart(scope, depth + 1, size, false));
    }
    return text + " }";
  }

  std::string listPart(FunctionScope& scope, int depth, int size, bool big) {
    int items = big ? rng_.range(60, 140) : rng_.range(1, 5);
    bool distinctStrings = big && rng_.chance(40);
    if (distinctStrings) items = rng_.range(250, 300);
    std::string text;
    for (int i = 0; i < items; i++) {
      text += i ? ", " : " ";
      if (big && i % 12 == 11) text += "\n" + indent_ + "    ";
      if (distinctStrings)
        text += "\"s" + std::to_string(i) + "\"";
      else
        text += big ? leaf(scope) : expression(scope, depth + i % 64, std::max(1, size / items));
    }
    if (rng_.chance(20)) text += ",";
    return text;
  }

  std::string recordPart(FunctionScope& scope, int depth, int size, bool big) {
    int items = big ? rng_.range(30, 70) : rng_.range(1, 4);
    std::string text;
    for (int i = 0; i < items; i++) {
      text += i ? ", " : " ";
      if (big && i % 8 == 7) text += "\n" + indent_ + "    ";
      int keyDepth = depth + 2 * (i % 32);
      int r = rng_.below(100);
      if (r < 60)
        // Only the first key of a part is resolved as a variable.
        text += i == 0 ? recordKey(scope) : rng_.pick(kFieldNames);
      else if (r < 75)
        text += "[ " + keyString() + " ]";
      else
        text += "[ " + (big ? leaf(scope) : expression(scope, keyDepth, std::max(1, size / 2))) + " ]";
      text += " = " + (big ? leaf(scope) : expression(scope, keyDepth + 1, std::max(1, size / items)));
    }
    if (rng_.chance(20)) text += ",";
    return text;
  }

  // Lines for the line-start pragmas: switching debug information on or off
  // in the middle of a chunk (so that some functions have local records and
  // line instructions and others not), or conditional blocks, where skipped
  // text is never read as tokens.
  std::string pragmaLines() {
    int r = rng_.below(100);
    if (r < 35) return "$debug\n";
    if (r < 70) return "$nodebug\n";
    if (r < 85) return "$if nil\n  x = = \"not read\n$end\n";
    return "$ifnot 1\n  end end\n$else\n$end\n";
  }

  // ---- names ----

  std::string keyString() { return "\"" + std::string(rng_.pick(kKeyStrings)) + "\""; }

  std::string globalName(const FunctionScope& scope) {
    for (int tries = 0; tries < 10; tries++) {
      std::string name = rng_.pick(kGlobalNames);
      // A terminating program keeps print for its output.
      if (readsAsGlobal(scope, name) && !(terminating_ && name == "print")) return name;
    }
    return "glob" + std::to_string(rng_.below(10));
  }

  // A record key that is a bare name is resolved as a variable first, so it
  // must not be a local of an enclosing function.
  std::string recordKey(const FunctionScope& scope) {
    for (int tries = 0; tries < 10; tries++) {
      std::string name = rng_.pick(kFieldNames);
      if (!localFurtherOut(scope, name)) return name;
    }
    return "key" + std::to_string(rng_.below(10));
  }

  bool upvalueName(FunctionScope& scope, std::string& name) {
    if (scope.isMain()) return false;
    std::vector<std::string> candidates;
    if (rng_.chance(20)) {
      std::string global = rng_.pick(kGlobalNames);
      if (!scope.enclosing->hasLocal(global) && canCapture(scope, global)) candidates.push_back(global);
    }
    if (candidates.empty()) {
      for (const std::string& local : scope.enclosing->locals)
        if (canCapture(scope, local)) candidates.push_back(local);
    }
    if (candidates.empty()) return false;
    name = rng_.pick(candidates);
    if (!scope.enclosing->hasLocal(name))
      scope.globalCaptures++;
    else if (std::find(scope.upvalues.begin(), scope.upvalues.end(), name) == scope.upvalues.end())
      scope.upvalues.push_back(name);
    return true;
  }

  // ---- literals ----

  std::string number() {
    if (rng_.below(1000) < 2) return "1e39";  // too large for a float: infinity
    int r = rng_.below(100);
    if (r < 55) return rng_.pick(kNumbers);
    if (r < 80) return std::to_string(rng_.range(0, 300));
    return std::to_string(rng_.range(0, 999)) + "." + std::to_string(rng_.range(0, 99));
  }

  static bool isDigit(int c) { return c >= '0' && c <= '9'; }

  std::string stringLiteral() {
    if (rng_.chance(12)) return longString();
    char quote = rng_.chance(70) ? '"' : '\'';
    std::vector<int> bytes(rng_.range(0, 10));
    for (int& b : bytes) {
      int r = rng_.below(100);
      if (r < 50)
        b = rng_.pickChar("abcdefghijklmnopqrstuvwxyz XYZ0123456789");
      else if (r < 65)
        b = rng_.range(32, 126);
      else if (r < 80)
        b = rng_.pickChar("\n\t\\\"'\a\b\f\r\v$-[]");
      else if (r < 88)
        b = rng_.range(128, 255);
      else if (r < 94)
        b = rng_.range(0, 31);
      else
        b = rng_.range('0', '9');
      if (b == 0 && rng_.chance(50)) b = 'q';
    }
    std::string text(1, quote);
    for (size_t i = 0; i < bytes.size(); i++) {
      int b = bytes[i];
      int next = i + 1 < bytes.size() ? bytes[i + 1] : -1;
      text += encodeByte(b, next, quote);
    }
    return text + quote;
  }

  // One byte of a quoted string, in one of the forms the lexer reads back.
  std::string encodeByte(int b, int next, char quote) {
    static const char kNamed[] = "abfnrtv";
    static const char kNamedBytes[] = "\a\b\f\n\r\t\v";
    auto decimal = [&] {
      std::string digits = std::to_string(b);
      // A shorter escape would swallow a following digit.
      if (isDigit(next) || rng_.chance(20)) digits.insert(0, 3 - digits.size(), '0');
      return "\\" + digits;
    };
    if (b == quote || b == '\\') return std::string("\\") + char(b);
    for (int k = 0; k < 7; k++) {
      if (b == kNamedBytes[k]) {
        int r = rng_.below(100);
        if (r < 60) return std::string("\\") + kNamed[k];
        if (r < 80 || (b == '\n' && next == '$')) return decimal();
        // A backslash and a real newline: the next line must not start with
        // "$", which would read as a pragma.
        return b == '\n' ? "\\\n" : std::string(1, char(b));
      }
    }
    if (b == 0 || b < 32 || b == 127) return rng_.chance(80) || b == 0 ? decimal() : std::string(1, char(b));
    if (b >= 128) return rng_.chance(70) ? std::string(1, char(b)) : decimal();
    int r = rng_.below(100);
    if (r < 5) return decimal();
    bool letter = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
    if (r < 10 && letter && std::string(kNamed).find(char(b)) == std::string::npos) return std::string("\\") + char(b);
    return std::string(1, char(b));
  }

  // [[...]]: no escapes; brackets only as balanced nested pairs; no line may
  // start with "$".
  std::string longString() {
    std::string text = "[[";
    int n = rng_.range(0, 12);
    for (int i = 0; i < n; i++) {
      int r = rng_.below(100);
      char c;
      if (r < 60)
        c = rng_.pickChar("abcdefghij klmnopqrstuvwxyz0123456789");
      else if (r < 75)
        c = '\n';
      else if (r < 85)
        c = rng_.pickChar("\t\"'\\-$%{}()");
      else if (r < 92)
        c = char(rng_.range(128, 255));
      else if (r < 96)
        c = char(rng_.range(1, 31));
      else {
        text += "[[x" + std::string(rng_.chance(50) ? "\n" : "") + "]]";
        continue;
      }
      if (c == '$' && !text.empty() && text.back() == '\n') c = '#';
      text += c;
    }
    return text + "]]";
  }

  // ---- terminating programs ----

  // The first statement of every function body: past the budget, calls
  // return at once, so that no recursion runs away. The budget (200) also
  // keeps recursion shallow: near the stack limit, code with line
  // information (one slot more per call) would overflow sooner than the same
  // code without.
  static constexpr const char* kBudgetGuard = "budget = budget - 1 if budget < 0 then return end";

  // The first lines: the call budget; a tostring that names tables,
  // functions and tasks by the order in which they were first printed, and
  // keeps them so that no address is reused; a "pow" method for numbers
  // (tag -1); tag methods
  // that give most operations on unsuitable values a result, each group in
  // most programs, so that programs run on and still fail now and then; and
  // values for some globals.
  std::string runPrelude(FunctionScope& main) {
    std::string out =
        "budget = 200\n"
        "shown_, nshown_, tostring_ = {}, 0, tostring\n"
        "tostring = function (v)\n"
        "  local kind = type(v)\n"
        "  if kind == \"table\" or kind == \"function\" or kind == \"userdata\" or kind == \"task\" then\n"
        "    if not rawgettable(shown_, v) then nshown_ = nshown_ + 1 rawsettable(shown_, v, nshown_) end\n"
        "    return kind .. \" \" .. rawgettable(shown_, v)\n"
        "  end\n"
        "  return %tostring_(v)\n"
        "end\n"
        "settagmethod(-1, \"pow\", function (a, b) return a * 3 - b end)\n";
    // The default row (tag 0) serves every type for the operators.
    if (rng_.chance(85)) {
      out += "operator_ = function (l, r, event) return type(l) .. \" \" .. event .. \" \" .. type(r) end\n";
      out += "compare_ = function (l, r, event) if type(l) .. event < type(r) then return 1 end end\n";
      for (const char* event : {"add", "sub", "mul", "div", "pow", "unm", "concat", "lt", "le", "gt", "ge"}) {
        if (!rng_.chance(95)) continue;
        bool comparison = event[0] == 'l' || event[0] == 'g';
        out += std::string("settagmethod(0, \"") + event + "\", " + (comparison ? "compare_" : "operator_") + ")\n";
      }
    }
    // Indexing values that are not tables: nil, numbers, strings, functions.
    if (rng_.chance(80)) {
      out += "gettable_ = function (t, k) return type(t) .. \"[\" .. type(k) .. \"]\" end\n";
      out += "settable_ = function (t, k, v) print(\"set\", type(t), k, v) end\n";
      for (const char* tag : {"-7", "-1", "-2", "-4", "-5"}) {
        if (rng_.chance(95)) out += std::string("settagmethod(") + tag + ", \"gettable\", gettable_)\n";
        if (rng_.chance(95)) out += std::string("settagmethod(") + tag + ", \"settable\", settable_)\n";
      }
      if (rng_.chance(40)) out += "settagmethod(-3, \"index\", function (t, k) return \"no \" .. type(k) end)\n";
    }
    // Calling values that are not functions: nil, numbers, strings, tables.
    if (rng_.chance(80)) {
      out += "call_ = function (f, ...) return type(f), arg.n, arg[1] end\n";
      for (const char* tag : {"-7", "-1", "-2", "-3"})
        if (rng_.chance(95)) out += std::string("settagmethod(") + tag + ", \"function\", call_)\n";
    }
    if (rng_.chance(15))
      out += "settagmethod(-7, \"getglobal\", function (name, value) return \"global \" .. name end)\n";
    // A table whose reads and writes are shown, in the order they happen.
    if (rng_.chance(30)) {
      out += "tagged_ = newtag()\n"
             "settagmethod(tagged_, \"gettable\", function (t, k) print(\"get\", k) return rawgettable(t, k) end)\n"
             "settagmethod(tagged_, \"settable\", function (t, k, v) print(\"set\", k, v) rawsettable(t, k, v) end)\n";
      out += std::string(rng_.chance(50) ? "tbl" : "t") + " = settag(" + literalTable(main) + ", tagged_)\n";
    }
    for (int k = rng_.range(2, 5); k > 0; k--) {
      std::string name = globalName(main);
      int r = rng_.below(100);
      std::string value;
      if (r < 25)
        value = number();
      else if (r < 45)
        value = stringLiteral();
      else
        value = literalTable(main);
      out += name + " = " + value + "\n";
    }
    return out;
  }

  // { leaves; fields = leaves }: a table whose making cannot fail.
  std::string literalTable(FunctionScope& scope) {
    std::string text = "{";
    int items = rng_.range(0, 4);
    for (int i = 0; i < items; i++) text += (i ? ", " : " ") + leaf(scope);
    int fields = rng_.range(0, 3);
    if (fields > 0) text += items > 0 ? "; " : " ";
    for (int i = 0; i < fields; i++)
      text += (i ? ", " : "") + (i == 0 ? recordKey(scope) : std::string(rng_.pick(kFieldNames))) + " = " + leaf(scope);
    return text + " }";
  }

  // The statements only terminating programs have, or "" for an ordinary
  // one. The main function's own statements are mostly protected calls.
  std::string runStatement(FunctionScope& scope, const std::string& indent, int nesting) {
    if (probeNext_) {
      probeNext_ = false;
      return printProbe(scope);
    }
    int r = rng_.below(100);
    bool nestable = functionNesting_ < limits_.functionNesting;
    if (scope.isMain() && nesting == 0) {
      if (r < 72 && nestable) return protectedSection(scope, indent);
      if (r < 80 && nestable) return taskStatement(scope, indent);
      if (r < 88) return printProbe(scope);
      if (r < 96 && nestable) return functionStatement(scope, indent);
      return "";
    }
    if (functionNesting_ == taskNesting_ && r < 12) return "break_here()";
    if (r < 22) return printProbe(scope);
    if (r < 30) return resultsProbe(scope);
    if (r < 33 && nestable) return taskStatement(scope, indent);
    return "";
  }

  // call(function (params) body end, {arguments}, "x"): an error in the body
  // is reported and ends only the body.
  std::string protectedSection(FunctionScope& scope, const std::string& indent) {
    std::string arguments = "{";
    int count = rng_.range(0, 3);
    for (int i = 0; i < count; i++) arguments += (i ? ", " : " ") + leaf(scope);
    if (rng_.chance(20)) arguments += std::string(count > 0 ? "; " : " ") + "n = " + std::to_string(rng_.range(0, 4));
    arguments += " }";
    probeNext_ = rng_.chance(50);  // show the arguments as they arrive
    std::string call = "call(function " + functionBody(scope, indent, false) + ", " + arguments + ", \"x\"";
    int r = rng_.below(100);
    if (r < 70) return call + ")";
    if (r < 88) return "print(\"s" + std::to_string(++probes_) + "\", " + call + "))";
    return call + ", function (m) print(\"caught\", m) end)";
  }

  // start_script(function (params) body end, arguments): a task, which
  // runs after the main function, its body giving up its turn now and then.
  // It is printed now and then as it starts.
  std::string taskStatement(FunctionScope& scope, const std::string& indent) {
    int savedNesting = taskNesting_;
    taskNesting_ = functionNesting_ + 1;
    std::string text = "start_script(function " + functionBody(scope, indent, false);
    taskNesting_ = savedNesting;
    for (int i = rng_.range(0, 3); i > 0; i--) text += ", " + leaf(scope);
    text += ")";
    return rng_.chance(30) ? "print(\"t" + std::to_string(++probes_) + "\", " + text + ")" : text;
  }

  // print(label, values): locals, upvalues, extra arguments, expressions.
  std::string printProbe(FunctionScope& scope) {
    int depth = int(scope.locals.size()) + 1;
    std::vector<std::string> items;
    if (rng_.chance(70)) items.push_back("\"p" + std::to_string(++probes_) + "\"");
    for (int i = rng_.range(1, 4); i > 0; i--) {
      int r = rng_.below(100);
      std::string name;
      if (r < 35 && !scope.locals.empty())
        items.push_back(rng_.pick(scope.locals));
      else if (r < 50 && upvalueName(scope, name))
        items.push_back("%" + name);
      else if (r < 60 && scope.hasLocal("arg"))
        items.push_back(rng_.chance(40) ? "arg.n" : "arg[" + std::to_string(rng_.range(1, 3)) + "]");
      else if (scope.isMain())
        items.push_back(leaf(scope));  // unprotected: a failure would end the program
      else
        items.push_back(expression(scope, depth + int(items.size()), limits_.expressionSize));
    }
    std::string text = "print(";
    for (size_t i = 0; i < items.size(); i++) text += (i ? ", " : "") + items[i];
    return text + ")";
  }

  // local p, q, r = call  print(p, q, r): every result of a call.
  std::string resultsProbe(FunctionScope& scope) {
    int depth = int(scope.locals.size());
    int room = kMaxLocals - depth;
    if (room < 2) return "";
    std::string call;
    std::vector<std::string> known;
    for (const std::string& name : functions_)
      if (readsAsGlobal(scope, name)) known.push_back(name);
    if (!known.empty() && rng_.chance(70))
      call = rng_.pick(known) + arguments(scope, depth + 1, limits_.expressionSize);
    else
      call = variable(scope, depth, limits_.expressionSize, ChainEnd::Call);
    std::string names, shown = "print(\"r" + std::to_string(++probes_) + "\"";
    for (int i = rng_.range(2, std::min(4, room)); i > 0; i--) {
      std::string name = rng_.pick(kLocalNames);
      names += (names.empty() ? "" : ", ") + name;
      shown += ", " + name;
      scope.locals.push_back(name);
    }
    return "local " + names + " = " + call + " " + shown + ")";
  }

  // A new local loop counter; the counters are read but never assigned.
  std::string newCounter(FunctionScope& scope) {
    std::string name = "loop" + std::to_string(++loops_);
    scope.locals.push_back(name);
    counters_.push_back(name);
    return name;
  }

  bool isCounter(const std::string& name) const {
    return std::find(counters_.begin(), counters_.end(), name) != counters_.end();
  }

  std::string assignableLocal(FunctionScope& scope) {
    std::vector<std::string> names;
    for (const std::string& name : scope.locals)
      if (!isCounter(name)) names.push_back(name);
    return names.empty() ? globalName(scope) : rng_.pick(names);
  }

  // The counter and, in parentheses, a random condition, in either order.
  std::string boundedCondition(FunctionScope& scope, const std::string& counterTest, const char* join) {
    if (!rng_.chance(60)) return counterTest;
    std::string condition = "(" + expression(scope, int(scope.locals.size()), limits_.expressionSize) + ")";
    return rng_.chance(70) ? counterTest + join + condition : condition + join + counterTest;
  }

  // local loopN = 0 while loopN < K [and (condition)] do loopN = loopN + 1 body end
  std::string boundedWhile(FunctionScope& scope, const std::string& indent, int nesting) {
    if (int(scope.locals.size()) >= kMaxLocals) return ifStatement(scope, indent, nesting);
    std::string counter = newCounter(scope);
    std::string test = counter + " < " + std::to_string(rng_.range(0, 4));
    std::string text = "local " + counter + " = 0 while " + boundedCondition(scope, test, " and ") + " do\n";
    text += indent + "  " + counter + " = " + counter + " + 1\n";
    return text + innerBlock(scope, indent, nesting) + indent + "end";
  }

  // do local loopN = 0 repeat loopN = loopN + 1 body until loopN >= K [or (condition)] end
  std::string boundedRepeat(FunctionScope& scope, const std::string& indent, int nesting) {
    if (int(scope.locals.size()) >= kMaxLocals) return doStatement(scope, indent, nesting);
    size_t outerLocals = scope.locals.size();
    std::string counter = newCounter(scope);
    std::string inner = indent + "  ";
    std::string text = "do local " + counter + " = 0\n" + inner + "repeat\n";
    text += inner + "  " + counter + " = " + counter + " + 1\n" + innerBlock(scope, inner, nesting + 1);
    std::string test = counter + " >= " + std::to_string(rng_.range(1, 4));
    text += inner + "until " + boundedCondition(scope, test, " or ") + "\n" + indent + "end";
    scope.locals.resize(outerLocals);
    return text;
  }

  Random rng_;
  SizeLimits limits_;
  int statementsLeft_;
  int functionNesting_ = 0;
  bool paddedLines_ = false;
  bool terminating_;
  int loops_ = 0;   // counters named so far
  int probes_ = 0;  // print statements so far, for their labels
  bool probeNext_ = false;  // the next statement shows values
  int taskNesting_ = -1;  // the function nesting of the task body being made
  std::vector<std::string> counters_;  // loop counters: locals never assigned
  std::vector<std::string> functions_;  // globals given a function by name
  std::string indent_;  // of the statement being generated
};

}  // namespace

std::string generateProgram(uint32_t seed, ProgramSize size) { return Generator(seed, size).program(); }

std::string generateTerminatingProgram(uint32_t seed, ProgramSize size) {
  return Generator(seed, size, true).program();
}
