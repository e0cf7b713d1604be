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

// Recursion budget shared by expression printing, nested functions and
// nested blocks (see RecursionGuard).
constexpr int kMaxRecursion = 1000;
int recursionDepth = 0;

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

RecursionGuard::RecursionGuard() { recursionDepth++; }
RecursionGuard::~RecursionGuard() { recursionDepth--; }
bool RecursionGuard::tooDeep() const { return recursionDepth > kMaxRecursion; }

void Expression::updateHeight() {
  int h = 0;
  forEachChild([&](Expression& child) { h = std::max(h, child.height); });
  height = h + 1;
}

std::string expressionText(const Expression& e, const std::ostream& like, int pendingOps) {
  std::ostringstream text;
  text.flags(like.flags());
  text.precision(like.precision());
  e.printSource(text, pendingOps);
  return text.str();
}

void NumberExpr::printSource(std::ostream& out, int) const {
  // "inf" would read back as a name; 1e39 overflows to the same float.
  if (std::isinf(numberValue))
    out << (numberValue > 0 ? "1e39" : "-1e39");
  else
    out << numberValue;
}

void StringExpr::printSource(std::ostream& out, int) const {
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

void VarExpr::printSource(std::ostream& out, int) const { out << text; }

void UnaryExpr::forEachChild(const std::function<void(Expression&)>& visit) const {
  if (operand) visit(*operand);
}

// The parser holds at most kMaxPendingOperators operators of one arithmetic
// expression at once; a chain that would exceed it is parenthesised.
void UnaryExpr::printSource(std::ostream& out, int pendingOps) const {
  RecursionGuard guard;
  if (guard.tooDeep()) {
    out << "<too deep>";
    return;
  }
  if (pendingOps >= kMaxPendingOperators) {
    out << "(";
    printSource(out, 0);
    out << ")";
    return;
  }
  out << op;
  const bool parenthesize = priorityOf(operand) < prio;
  if (!op.empty() && op.back() == '-' && !parenthesize) {
    // "--" would start a comment.
    std::ostringstream text;
    text.flags(out.flags());
    text.precision(out.precision());
    printChild(text, operand, pendingOps + 1);
    const std::string s = text.str();
    if (!s.empty() && s[0] == '-') out << ' ';
    out << s;
    return;
  }
  printOperand(out, operand, parenthesize, pendingOps + 1);
}

void BinaryExpr::forEachChild(const std::function<void(Expression&)>& visit) const {
  if (left) visit(*left);
  if (right) visit(*right);
}

void BinaryExpr::printSource(std::ostream& out, int pendingOps) const {
  RecursionGuard guard;
  if (guard.tooDeep()) {
    out << "<too deep>";
    return;
  }
  // "and" and "or" are not on the operator stack: each operand is an
  // arithmetic expression of its own.
  const bool arithmetic = prio > kLogicalPriority;
  if (arithmetic && pendingOps >= kMaxPendingOperators) {
    out << "(";
    printSource(out, 0);
    out << ")";
    return;
  }
  const int lp = priorityOf(left), rp = priorityOf(right);
  printOperand(out, left, lp < prio || (lp == prio && rightAssoc), arithmetic ? pendingOps : 0);
  out << op;
  printOperand(out, right, rp < prio || (rp == prio && !rightAssoc), arithmetic ? pendingOps + 1 : 0);
}

void FuncCallExpr::forEachChild(const std::function<void(Expression&)>& visit) const {
  if (callee) visit(*callee);
  for (const ExprPtr& a : args)
    if (a) visit(*a);
}

void FuncCallExpr::printSource(std::ostream& out, int) const {
  RecursionGuard guard;
  if (guard.tooDeep()) {
    out << "<too deep>";
    return;
  }
  printChild(out, callee, 0);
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

void ArrayExpr::forEachChild(const std::function<void(Expression&)>& visit) const {
  for (const auto& item : items) {
    if (item.first) visit(*item.first);
    if (item.second) visit(*item.second);
  }
}

void ArrayExpr::printSource(std::ostream& out, int) const {
  RecursionGuard guard;
  if (guard.tooDeep()) {
    out << "<too deep>";
    return;
  }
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

void IndexExpr::printObject(std::ostream& out) const {
  RecursionGuard guard;
  if (guard.tooDeep())
    out << "<too deep>";
  else
    printChild(out, object, 0);
}

void IndexExpr::printSource(std::ostream& out, int) const {
  printObject(out);
  const auto* name = dynamic_cast<const StringExpr*>(key.get());
  if (name && name->isIdentifier()) {
    out << "." << name->text();
  } else {
    out << "[";
    printChild(out, key, 0);
    out << "]";
  }
}

void DotIndexExpr::printSource(std::ostream& out, int) const {
  printObject(out);
  const auto* name = dynamic_cast<const StringExpr*>(key.get());
  out << "." << (name ? name->text() : std::string());
}

void BracketsIndexExpr::printSource(std::ostream& out, int) const {
  printObject(out);
  out << "[";
  printChild(out, key, 0);
  out << "]";
}

void SelfExpr::printSource(std::ostream& out, int) const {
  printObject(out);
  const auto* name = dynamic_cast<const StringExpr*>(key.get());
  out << ":" << (name ? name->text() : std::string());
}
