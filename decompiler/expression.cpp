#include "decompiler/expression.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ostream>

#include "core/frontend/lexer.h"
#include "core/object/istring.h"
#include "decompiler/scope.h"

namespace {

// Recursion budgets (see RecursionGuard): nested blocks and functions, and
// expressions.
constexpr int kMaxBlockRecursion = 1000;
int blockDepth = 0;
int expressionDepth = 0;

// The escape table of the string printer, as (byte, letter) pairs.
const char kEscapes[][2] = {{'\a', 'a'}, {'\b', 'b'}, {'\f', 'f'},  {'\n', 'n'}, {'\r', 'r'},
                            {'\t', 't'}, {'\v', 'v'}, {'\\', '\\'}, {'"', '"'}};

bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

void printChild(SourceOutput& out, const ExprPtr& e, int pendingOps) {
  if (e)
    e->printSource(out, pendingOps);
  else
    out.write("<empty>");
}

// Writes an operand, in parentheses when `parenthesize`; a parenthesized
// operand starts a fresh operator stack in the parser.
void printOperand(SourceOutput& out, const ExprPtr& e, bool parenthesize, int pendingOps) {
  if (parenthesize) {
    out.put('(');
    printChild(out, e, 0);
    out.put(')');
  } else {
    printChild(out, e, pendingOps);
  }
}

// A missing operand ranks as high as a leaf, so its marker is never put in parentheses.
int priorityOf(const ExprPtr& e) { return e ? e->priority() : 100; }

int heightOf(const ExprPtr& e) { return e ? e->height : 0; }

// Stacks the tree walks share, each walk above the part of the ones that
// are under way: a walk needs no allocation of its own once they have grown.
thread_local std::vector<const void*> walkStack;

}  // namespace

RecursionGuard::RecursionGuard(Recursion kind) : kind_(kind) {
  (kind_ == Recursion::Blocks ? blockDepth : expressionDepth)++;
}
RecursionGuard::~RecursionGuard() { (kind_ == Recursion::Blocks ? blockDepth : expressionDepth)--; }
bool RecursionGuard::tooDeep() const {
  return kind_ == Recursion::Blocks ? blockDepth > kMaxBlockRecursion : expressionDepth > kMaxExpressionHeight;
}
int RecursionGuard::room(Recursion kind) {
  return kind == Recursion::Blocks ? kMaxBlockRecursion - blockDepth : kMaxExpressionHeight - expressionDepth;
}

// Printing recurses once per operand that does not continue a chain: the
// frames on that path are kept few and small.
void Expression::printSource(SourceOutput& out, int pendingOps) const {
  RecursionGuard guard(Recursion::Expressions);
  if (guard.tooDeep()) {
    out.write("<too deep>");
    return;
  }
  // A leaf is its head: no operator, no chain, no tail.
  if (isLeaf()) {
    printHead(out, pendingOps);
    return;
  }
  // The parser holds at most kMaxPendingOperators operators of one
  // arithmetic expression at once; an operator past them starts a fresh
  // stack in parentheses.
  const bool wrap = onOperatorStack() && pendingOps >= kMaxPendingOperators;
  if (wrap) {
    out.put('(');
    pendingOps = 0;
  }
  // The tail is written from this frame: the operand it holds is where the
  // recursion goes on.
  const Link lead = leadingOperand(pendingOps);
  if (lead.operand == nullptr)
    printHead(out, pendingOps);
  else if (lead.operand->isLeaf())
    lead.operand->printHead(out, lead.pendingOps);  // the whole of a one-link chain
  else
    lead.operand->printChain(out, lead.pendingOps);
  printTail(out, pendingOps);
  if (wrap) out.put(')');
}

void Expression::printSource(std::ostream& out, int pendingOps) const {
  SourceOutput text(SourceOutput::Mode::Stream, &out, int(out.precision()));
  printSource(text, pendingOps);
}

