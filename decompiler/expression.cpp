#include "decompiler/expression.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <sstream>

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

void printChild(std::ostream& out, const ExprPtr& e, int pendingOps) {
  if (e)
    e->printSource(out, pendingOps);
  else
    out << "<empty>";
}

// Writes an operand, in parentheses when `parenthesize`; a parenthesized
// operand starts a fresh operator stack in the parser.
void printOperand(std::ostream& out, const ExprPtr& e, bool parenthesize, int pendingOps) {
  if (parenthesize) {
    out << "(";
    printChild(out, e, 0);
    out << ")";
  } else {
    printChild(out, e, pendingOps);
  }
}

int priorityOf(const ExprPtr& e) { return e ? e->priority() : 100; }

}  // namespace

RecursionGuard::RecursionGuard(Recursion kind) : kind_(kind) {
  (kind_ == Recursion::Blocks ? blockDepth : expressionDepth)++;
}
RecursionGuard::~RecursionGuard() { (kind_ == Recursion::Blocks ? blockDepth : expressionDepth)--; }
bool RecursionGuard::tooDeep() const {
  return kind_ == Recursion::Blocks ? blockDepth > kMaxBlockRecursion : expressionDepth > kMaxExpressionHeight;
}

// Printing recurses once per operand that does not continue a chain: the
// frames on that path are kept few and small.
void Expression::printSource(std::ostream& out, int pendingOps) const {
  RecursionGuard guard(Recursion::Expressions);
  if (guard.tooDeep()) {
    out << "<too deep>";
    return;
  }
  // The parser holds at most kMaxPendingOperators operators of one
  // arithmetic expression at once; an operator past them starts a fresh
  // stack in parentheses.
  const bool wrap = onOperatorStack() && pendingOps >= kMaxPendingOperators;
  if (wrap) {
    out << "(";
    pendingOps = 0;
  }
  // The tail is written from this frame: the operand it holds is where the
  // recursion goes on.
  const Link lead = leadingOperand(pendingOps);
  if (lead.operand != nullptr)
    lead.operand->printChain(out, lead.pendingOps);
  else
    printHead(out, pendingOps);
  printTail(out, pendingOps);
  if (wrap) out << ")";
}

// Writes the expression without guard or parentheses of its own: down its
// chain to the expression whose head is no operand, then back up through the
// tails.
void Expression::printChain(std::ostream& out, int pendingOps) const {
  std::vector<Link> chain{{this, pendingOps}};
  for (Link next = leadingOperand(pendingOps); next.operand != nullptr;
       next = next.operand->leadingOperand(next.pendingOps))
    chain.push_back(next);
  chain.back().operand->printHead(out, chain.back().pendingOps);
  for (auto link = chain.rbegin(); link != chain.rend(); ++link) link->operand->printTail(out, link->pendingOps);
}

bool Expression::startsWithMinus(int pendingOps) const {
  if (onOperatorStack() && pendingOps >= kMaxPendingOperators) return false;  // "(" first
  Link e{this, pendingOps};
  for (Link next = e; next.operand != nullptr; next = next.operand->leadingOperand(next.pendingOps)) e = next;
  return e.operand->headStartsWithMinus();
}

void Expression::updateHeight() {
  const Expression* next = leadingOperand(0).operand;
  int h = 1;
  forEachChild([&](Expression& child) { h = std::max(h, child.height + (&child == next ? 0 : 1)); });
  height = h;
}

void Expression::freeChildren() {
  std::vector<ExprPtr> pending;
  releaseChildren(pending);
  while (!pending.empty()) {
    ExprPtr e = std::move(pending.back());
    pending.pop_back();
    e->releaseChildren(pending);
  }
}

bool anyExpression(const Expression& root, const std::function<bool(Expression&)>& test) {
  // forEachChild hands out the children as modifiable, and so does this.
  std::vector<Expression*> pending{const_cast<Expression*>(&root)};
  while (!pending.empty()) {
    Expression* e = pending.back();
    pending.pop_back();
    if (test(*e)) return true;
    e->forEachChild([&](Expression& child) { pending.push_back(&child); });
  }
  return false;
}

std::string expressionText(const Expression& e, const std::ostream& like, int pendingOps) {
  std::ostringstream text;
  text.flags(like.flags());
  text.precision(like.precision());
  e.printSource(text, pendingOps);
  return text.str();
}

void NumberExpr::printHead(std::ostream& out, int) const {
  // "inf" would read back as a name; 1e39 overflows to the same float.
  if (std::isinf(numberValue))
    out << (numberValue > 0 ? "1e39" : "-1e39");
  else
    out << numberValue;
}

bool NumberExpr::headStartsWithMinus() const { return std::signbit(numberValue); }

void StringExpr::printHead(std::ostream& out, int) const {
  out << '"';
  const int32_t n = constant ? constant->length : 0;
  const auto* bytes = constant ? reinterpret_cast<const unsigned char*>(constant->text()) : nullptr;
  for (int32_t i = 0; i < n; i++) {
    unsigned char c = bytes[i];
    bool escaped = false;
    for (const auto& e : kEscapes) {
      if (c == static_cast<unsigned char>(e[0])) {
        out << '\\' << e[1];
        escaped = true;
        break;
      }
    }
    if (escaped) continue;
    if (c >= 0x20 && c <= 0x7E) {
      out << static_cast<char>(c);
    } else if (i + 1 < n && isDigit(bytes[i + 1])) {
      // The lexer reads up to three digits: pad so a following digit is
      // not taken into the escape.
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\%03u", unsigned(c));
      out << buffer;
    } else {
      out << '\\' << unsigned(c);
    }
  }
  out << '"';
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
    if (std::strncmp(s, word, size_t(n)) == 0) return false;
  return true;
}

