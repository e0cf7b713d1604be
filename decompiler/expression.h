// The decompiler's expression tree: one small class per kind of expression,
// each printing itself as Ixo source and owning its subexpressions.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <type_traits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/frontend/operators.h"
#include "core/limits.h"
#include "decompiler/node_pool.h"
#include "decompiler/output.h"

struct FunctionProto;
struct InternedString;
class FunctionScope;

// The class of a node, so that the engine can tell kinds apart without
// asking the run-time type information at every step.
enum class NodeKind : uint8_t { Number, String, Var, Unary, Binary, Call, Function, Array, Index, DotIndex, BracketsIndex, Self };

class Expression;

// A callable that forEachChild calls on each child: a reference to the
// caller's function object, without the copy and the allocation a
// std::function may make.
class ChildVisitor {
 public:
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, ChildVisitor>)
  ChildVisitor(F&& f)  // NOLINT: made from lambdas at every call
      : object_(const_cast<void*>(static_cast<const void*>(&f))),
        call_([](void* object, Expression& child) { (*static_cast<std::remove_reference_t<F>*>(object))(child); }) {}
  void operator()(Expression& child) const { call_(object_, child); }

 private:
  void* object_;
  void (*call_)(void*, Expression&);
};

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
  // reaches this one; only unary and binary operators look at it.
  virtual void printSource(SourceOutput& out, int pendingOps = 0) const = 0;
  // The same into a stream, with its precision.
  void printSource(std::ostream& out, int pendingOps = 0) const;
  virtual int priority() const { return 100; }
  // Calls `visit` on every direct subexpression.
  virtual void forEachChild(ChildVisitor visit) const { (void)visit; }

  // Recomputes `height` from the direct subexpressions; whoever attaches
  // children calls it.
  void updateHeight();

  // Address of the instruction after the one that produced the expression.
  int32_t pos;
  // Height of the tree below and including this node. The engine refuses to
  // build trees taller than kMaxExpressionHeight, so printing and deleting
  // them never recurse without bound.
  int height = 1;
  const NodeKind nodeKind;
};

// The node as a T when it is one (or derives from T), else null.
template <class T, class E>
T* exprCast(E* e) {
  return e != nullptr && std::remove_const_t<T>::classOf(e->nodeKind) ? static_cast<T*>(e) : nullptr;
}

using ExprPtr = std::unique_ptr<Expression>;

constexpr int kMaxExpressionHeight = 400;

class NumberExpr : public Expression {
 public:
  static bool classOf(NodeKind k) { return k == NodeKind::Number; }
  NumberExpr(int32_t pos, float value) : Expression(pos, NodeKind::Number), numberValue(value) {}
  void printSource(SourceOutput& out, int pendingOps = 0) const override;
  float numberValue;
};

class StringExpr : public Expression {
 public:
  static bool classOf(NodeKind k) { return k == NodeKind::String; }
  // A null constant stands for a string the chunk failed to provide.
  StringExpr(int32_t pos, const InternedString* constant) : Expression(pos, NodeKind::String), constant(constant) {}
  void printSource(SourceOutput& out, int pendingOps = 0) const override;
  // Whether the string can be written as a bare name.
  bool isIdentifier() const;
  // The characters up to the first NUL.
  std::string_view text() const;
  const InternedString* constant;
};

// What a VarExpr stands for; the engine needs it to tell a reference to a
// local slot from a global or an upvalue of the same name.
enum class VarKind { Plain, Global, Local, Upvalue, Nil, ExtraResult, StackSlot };

class VarExpr : public Expression {
 public:
  static bool classOf(NodeKind k) { return k == NodeKind::Var; }
  VarExpr(int32_t pos, std::string_view text, VarKind kind = VarKind::Plain, int slot = -1)
      : Expression(pos, NodeKind::Var), text(text), kind(kind), slot(slot) {}
  void printSource(SourceOutput& out, int pendingOps = 0) const override;
  std::string text;
  VarKind kind;
  int slot;  // Local and StackSlot: the slot index
  // StackSlot: the local's source name, and whether its declaration has been
  // written (an initialiser does not see the names it declares).
  std::string name;
  bool visible = false;
};

class UnaryExpr : public Expression {
 public:
  static bool classOf(NodeKind k) { return k == NodeKind::Unary; }
  // `op` is the operator as printed, in storage that outlives the node.
  UnaryExpr(int32_t pos, ExprPtr operand, std::string_view op)
      : Expression(pos, NodeKind::Unary), operand(std::move(operand)), prio(kPrefixPriority), op(op) {}
  void printSource(SourceOutput& out, int pendingOps = 0) const override;
  int priority() const override { return prio; }
  void forEachChild(ChildVisitor visit) const override;
  ExprPtr operand;
  int prio;
  std::string_view op;
};