// Writes the expression without guard or parentheses of its own: down its
// chain to the expression whose head is no operand, then back up through the
// tails.
void Expression::printChain(SourceOutput& out, int pendingOps) const {
  // The links go on a stack shared by all chains being printed; printing a
  // tail may print other chains above this one's part.
  thread_local std::vector<Link> chains;
  const size_t base = chains.size();
  chains.push_back({this, pendingOps});
  for (Link next = leadingOperand(pendingOps); next.operand != nullptr;
       next = next.operand->leadingOperand(next.pendingOps))
    chains.push_back(next);
  const Link head = chains.back();
  head.operand->printHead(out, head.pendingOps);
  for (size_t i = chains.size(); i-- > base;) {
    const Link link = chains[i];
    link.operand->printTail(out, link.pendingOps);
  }
  chains.resize(base);
}

bool Expression::startsWithMinus(int pendingOps) const {
  if (onOperatorStack() && pendingOps >= kMaxPendingOperators) return false;  // "(" first
  Link e{this, pendingOps};
  for (Link next = e; next.operand != nullptr; next = next.operand->leadingOperand(next.pendingOps)) e = next;
  return e.operand->headStartsWithMinus();
}

void Expression::updateInnerHeight() {
  // The common inner nodes are asked directly, the rest through
  // forEachChild. The next link of a chain adds no level (see
  // leadingOperand).
  switch (nodeKind) {
    case NodeKind::Unary:
      height = heightOf(static_cast<const UnaryExpr*>(this)->operand) + 1;
      return;
    case NodeKind::Binary:
      static_cast<BinaryExpr*>(this)->updateHeight();
      return;
    case NodeKind::Call: {
      // The callee is the next link.
      const auto* c = static_cast<const FuncCallExpr*>(this);
      int h = std::max(1, heightOf(c->callee));
      for (const ExprPtr& arg : c->args)
        if (arg) h = std::max(h, arg->height + 1);
      height = h;
      return;
    }
    case NodeKind::Array: {
      const auto* a = static_cast<const ArrayExpr*>(this);
      int h = 1;
      for (const auto& [key, value] : a->items) {
        if (key) h = std::max(h, key->height + 1);
        if (value) h = std::max(h, value->height + 1);
      }
      height = h;
      return;
    }
    case NodeKind::Index:
    case NodeKind::DotIndex:
    case NodeKind::BracketsIndex:
    case NodeKind::Self: {
      // The object is the next link.
      const auto* i = static_cast<const IndexExpr*>(this);
      height = std::max({1, heightOf(i->object), i->key ? i->key->height + 1 : 0});
      return;
    }
    default:
      break;
  }
  const Expression* next = leadingOperand(0).operand;
  int h = 1;
  forEachChild([&](Expression& child) { h = std::max(h, child.height + (&child == next ? 0 : 1)); });
  height = h;
}

namespace {

// Frees a leaf by its own class, without a virtual call whose target changes
// from node to node; false, and nothing done, for any other node.
bool freeLeaf(ExprPtr& e) {
  switch (e->nodeKind) {
    case NodeKind::Number:
      delete static_cast<NumberExpr*>(e.release());
      return true;
    case NodeKind::String:
      delete static_cast<StringExpr*>(e.release());
      return true;
    case NodeKind::Var:
      delete static_cast<VarExpr*>(e.release());
      return true;
    default:
      return false;
  }
}

// Frees a leaf at once and passes any other node on to `pending`.
void freeLeafOrKeep(ExprPtr& e, std::vector<ExprPtr>& pending) {
  if (e && !freeLeaf(e)) pending.push_back(std::move(e));
}

}  // namespace

