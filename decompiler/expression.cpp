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

// Recursion budget shared by expression printing, nested functions and
// nested blocks (see RecursionGuard).
constexpr int kMaxRecursion = 1000;
int recursionDepth = 0;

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

int priorityOf(const ExprPtr& e) { return e ? e->priority() : 100; }

}  // namespace

RecursionGuard::RecursionGuard() { recursionDepth++; }
RecursionGuard::~RecursionGuard() { recursionDepth--; }
bool RecursionGuard::tooDeep() const { return recursionDepth > kMaxRecursion; }

namespace {

int heightOf(const ExprPtr& e) { return e ? e->height : 0; }

}  // namespace

void Expression::updateHeight() {
  // Leaves have no children to ask, and the common inner nodes are asked
  // directly; the rest through forEachChild.
  switch (nodeKind) {
    case NodeKind::Number:
    case NodeKind::String:
    case NodeKind::Var:
      height = 1;
      return;
    case NodeKind::Unary:
      height = heightOf(static_cast<const UnaryExpr*>(this)->operand) + 1;
      return;
    case NodeKind::Binary: {
      const auto* b = static_cast<const BinaryExpr*>(this);
      height = std::max(heightOf(b->left), heightOf(b->right)) + 1;
      return;
    }
    case NodeKind::Index:
    case NodeKind::DotIndex:
    case NodeKind::BracketsIndex:
    case NodeKind::Self: {
      const auto* i = static_cast<const IndexExpr*>(this);
      height = std::max(heightOf(i->object), heightOf(i->key)) + 1;
      return;
    }
    default:
      break;
  }
  int h = 0;
  forEachChild([&](Expression& child) { h = std::max(h, child.height); });
  height = h + 1;
}

std::string expressionText(const Expression& e, int precision, int pendingOps) {
  SourceOutput text(SourceOutput::Mode::String, nullptr, precision);
  e.printSource(text, pendingOps);
  return text.takeString();
}

void Expression::printSource(std::ostream& out, int pendingOps) const {
  SourceOutput text(SourceOutput::Mode::Stream, &out, int(out.precision()));
  printSource(text, pendingOps);
}

void NumberExpr::printSource(SourceOutput& out, int) const {
  // "inf" would read back as a name; 1e39 overflows to the same float.
  if (std::isinf(numberValue))
    out.write(numberValue > 0 ? "1e39" : "-1e39");
  else
    out.number(numberValue);
}

void StringExpr::printSource(SourceOutput& out, int) const {
  out.put('"');
  const int32_t n = constant ? constant->length : 0;
  const auto* bytes = constant ? reinterpret_cast<const unsigned char*>(constant->text()) : nullptr;
  // The letter of each escaped byte, from the escape table.
  static const auto escapeLetters = [] {
    std::array<char, 256> letters{};
    for (const auto& e : kEscapes) letters[static_cast<unsigned char>(e[0])] = e[1];
    return letters;
  }();
  for (int32_t i = 0; i < n; i++) {
    unsigned char c = bytes[i];
    if (escapeLetters[c] == 0 && c >= 0x20 && c <= 0x7E) {
      // A run of bytes written as they are.
      int32_t end = i + 1;
      while (end < n && escapeLetters[bytes[end]] == 0 && bytes[end] >= 0x20 && bytes[end] <= 0x7E) end++;
      out.write(std::string_view(reinterpret_cast<const char*>(bytes + i), size_t(end - i)));
      i = end - 1;
      continue;
    }
    if (escapeLetters[c] != 0) {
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

void VarExpr::printSource(SourceOutput& out, int) const { out.write(text); }

void UnaryExpr::forEachChild(ChildVisitor visit) const {
  if (operand) visit(*operand);
}

// The parser holds at most kMaxPendingOperators operators of one arithmetic
// expression at once; a chain that would exceed it is parenthesised.
void UnaryExpr::printSource(SourceOutput& out, int pendingOps) const {
  RecursionGuard guard;
  if (guard.tooDeep()) {
    out.write("<too deep>");
    return;
  }
  if (pendingOps >= kMaxPendingOperators) {
    out.put('(');
    printSource(out, 0);
    out.put(')');
    return;
  }
  out.write(op);
  const bool parenthesize = priorityOf(operand) < prio;
  if (!op.empty() && op.back() == '-' && !parenthesize) {
    // "--" would start a comment.
    const size_t start = out.mark();
    printChild(out, operand, pendingOps + 1);
    if (out.charAt(start) == '-') out.insertAt(start, ' ');
    out.release();
    return;
  }
  printOperand(out, operand, parenthesize, pendingOps + 1);
}

void BinaryExpr::forEachChild(ChildVisitor visit) const {
  if (left) visit(*left);
  if (right) visit(*right);
}

void BinaryExpr::printSource(SourceOutput& out, int pendingOps) const {
  RecursionGuard guard;
  if (guard.tooDeep()) {
    out.write("<too deep>");
    return;
  }
  // "and" and "or" are not on the operator stack: each operand is an
  // arithmetic expression of its own.
  const bool arithmetic = prio > kLogicalPriority;
  if (arithmetic && pendingOps >= kMaxPendingOperators) {
    out.put('(');
    printSource(out, 0);
    out.put(')');
    return;
  }
  const int lp = priorityOf(left), rp = priorityOf(right);
  printOperand(out, left, lp < prio || (lp == prio && rightAssoc), arithmetic ? pendingOps : 0);
  out.write(op);
  printOperand(out, right, rp < prio || (rp == prio && !rightAssoc), arithmetic ? pendingOps + 1 : 0);
}

void FuncCallExpr::forEachChild(ChildVisitor visit) const {
  if (callee) visit(*callee);
  for (const ExprPtr& a : args)
    if (a) visit(*a);
}

void FuncCallExpr::printSource(SourceOutput& out, int) const {
  RecursionGuard guard;
  if (guard.tooDeep()) {
    out.write("<too deep>");
    return;
  }
  printChild(out, callee, 0);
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

void ArrayExpr::forEachChild(ChildVisitor visit) const {
  for (const auto& item : items) {
    if (item.first) visit(*item.first);
    if (item.second) visit(*item.second);
  }
}

void ArrayExpr::printSource(SourceOutput& out, int) const {
  RecursionGuard guard;
  if (guard.tooDeep()) {
    out.write("<too deep>");
    return;
  }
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

void IndexExpr::printObject(SourceOutput& out) const {
  RecursionGuard guard;
  if (guard.tooDeep())
    out.write("<too deep>");
  else
    printChild(out, object, 0);
}

void IndexExpr::printSource(SourceOutput& out, int) const {
  printObject(out);
  const auto* name = exprCast<const StringExpr>(key.get());
  if (name && name->isIdentifier()) {
    out.put('.');
    out.write(name->text());
  } else {
    out.put('[');
    printChild(out, key, 0);
    out.put(']');
  }
}

void DotIndexExpr::printSource(SourceOutput& out, int) const {
  printObject(out);
  const auto* name = exprCast<const StringExpr>(key.get());
  out.put('.');
  if (name) out.write(name->text());
}

void BracketsIndexExpr::printSource(SourceOutput& out, int) const {
  printObject(out);
  out.put('[');
  printChild(out, key, 0);
  out.put(']');
}

void SelfExpr::printSource(SourceOutput& out, int) const {
  printObject(out);
  const auto* name = exprCast<const StringExpr>(key.get());
  out.put(':');
  if (name) out.write(name->text());
}