std::string StringExpr::text() const { return constant ? std::string(constant->text()) : std::string(); }

void VarExpr::printHead(std::ostream& out, int) const { out << text; }

void UnaryExpr::forEachChild(const std::function<void(Expression&)>& visit) const {
  if (operand) visit(*operand);
}

void UnaryExpr::releaseChildren(std::vector<ExprPtr>& into) {
  if (operand) into.push_back(std::move(operand));
}

void UnaryExpr::printHead(std::ostream& out, int pendingOps) const {
  out << op;
  if (!operand) {
    out << "<empty>";
  } else if (operand->priority() < prio) {
    out << "(";
    operand->printSource(out, 0);
    out << ")";
  } else {
    // "--" would start a comment.
    if (!op.empty() && op.back() == '-' && operand->startsWithMinus(pendingOps + 1)) out << ' ';
    operand->printSource(out, pendingOps + 1);
  }
}

void BinaryExpr::forEachChild(const std::function<void(Expression&)>& visit) const {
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

void BinaryExpr::printHead(std::ostream& out, int pendingOps) const {
  printOperand(out, left, parenthesizesLeft(), onOperatorStack() ? pendingOps : 0);
}

void BinaryExpr::printTail(std::ostream& out, int pendingOps) const {
  out << op;
  const int rp = priorityOf(right);
  if (!right) {
    out << "<empty>";
  } else if (rp < prio || (rp == prio && !rightAssoc)) {
    out << "(";
    right->printSource(out, 0);
    out << ")";
  } else {
    right->printSource(out, onOperatorStack() ? pendingOps + 1 : 0);
  }
}

void FuncCallExpr::forEachChild(const std::function<void(Expression&)>& visit) const {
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

void FuncCallExpr::printHead(std::ostream& out, int) const { out << "<empty>"; }

void FuncCallExpr::printTail(std::ostream& out, int) const {
  out << "(";
  // A method call's receiver is implied by the ":" form.
  size_t first = dynamic_cast<const SelfExpr*>(callee.get()) != nullptr ? 1 : 0;
  for (size_t i = first; i < args.size(); i++) {
    if (i > first) out << ", ";
    printChild(out, args[i], 0);
  }
  out << ")";
}

void FuncExpr::forEachChild(const std::function<void(Expression&)>& visit) const {
  for (const ExprPtr& u : upvalues)
    if (u) visit(*u);
}

void FuncExpr::releaseChildren(std::vector<ExprPtr>& into) {
  for (ExprPtr& u : upvalues)
    if (u) into.push_back(std::move(u));
}

void ArrayExpr::forEachChild(const std::function<void(Expression&)>& visit) const {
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

void ArrayExpr::printHead(std::ostream& out, int) const {
  out << "{";
  for (size_t i = 0; i < items.size(); i++) {
    const auto& [key, value] = items[i];
    // The grammar takes list items and record items as two parts
    // separated by ";".
    if (i > 0) out << ((key == nullptr) != (items[i - 1].first == nullptr) ? ";" : ",");
    if (key) {
      const auto* name = dynamic_cast<const StringExpr*>(key.get());
      // A bare key is resolved as a name, which the parser refuses when it
      // is a local of an enclosing function.
      if (name && name->isIdentifier() && !(scope && scope->isEnclosingLocal(name->text()))) {
        out << " " << name->text();
      } else {
        out << " [";
        key->printSource(out);
        out << "]";
      }
      out << " =";
    }
    out << " ";
    printChild(out, value, 0);
  }
  out << " }";
}

void IndexExpr::forEachChild(const std::function<void(Expression&)>& visit) const {
  if (object) visit(*object);
  if (key) visit(*key);
}

void IndexExpr::releaseChildren(std::vector<ExprPtr>& into) {
  if (object) into.push_back(std::move(object));
  if (key) into.push_back(std::move(key));
}

Expression::Link IndexExpr::leadingOperand(int) const { return {object.get(), 0}; }

void IndexExpr::printHead(std::ostream& out, int) const { out << "<empty>"; }

const StringExpr* IndexExpr::keyName() const { return dynamic_cast<const StringExpr*>(key.get()); }

void IndexExpr::printTail(std::ostream& out, int) const {
  const StringExpr* name = keyName();
  if (name && name->isIdentifier()) {
    out << "." << name->text();
  } else {
    out << "[";
    printChild(out, key, 0);
    out << "]";
  }
}

void DotIndexExpr::printTail(std::ostream& out, int) const {
  const StringExpr* name = keyName();
  out << "." << (name ? name->text() : std::string());
}

void BracketsIndexExpr::printTail(std::ostream& out, int) const {
  out << "[";
  printChild(out, key, 0);
  out << "]";
}

void SelfExpr::printTail(std::ostream& out, int) const {
  const StringExpr* name = keyName();
  out << ":" << (name ? name->text() : std::string());
}