void Expression::freeChildren() {
  // Children are freed from a stack shared by the destructors under way; a
  // child's own destructor finds its children already moved out.
  thread_local std::vector<ExprPtr> pending;
  if (childrenReleased_) return;
  const size_t base = pending.size();
  releaseChildren(pending);
  while (pending.size() > base) {
    ExprPtr e = std::move(pending.back());
    pending.pop_back();
    if (freeLeaf(e)) continue;
    // Operators, most of the inner nodes, are taken apart and freed by
    // their own class too, their leaves at once.
    switch (e->nodeKind) {
      case NodeKind::Unary: {
        auto* unary = static_cast<UnaryExpr*>(e.release());
        freeLeafOrKeep(unary->operand, pending);
        unary->childrenReleased_ = true;
        delete unary;
        continue;
      }
      case NodeKind::Binary: {
        auto* binary = static_cast<BinaryExpr*>(e.release());
        freeLeafOrKeep(binary->left, pending);
        freeLeafOrKeep(binary->right, pending);
        binary->childrenReleased_ = true;
        delete binary;
        continue;
      }
      case NodeKind::DotIndex:
      case NodeKind::BracketsIndex:
      case NodeKind::Self: {
        // The classes add nothing to free to IndexExpr's members.
        auto* index = static_cast<IndexExpr*>(e.get());
        freeLeafOrKeep(index->object, pending);
        freeLeafOrKeep(index->key, pending);
        index->childrenReleased_ = true;
        e.reset();
        continue;
      }
      case NodeKind::Call: {
        auto* call = static_cast<FuncCallExpr*>(e.get());
        freeLeafOrKeep(call->callee, pending);
        for (ExprPtr& arg : call->args) freeLeafOrKeep(arg, pending);
        call->childrenReleased_ = true;
        e.reset();
        continue;
      }
      default:
        break;
    }
    // Leaves own nothing.
    if (!e->isLeaf()) {
      e->releaseChildren(pending);
      e->childrenReleased_ = true;
    }
  }
}

bool anyExpression(const Expression& root, FunctionRef<bool(Expression&)> test) {
  // forEachChild hands out the children as modifiable, and so does this.
  const size_t base = walkStack.size();
  walkStack.push_back(&root);
  while (walkStack.size() > base) {
    auto* e = const_cast<Expression*>(static_cast<const Expression*>(walkStack.back()));
    walkStack.pop_back();
    if (test(*e)) {
      walkStack.resize(base);
      return true;
    }
    e->forEachChild([&](Expression& child) { walkStack.push_back(&child); });
  }
  return false;
}

std::string expressionText(const Expression& e, int precision, int pendingOps) {
  SourceOutput text(SourceOutput::Mode::String, nullptr, precision);
  e.printSource(text, pendingOps);
  return text.takeString();
}

void NumberExpr::printHead(SourceOutput& out, int) const {
  // "inf" would read back as a name; 1e39 overflows to the same float.
  if (std::isinf(numberValue))
    out.write(numberValue > 0 ? "1e39" : "-1e39");
  else
    out.number(numberValue);
}

bool NumberExpr::headStartsWithMinus() const { return std::signbit(numberValue); }

void StringExpr::printHead(SourceOutput& out, int) const {
  out.put('"');
  const int32_t n = constant ? constant->length : 0;
  const auto* bytes = constant ? reinterpret_cast<const unsigned char*>(constant->text()) : nullptr;
  // The letter of each escaped byte, from the escape table.
  static const auto escapeLetters = [] {
    std::array<char, 256> letters{};
    for (const auto& e : kEscapes) letters[static_cast<unsigned char>(e[0])] = e[1];
    return letters;
  }();
  auto plain = [&](unsigned char c) { return escapeLetters[c] == 0 && c >= 0x20 && c <= 0x7E; };
  for (int32_t i = 0; i < n; i++) {
    unsigned char c = bytes[i];
    if (plain(c)) {
      // A run of bytes written as they are.
      int32_t end = i + 1;
      while (end < n && plain(bytes[end])) end++;
      out.write(std::string_view(reinterpret_cast<const char*>(bytes + i), size_t(end - i)));
      i = end - 1;
    } else if (escapeLetters[c] != 0) {
      out.put('\\');
      out.put(escapeLetters[c]);
    } else if (i + 1 < n && isDigit(bytes[i + 1])) {
      // The lexer reads up to three digits: pad so a following digit is
      // not taken into the escape.
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\%03u", unsigned(c));
      out.write(buffer);
    } else {
      out.put('\\');
      out.integer(c);
    }
  }
  out.put('"');
}

