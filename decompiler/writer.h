// Statement output of one function body. Local declarations are held back
// until the next line is written, so that declarations of one source
// statement can be joined again when splitting them would change what a name
// in an initialiser means; an "until" line is held open in case the next
// statement needs a ";" after it.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "decompiler/expression.h"

class FunctionScope;

struct LocalDeclaration {
  std::string indent;
  std::vector<VarExpr*> slots;   // the locals' placeholders on the expression stack
  ExprPtr value;                 // the value of the declaring instruction
  std::vector<ExprPtr> surplus;  // values the same statement evaluates and drops
};

class StatementWriter {
 public:
  explicit StatementWriter(FunctionScope* scope) : scope_(scope) {}
  void setStream(std::ostream* out) { out_ = out; }
  // The stream's settings are those expressions are rendered with.
  std::ostream& stream() const { return *out_; }

  // Writes indent + text as one line, after what is held back.
  void line(const std::string& indent, const std::string& text);
  // Writes an "until" line and holds its end of line.
  void untilLine(const std::string& indent, const std::string& text);
  // Holds a declaration back; its placeholders become visible when written.
  void declare(LocalDeclaration declaration);
  // The last declaration held back, or none.
  LocalDeclaration* lastDeclaration() { return run_.empty() ? nullptr : &run_.back(); }
  // Writes what is held back.
  void flush();
  // flush, and ends an open line.
  void finish();

 private:
  void emit(const std::string& indent, const std::string& text, bool newline = true);
  void writeDeclarations(std::vector<LocalDeclaration>& run, size_t first, size_t last);

  FunctionScope* scope_;
  std::ostream* out_ = nullptr;
  std::vector<LocalDeclaration> run_;
  bool untilOpen_ = false;
};
