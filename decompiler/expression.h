// The decompiler's expression tree: one small class per kind of expression,
// each printing itself as Ixo source and owning its subexpressions.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/frontend/operators.h"
#include "core/limits.h"
#include "decompiler/node_pool.h"
#include "decompiler/output.h"

struct FunctionProto;
struct InternedString;
class FunctionScope;

class Expression;

// A reference to a caller's function object, for the tree walks: without the
// copy and the allocation a std::function may make.
template <class Signature>
class FunctionRef;
template <class R, class... Args>
class FunctionRef<R(Args...)> {
 public:
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, FunctionRef>)
  FunctionRef(F&& f)  // NOLINT: made from lambdas at every call
      : object_(const_cast<void*>(static_cast<const void*>(&f))),
        call_([](void* object, Args... args) -> R {
          return (*static_cast<std::remove_reference_t<F>*>(object))(std::forward<Args>(args)...);
        }) {}
  R operator()(Args... args) const { return call_(object_, std::forward<Args>(args)...); }

 private:
  void* object_;
  R (*call_)(void*, Args...);
};
using ChildVisitor = FunctionRef<void(Expression&)>;

// The class of a node, so that the engine can tell kinds apart without
// asking the run-time type information at every step.
enum class NodeKind : uint8_t { Number, String, Var, Unary, Binary, Call, Function, Array, Index, DotIndex, BracketsIndex, Self };

class Expression {
 public:
  Expression(int32_t pos, NodeKind nodeKind) : pos(pos), nodeKind(nodeKind) {}
  virtual ~Expression() = default;
  Expression(const Expression&) = delete;
  Expression& operator=(const Expression&) = delete;
  static void* operator new(size_t size) { return allocateNode(size); }
  static void operator delete(void* node, size_t size) { freeNode(node, size); }

  // Writes the source text. `pendingOps` is the number of operators of the
  // enclosing arithmetic expression that the parser still holds when it
  // reaches this one; only unary and binary operators look at it. A chain
  // (left operands of operators, tables of indexes, functions of calls) is
  // written in a loop, so its length costs no machine stack.
  void printSource(SourceOutput& out, int pendingOps = 0) const;
  // The same into a stream, with its precision.
  void printSource(std::ostream& out, int pendingOps = 0) const;
  // Whether that text starts with "-".
  bool startsWithMinus(int pendingOps) const;
  virtual int priority() const { return 100; }
  // Calls `visit` on every direct subexpression.
  virtual void forEachChild(ChildVisitor visit) const { (void)visit; }

  // Recomputes `height` from the direct subexpressions; whoever attaches
  // children calls it.
  void updateHeight() {
    if (isLeaf())
      height = 1;
    else
      updateInnerHeight();
  }
  // Numbers, strings and variables: no children, no chain, no tail.
  bool isLeaf() const { return nodeKind == NodeKind::Number || nodeKind == NodeKind::String || nodeKind == NodeKind::Var; }

  // Address of the instruction after the one that produced the expression.
  int32_t pos;
  // How deep printing recurses for this tree: one level for the expression
  // and one more per operand below it that is not the next link of its
  // chain. The engine refuses trees of kMaxExpressionHeight or more.
  int height = 1;
  const NodeKind nodeKind;

 protected:
  // Every expression is written as a head and a tail. When the head is an
  // operand written first and unparenthesised (the next link of a chain),
  // leadingOperand gives it and the count of pending operators it is
  // printed with; otherwise printHead writes the head.
  struct Link {
    const Expression* operand;
    int pendingOps;
  };
  virtual Link leadingOperand(int /*pendingOps*/) const { return {nullptr, 0}; }
  virtual void printHead(SourceOutput& out, int pendingOps) const = 0;
  virtual void printTail(SourceOutput& /*out*/, int /*pendingOps*/) const {}
  // Whether the expression is an operator of the parser's operator stack.
  virtual bool onOperatorStack() const { return false; }
  // Whether the head printHead writes starts with "-".
  virtual bool headStartsWithMinus() const { return false; }
  // Moves the direct subexpressions out, for a destruction that does not
  // recurse once per link of a chain.
  virtual void releaseChildren(std::vector<std::unique_ptr<Expression>>& /*into*/) {}
  // Destroys the subexpressions one by one; the destructor of each class
  // that owns some calls it.
  void freeChildren();

 private:
  void printChain(SourceOutput& out, int pendingOps) const;
  void updateInnerHeight();
  // Set once freeChildren has moved the children out: the destructor has
  // nothing left to free.
  bool childrenReleased_ = false;
};

using ExprPtr = std::unique_ptr<Expression>;

// The node as a T when it is one (or derives from T), else null.
template <class T, class E>
T* exprCast(E* e) {
  return e != nullptr && std::remove_const_t<T>::classOf(e->nodeKind) ? static_cast<T*>(e) : nullptr;
}