bool StringExpr::isIdentifier() const {
  if (constant == nullptr) return false;
  const int32_t n = constant->length;
  const char* s = constant->text();
  if (n == 0 || isDigit(static_cast<unsigned char>(s[0]))) return false;
  for (int32_t i = 0; i < n; i++) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && !isDigit(c) && c != '_') return false;
  }
  // A bounded comparison: names that are prefixes of a reserved word are
  // refused as well.
  for (const char* word : kReservedWords)
    if (word[0] == s[0] && std::strncmp(s, word, size_t(n)) == 0) return false;
  return true;
}

std::string_view StringExpr::text() const {
  return constant ? std::string_view(constant->text()) : std::string_view();
}

void VarExpr::printHead(SourceOutput& out, int) const {
  if (kind != VarKind::StackSlot) {
    out.write(text);
    return;
  }
  out.put('<');
  out.write(name);
  out.write(" stack slot>");
}

void UnaryExpr::forEachChild(ChildVisitor visit) const {
  if (operand) visit(*operand);
}

void UnaryExpr::releaseChildren(std::vector<ExprPtr>& into) {
  if (operand) into.push_back(std::move(operand));
}

void UnaryExpr::printHead(SourceOutput& out, int pendingOps) const {
  out.write(op);
  if (!operand) {
    out.write("<empty>");
  } else if (operand->priority() < prio) {
    out.put('(');
    operand->printSource(out, 0);
    out.put(')');
  } else {
    // "--" would start a comment.
    if (!op.empty() && op.back() == '-' && operand->startsWithMinus(pendingOps + 1)) out.put(' ');
    operand->printSource(out, pendingOps + 1);
  }
}

void BinaryExpr::updateHeight() {
  const int l = left ? left->height + (leftIsNextLink() ? 0 : 1) : 0;
  height = std::max({1, l, heightOf(right) + (right ? 1 : 0)});
}

void BinaryExpr::forEachChild(ChildVisitor visit) const {
  if (left) visit(*left);
  if (right) visit(*right);
}

void BinaryExpr::releaseChildren(std::vector<ExprPtr>& into) {
  if (left) into.push_back(std::move(left));
  if (right) into.push_back(std::move(right));
}

bool BinaryExpr::parenthesizesLeft() const {
  const int lp = priorityOf(left);
  return lp < prio || (lp == prio && rightAssoc);
}

Expression::Link BinaryExpr::leadingOperand(int pendingOps) const {
  if (!left || parenthesizesLeft()) return {nullptr, 0};
  return {left.get(), onOperatorStack() ? pendingOps : 0};
}

void BinaryExpr::printHead(SourceOutput& out, int pendingOps) const {
  printOperand(out, left, parenthesizesLeft(), onOperatorStack() ? pendingOps : 0);
}

void BinaryExpr::printTail(SourceOutput& out, int pendingOps) const {
  out.write(op);
  const int rp = priorityOf(right);
  if (!right) {
    out.write("<empty>");
  } else if (rp < prio || (rp == prio && !rightAssoc)) {
    out.put('(');
    right->printSource(out, 0);
    out.put(')');
  } else {
    right->printSource(out, onOperatorStack() ? pendingOps + 1 : 0);
  }
}

void FuncCallExpr::forEachChild(ChildVisitor visit) const {
  if (callee) visit(*callee);
  for (const ExprPtr& a : args)
    if (a) visit(*a);
}

