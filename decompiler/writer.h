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

// Whether `e` names one of the locals `d` declares while meaning something
// else: a global, an older slot or an upvalue of that name, or a global used
// inside a nested function. Such an initialiser belongs to the same
// statement as `d`, where those names are not yet visible.
bool refersToOtherMeaning(const Expression& e, const LocalDeclaration& d, const FunctionScope& scope);

// What of a value refersToOtherMeaning looks at, for values that are kept
// longer than their trees: each global, local and upvalue it reads, and
// each nested function (by the globals that function uses).
struct NameUse {
  VarKind kind;
  int slot;
  std::string_view text;  // in storage that outlives the walk, as a VarExpr's
  const FunctionProto* function;  // for a nested function, else null
};
void collectNameUses(const Expression& e, std::vector<NameUse>& uses);

class StatementWriter {
 public:
  explicit StatementWriter(FunctionScope* scope) : scope_(scope) {}
  void setStream(SourceOutput* out) { out_ = out; }
  SourceOutput& stream() const { return *out_; }

  // Writes indent + text as one line, after what is held back.
  void line(const std::string& indent, const std::string& text);
  // Starts a line at `indent`, after what is held back, for the caller to
  // write into stream() and end with endLine. False when the output is
  // discarded: then there is nothing to write.
  bool beginLine(const std::string& indent);
  // Ends the line; an "until" line is left open, its end of line held.
  void endLine(bool untilLine = false);
  // Writes an expression into the line, or a placeholder for none.
  void expression(const Expression* e);
  // Holds a declaration back; its placeholders become visible when written.
  void declare(LocalDeclaration declaration);
  // The last declaration held back, or none.
  LocalDeclaration* lastDeclaration() { return run_.empty() ? nullptr : &run_.back(); }
  // Whether `e` refers to a declaration held back in another meaning.
  bool refersToHeldBack(const Expression& e) const;
  // The same for the name uses of a value.
  bool refersToHeldBack(const std::vector<NameUse>& uses) const;
  // A call closed for no results right after declarations held back, which
  // names one of them in another meaning, is the dropped last value of their
  // statement: takes it as such and says so.
  bool takeDroppedCall(ExprPtr& call);
  // Writes what is held back.
  void flush();
  // flush, and ends an open line.
  void finish();

 private:
  void emit(const std::string& indent, const std::string& text);
  void writeDeclarations(std::vector<LocalDeclaration>& run, size_t first, size_t last);

  FunctionScope* scope_;
  SourceOutput* out_ = nullptr;
  std::vector<LocalDeclaration> run_;
  bool untilOpen_ = false;
};