// Printing recurses once per operand that does not continue a chain. One
// level of nesting in a source (a parenthesis, an argument, a key, a list
// item) adds at most kMaxPendingOperators such operands on its operator stack,
// one second operand of "and" or "or" and the step into the next level, so no
// valid source comes near this bound: it only stops handcrafted chunks.
constexpr int kMaxExpressionHeight = kMaxNesting * (kMaxPendingOperators + 4);

// Whether `test` holds for `root` or any expression below it, walked without
// recursion (chains are as long as the code).
bool anyExpression(const Expression& root, FunctionRef<bool(Expression&)> test);

class NumberExpr final : public Expression {
 public:
  static bool classOf(NodeKind k) { return k == NodeKind::Number; }
  NumberExpr(int32_t pos, float value) : Expression(pos, NodeKind::Number), numberValue(value) {}
  float numberValue;

 protected:
  void printHead(SourceOutput& out, int pendingOps) const override;
  bool headStartsWithMinus() const override;
};

class StringExpr final : public Expression {
 public:
  static bool classOf(NodeKind k) { return k == NodeKind::String; }
  // A null constant stands for a string the chunk failed to provide.
  StringExpr(int32_t pos, const InternedString* constant) : Expression(pos, NodeKind::String), constant(constant) {}
  // Whether the string can be written as a bare name.
  bool isIdentifier() const;
  // The characters up to the first NUL.
  std::string_view text() const;
  const InternedString* constant;

 protected:
  void printHead(SourceOutput& out, int pendingOps) const override;
};

// What a VarExpr stands for; the engine needs it to tell a reference to a
// local slot from a global or an upvalue of the same name.
enum class VarKind { Plain, Global, Local, Upvalue, Nil, ExtraResult, StackSlot };

class VarExpr final : public Expression {
 public:
  static bool classOf(NodeKind k) { return k == NodeKind::Var; }
  // `text` in storage that outlives the node: a literal, a string constant
  // or a name a scope keeps.
  VarExpr(int32_t pos, std::string_view text, VarKind kind = VarKind::Plain, int slot = -1)
      : Expression(pos, NodeKind::Var), text(text), kind(kind), slot(slot) {}
  std::string_view text;
  VarKind kind;
  int slot;  // Local and StackSlot: the slot index
  // StackSlot: the local's source name, kept by the scope, and whether its
  // declaration has been written (an initialiser does not see the names it
  // declares). Such a node prints as "<name stack slot>".
  std::string_view name;
  bool visible = false;

 protected:
  void printHead(SourceOutput& out, int pendingOps) const override;
  bool headStartsWithMinus() const override { return !text.empty() && text[0] == '-'; }
};

class UnaryExpr final : public Expression {
 public:
  static bool classOf(NodeKind k) { return k == NodeKind::Unary; }
  // `op` is the operator as printed, in storage that outlives the node.
  UnaryExpr(int32_t pos, ExprPtr operand, std::string_view op)
      : Expression(pos, NodeKind::Unary), operand(std::move(operand)), prio(kPrefixPriority), op(op) {}
  ~UnaryExpr() override { freeChildren(); }
  int priority() const override { return prio; }
  void forEachChild(ChildVisitor visit) const override;
  ExprPtr operand;
  int prio;
  std::string_view op;

 protected:
  void printHead(SourceOutput& out, int pendingOps) const override;
  bool onOperatorStack() const override { return true; }
  bool headStartsWithMinus() const override { return !op.empty() && op[0] == '-'; }
  void releaseChildren(std::vector<ExprPtr>& into) override;
};

class BinaryExpr final : public Expression {
 public:
  static bool classOf(NodeKind k) { return k == NodeKind::Binary; }
  BinaryExpr(int32_t pos, ExprPtr left, ExprPtr right, int prio, bool rightAssoc, std::string_view op)
      : Expression(pos, NodeKind::Binary), left(std::move(left)), right(std::move(right)), prio(prio),
        rightAssoc(rightAssoc), op(op) {}
  ~BinaryExpr() override { freeChildren(); }
  // updateHeight for a node known to be an operator, without the dispatch on
  // its kind.
  void updateHeight();
  int priority() const override { return prio; }
  void forEachChild(ChildVisitor visit) const override;
  ExprPtr left, right;
  int prio;
  bool rightAssoc;
  std::string_view op;
  // Whether the left operand is written first and unparenthesised, as the
  // next link of a chain.
  bool leftIsNextLink() const { return left && !parenthesizesLeft(); }

 protected:
  Link leadingOperand(int pendingOps) const override;
  void printHead(SourceOutput& out, int pendingOps) const override;
  void printTail(SourceOutput& out, int pendingOps) const override;
  // "and" and "or" are not on the operator stack: each operand is an
  // arithmetic expression of its own.
  bool onOperatorStack() const override { return prio > kLogicalPriority; }
  void releaseChildren(std::vector<ExprPtr>& into) override;

 private:
  bool parenthesizesLeft() const;
};