void FuncCallExpr::releaseChildren(std::vector<ExprPtr>& into) {
  if (callee) into.push_back(std::move(callee));
  for (ExprPtr& a : args)
    if (a) into.push_back(std::move(a));
}

Expression::Link FuncCallExpr::leadingOperand(int) const { return {callee.get(), 0}; }

void FuncCallExpr::printHead(SourceOutput& out, int) const { out.write("<empty>"); }

void FuncCallExpr::printTail(SourceOutput& out, int) const {
  out.put('(');
  // A method call's receiver is implied by the ":" form.
  size_t first = exprCast<const SelfExpr>(callee.get()) != nullptr ? 1 : 0;
  for (size_t i = first; i < args.size(); i++) {
    if (i > first) out.write(", ");
    printChild(out, args[i], 0);
  }
  out.put(')');
}

void FuncExpr::forEachChild(ChildVisitor visit) const {
  for (const ExprPtr& u : upvalues)
    if (u) visit(*u);
}

void FuncExpr::releaseChildren(std::vector<ExprPtr>& into) {
  for (ExprPtr& u : upvalues)
    if (u) into.push_back(std::move(u));
}

void ArrayExpr::forEachChild(ChildVisitor visit) const {
  for (const auto& item : items) {
    if (item.first) visit(*item.first);
    if (item.second) visit(*item.second);
  }
}

void ArrayExpr::releaseChildren(std::vector<ExprPtr>& into) {
  for (auto& item : items) {
    if (item.first) into.push_back(std::move(item.first));
    if (item.second) into.push_back(std::move(item.second));
  }
}

void ArrayExpr::printHead(SourceOutput& out, int) const {
  out.put('{');
  for (size_t i = 0; i < items.size(); i++) {
    const auto& [key, value] = items[i];
    // The grammar takes list items and record items as two parts
    // separated by ";".
    if (i > 0) out.put((key == nullptr) != (items[i - 1].first == nullptr) ? ';' : ',');
    if (key) {
      const auto* name = exprCast<const StringExpr>(key.get());
      // A bare key is resolved as a name, which the parser refuses when it
      // is a local of an enclosing function.
      if (name && name->isIdentifier() && !(scope && scope->isEnclosingLocal(std::string(name->text())))) {
        out.put(' ');
        out.write(name->text());
      } else {
        out.write(" [");
        key->printSource(out);
        out.put(']');
      }
      out.write(" =");
    }
    out.put(' ');
    printChild(out, value, 0);
  }
  out.write(" }");
}

void IndexExpr::forEachChild(ChildVisitor visit) const {
  if (object) visit(*object);
  if (key) visit(*key);
}

void IndexExpr::releaseChildren(std::vector<ExprPtr>& into) {
  if (object) into.push_back(std::move(object));
  if (key) into.push_back(std::move(key));
}

Expression::Link IndexExpr::leadingOperand(int) const { return {object.get(), 0}; }

void IndexExpr::printHead(SourceOutput& out, int) const { out.write("<empty>"); }

const StringExpr* IndexExpr::keyName() const { return exprCast<const StringExpr>(key.get()); }

void IndexExpr::printTail(SourceOutput& out, int) const {
  const StringExpr* name = keyName();
  if (name && name->isIdentifier()) {
    out.put('.');
    out.write(name->text());
  } else {
    out.put('[');
    printChild(out, key, 0);
    out.put(']');
  }
}

void DotIndexExpr::printTail(SourceOutput& out, int) const {
  const StringExpr* name = keyName();
  out.put('.');
  if (name) out.write(name->text());
}

void BracketsIndexExpr::printTail(SourceOutput& out, int) const {
  out.put('[');
  printChild(out, key, 0);
  out.put(']');
}

void SelfExpr::printTail(SourceOutput& out, int) const {
  const StringExpr* name = keyName();
  out.put(':');
  if (name) out.write(name->text());
}
