#include "decompiler/writer.h"

#include <numeric>

#include "decompiler/scope.h"

namespace {

bool isNil(const ExprPtr& e) {
  const auto* v = exprCast<const VarExpr>(e.get());
  return v != nullptr && v->kind == VarKind::Nil;
}

bool declarationRefersTo(const LocalDeclaration& later, const LocalDeclaration& d, const FunctionScope& scope) {
  if (later.value && refersToOtherMeaning(*later.value, d, scope)) return true;
  for (const ExprPtr& s : later.surplus)
    if (s && refersToOtherMeaning(*s, d, scope)) return true;
  return false;
}

// A declaration that can precede others in one statement: one name, one value.
bool isSingle(const LocalDeclaration& d) { return d.slots.size() == 1 && d.value && d.surplus.empty(); }

}  // namespace

bool refersToOtherMeaning(const Expression& e, const LocalDeclaration& d, const FunctionScope& scope) {
  if (const auto* v = exprCast<const VarExpr>(&e)) {
    for (const VarExpr* slot : d.slots) {
      if ((v->kind == VarKind::Global && v->text == slot->name) ||
          (v->kind == VarKind::Local && v->slot < slot->slot && scope.slotName(v->slot) == slot->name) ||
          (v->kind == VarKind::Upvalue && v->text == "%" + slot->name))
        return true;
    }
    return false;
  }
  if (const auto* f = exprCast<const FuncExpr>(&e)) {
    if (f->proto != nullptr) {
      std::set<std::string> globals = scope.globalsUsedBy(f->proto);
      for (const VarExpr* slot : d.slots)
        if (globals.count(slot->name)) return true;
    }
  }
  bool found = false;
  e.forEachChild([&](Expression& child) {
    if (!found) found = refersToOtherMeaning(child, d, scope);
  });
  return found;
}


void StatementWriter::emit(const std::string& indent, const std::string& text) {
  out_->startLine(indent, untilOpen_);
  untilOpen_ = false;
  out_->write(text);
  out_->endLine();
}

void StatementWriter::line(const std::string& indent, const std::string& text) {
  flush();
  emit(indent, text);
}

bool StatementWriter::beginLine(const std::string& indent) {
  flush();
  if (out_->discarding()) return false;
  out_->startLine(indent, untilOpen_);
  untilOpen_ = false;
  return true;
}

void StatementWriter::endLine(bool untilLine) {
  if (untilLine)
    untilOpen_ = true;
  else
    out_->endLine();
}

void StatementWriter::expression(const Expression* e) {
  if (e)
    e->printSource(*out_);
  else
    out_->write("<empty>");
}

void StatementWriter::declare(LocalDeclaration declaration) { run_.push_back(std::move(declaration)); }

bool StatementWriter::refersToHeldBack(const Expression& e) const {
  for (const LocalDeclaration& d : run_)
    if (refersToOtherMeaning(e, d, *scope_)) return true;
  return false;
}

bool StatementWriter::takeDroppedCall(ExprPtr& call) {
  for (const LocalDeclaration& d : run_) {
    if (refersToOtherMeaning(*call, d, *scope_)) {
      run_.back().surplus.push_back(std::move(call));
      return true;
    }
  }
  return false;
}

void StatementWriter::flush() {
  if (run_.empty()) return;
  std::vector<LocalDeclaration> run = std::move(run_);
  run_.clear();
  if (out_->discarding()) {
    // How the declarations would be grouped only matters to the text.
    for (LocalDeclaration& d : run)
      for (VarExpr* slot : d.slots) slot->visible = true;
    return;
  }
  // group[i] is the first declaration of the statement that i is printed in.
  std::vector<size_t> group(run.size());
  std::iota(group.begin(), group.end(), size_t(0));
  for (size_t i = 1; i < run.size(); i++) {
    for (size_t j = 0; j < i; j++) {
      if (run[j].indent != run[i].indent || !declarationRefersTo(run[i], run[j], *scope_)) continue;
      bool joinable = true;
      for (size_t k = group[j]; k < i; k++) joinable = joinable && isSingle(run[k]);
      if (joinable)
        for (size_t k = group[j]; k <= i; k++) group[k] = group[j];
      break;
    }
  }
  for (size_t first = 0; first < run.size();) {
    size_t last = first;
    while (last + 1 < run.size() && group[last + 1] == group[first]) last++;
    writeDeclarations(run, first, last);
    first = last + 1;
  }
}

void StatementWriter::writeDeclarations(std::vector<LocalDeclaration>& run, size_t first, size_t last) {
  out_->startLine(run[first].indent, untilOpen_);
  untilOpen_ = false;
  out_->write("local ");
  bool firstName = true;
  for (size_t i = first; i <= last; i++) {
    for (const VarExpr* slot : run[i].slots) {
      if (!firstName) out_->write(", ");
      out_->write(slot->name);
      firstName = false;
    }
  }
  std::vector<const Expression*> values;
  if (first == last) {
    const LocalDeclaration& d = run[first];
    // A nil value is left implicit: "local a, b" pushes the nils.
    if (d.value && (!isNil(d.value) || !d.surplus.empty())) values.push_back(d.value.get());
  } else {
    for (size_t i = first; i <= last; i++) {
      const LocalDeclaration& d = run[i];
      // Nils that pad the names of the last declaration stay implicit.
      if (i == last && d.slots.size() > 1 && isNil(d.value)) continue;
      values.push_back(d.value.get());
    }
  }
  for (const ExprPtr& s : run[last].surplus) values.push_back(s.get());
  for (size_t i = 0; i < values.size(); i++) {
    out_->write(i == 0 ? " = " : ", ");
    expression(values[i]);
  }
  out_->endLine();
  for (size_t i = first; i <= last; i++)
    for (VarExpr* slot : run[i].slots) slot->visible = true;
}

void StatementWriter::finish() {
  flush();
  if (untilOpen_) {
    out_->put('\n');
    untilOpen_ = false;
  }
}