class FuncCallExpr : public Expression {
 public:
  static bool classOf(NodeKind k) { return k == NodeKind::Call; }
  FuncCallExpr(int32_t pos, int nargs) : Expression(pos, NodeKind::Call), nargs(nargs), args(size_t(nargs)) {}
  ~FuncCallExpr() override { freeChildren(); }
  void forEachChild(ChildVisitor visit) const override;
  int nargs;
  std::vector<ExprPtr> args;
  ExprPtr callee;

 protected:
  Link leadingOperand(int pendingOps) const override;
  void printHead(SourceOutput& out, int pendingOps) const override;
  void printTail(SourceOutput& out, int pendingOps) const override;
  void releaseChildren(std::vector<ExprPtr>& into) override;
};

class FuncExpr : public Expression {
 public:
  static bool classOf(NodeKind k) { return k == NodeKind::Function; }
  // `scope` is the function in whose body the constant was pushed; it decides
  // the names the nested body must not use and lives while this is printed.
  FuncExpr(int32_t pos, std::string indent, const FunctionProto* proto, FunctionScope* scope)
      : Expression(pos, NodeKind::Function), indent(std::move(indent)), proto(proto), scope(scope) {}
  ~FuncExpr() override { freeChildren(); }
  void forEachChild(ChildVisitor visit) const override;
  std::string indent;
  const FunctionProto* proto;
  std::vector<ExprPtr> upvalues;
  int nupvalues = 0;
  FunctionScope* scope;

 protected:
  void printHead(SourceOutput& out, int pendingOps) const override;
  void releaseChildren(std::vector<ExprPtr>& into) override;
};

class ArrayExpr : public Expression {
 public:
  static bool classOf(NodeKind k) { return k == NodeKind::Array; }
  ArrayExpr(int32_t pos, FunctionScope* scope) : Expression(pos, NodeKind::Array), scope(scope) {}
  ~ArrayExpr() override { freeChildren(); }
  void forEachChild(ChildVisitor visit) const override;
  // Entries in source order; a list item has no key.
  std::vector<std::pair<ExprPtr, ExprPtr>> items;
  FunctionScope* scope;  // where a bare key would resolve

 protected:
  void printHead(SourceOutput& out, int pendingOps) const override;
  void releaseChildren(std::vector<ExprPtr>& into) override;
};

class IndexExpr : public Expression {
 public:
  static bool classOf(NodeKind k) { return k >= NodeKind::Index && k <= NodeKind::Self; }
  IndexExpr(int32_t pos, ExprPtr object, ExprPtr key, NodeKind kind = NodeKind::Index)
      : Expression(pos, kind), object(std::move(object)), key(std::move(key)) {}
  ~IndexExpr() override { freeChildren(); }
  void forEachChild(ChildVisitor visit) const override;
  ExprPtr object, key;

 protected:
  Link leadingOperand(int pendingOps) const override;
  void printHead(SourceOutput& out, int pendingOps) const override;
  void printTail(SourceOutput& out, int pendingOps) const override;
  void releaseChildren(std::vector<ExprPtr>& into) override;
  // The key's name, or none when it is no string constant.
  const StringExpr* keyName() const;
};

class DotIndexExpr : public IndexExpr {
 public:
  static bool classOf(NodeKind k) { return k == NodeKind::DotIndex; }
  DotIndexExpr(int32_t pos, ExprPtr object, ExprPtr key)
      : IndexExpr(pos, std::move(object), std::move(key), NodeKind::DotIndex) {}

 protected:
  void printTail(SourceOutput& out, int pendingOps) const override;
};

class BracketsIndexExpr : public IndexExpr {
 public:
  static bool classOf(NodeKind k) { return k == NodeKind::BracketsIndex; }
  BracketsIndexExpr(int32_t pos, ExprPtr object, ExprPtr key)
      : IndexExpr(pos, std::move(object), std::move(key), NodeKind::BracketsIndex) {}

 protected:
  void printTail(SourceOutput& out, int pendingOps) const override;
};

class SelfExpr : public IndexExpr {
 public:
  static bool classOf(NodeKind k) { return k == NodeKind::Self; }
  SelfExpr(int32_t pos, ExprPtr object, ExprPtr key)
      : IndexExpr(pos, std::move(object), std::move(key), NodeKind::Self) {}

 protected:
  void printTail(SourceOutput& out, int pendingOps) const override;
};

// Renders an expression into a string, numbers with `precision` digits.
std::string expressionText(const Expression& e, int precision, int pendingOps = 0);

// Printing recursion has two depth budgets, so hostile input cannot exhaust
// the machine stack: one for nested blocks and functions, one for the
// expressions written inside them all.
enum class Recursion { Blocks, Expressions };

class RecursionGuard {
 public:
  explicit RecursionGuard(Recursion kind = Recursion::Blocks);
  ~RecursionGuard();
  RecursionGuard(const RecursionGuard&) = delete;
  RecursionGuard& operator=(const RecursionGuard&) = delete;
  bool tooDeep() const;
  // How many guards of `kind` may yet be taken, one inside another, before
  // one is too deep.
  static int room(Recursion kind = Recursion::Blocks);

 private:
  Recursion kind_;
};