class BinaryExpr : public Expression {
 public:
  static bool classOf(NodeKind k) { return k == NodeKind::Binary; }
  BinaryExpr(int32_t pos, ExprPtr left, ExprPtr right, int prio, bool rightAssoc, std::string_view op)
      : Expression(pos, NodeKind::Binary), left(std::move(left)), right(std::move(right)), prio(prio),
        rightAssoc(rightAssoc), op(op) {}
  void printSource(SourceOutput& out, int pendingOps = 0) const override;
  int priority() const override { return prio; }
  void forEachChild(ChildVisitor visit) const override;
  ExprPtr left, right;
  int prio;
  bool rightAssoc;
  std::string_view op;
};

class FuncCallExpr : public Expression {
 public:
  static bool classOf(NodeKind k) { return k == NodeKind::Call; }
  FuncCallExpr(int32_t pos, int nargs) : Expression(pos, NodeKind::Call), nargs(nargs), args(size_t(nargs)) {}
  void printSource(SourceOutput& out, int pendingOps = 0) const override;
  void forEachChild(ChildVisitor visit) const override;
  int nargs;
  std::vector<ExprPtr> args;
  ExprPtr callee;
};

class FuncExpr : public Expression {
 public:
  static bool classOf(NodeKind k) { return k == NodeKind::Function; }
  // `scope` is the function in whose body the constant was pushed; it decides
  // the names the nested body must not use and lives while this is printed.
  FuncExpr(int32_t pos, std::string indent, const FunctionProto* proto, FunctionScope* scope)
      : Expression(pos, NodeKind::Function), indent(std::move(indent)), proto(proto), scope(scope) {}
  void printSource(SourceOutput& out, int pendingOps = 0) const override;
  void forEachChild(ChildVisitor visit) const override;
  std::string indent;
  const FunctionProto* proto;
  std::vector<ExprPtr> upvalues;
  int nupvalues = 0;
  FunctionScope* scope;
};

class ArrayExpr : public Expression {
 public:
  static bool classOf(NodeKind k) { return k == NodeKind::Array; }
  ArrayExpr(int32_t pos, FunctionScope* scope) : Expression(pos, NodeKind::Array), scope(scope) {}
  void printSource(SourceOutput& out, int pendingOps = 0) const override;
  void forEachChild(ChildVisitor visit) const override;
  // Entries in source order; a list item has no key.
  std::vector<std::pair<ExprPtr, ExprPtr>> items;
  FunctionScope* scope;  // where a bare key would resolve
};

class IndexExpr : public Expression {
 public:
  static bool classOf(NodeKind k) { return k >= NodeKind::Index && k <= NodeKind::Self; }
  IndexExpr(int32_t pos, ExprPtr object, ExprPtr key, NodeKind kind = NodeKind::Index)
      : Expression(pos, kind), object(std::move(object)), key(std::move(key)) {}
  void printSource(SourceOutput& out, int pendingOps = 0) const override;
  void forEachChild(ChildVisitor visit) const override;
  ExprPtr object, key;

 protected:
  void printObject(SourceOutput& out) const;
};

class DotIndexExpr : public IndexExpr {
 public:
  static bool classOf(NodeKind k) { return k == NodeKind::DotIndex; }
  DotIndexExpr(int32_t pos, ExprPtr object, ExprPtr key)
      : IndexExpr(pos, std::move(object), std::move(key), NodeKind::DotIndex) {}
  void printSource(SourceOutput& out, int pendingOps = 0) const override;
};

class BracketsIndexExpr : public IndexExpr {
 public:
  static bool classOf(NodeKind k) { return k == NodeKind::BracketsIndex; }
  BracketsIndexExpr(int32_t pos, ExprPtr object, ExprPtr key)
      : IndexExpr(pos, std::move(object), std::move(key), NodeKind::BracketsIndex) {}
  void printSource(SourceOutput& out, int pendingOps = 0) const override;
};

class SelfExpr : public IndexExpr {
 public:
  static bool classOf(NodeKind k) { return k == NodeKind::Self; }
  SelfExpr(int32_t pos, ExprPtr object, ExprPtr key)
      : IndexExpr(pos, std::move(object), std::move(key), NodeKind::Self) {}
  void printSource(SourceOutput& out, int pendingOps = 0) const override;
};

// Renders an expression into a string, numbers with `precision` digits.
std::string expressionText(const Expression& e, int precision, int pendingOps = 0);

// Printing recursion (expressions, nested functions and nested blocks) shares
// one depth budget, so hostile input cannot exhaust the machine stack.
class RecursionGuard {
 public:
  RecursionGuard();
  ~RecursionGuard();
  RecursionGuard(const RecursionGuard&) = delete;
  RecursionGuard& operator=(const RecursionGuard&) = delete;
  bool tooDeep() const;
};
