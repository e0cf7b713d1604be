/*
 * Writes statements as source text, while local declarations wait in run_ until something else has
 * to be written. declare only queues them; line, beginLine and finish call flush first, so held
 * declarations come out ahead of what follows. flush decides which neighbours must share one
 * "local" statement, by asking whether a later initialiser uses an earlier declaration's name in
 * another meaning, and writeDeclarations prints each group and marks its slots visible. untilOpen_
 * carries a held line end from endLine(true) to the next line started, or to finish.
 */
#include "decompiler/writer.h"

#include <numeric>
#include <string_view>

#include "decompiler/scope.h"

namespace {

bool isNil(const ExprPtr& e) {
  const auto* v = exprCast<const VarExpr>(e.get());
  return v != nullptr && v->kind == VarKind::Nil;
}

bool declarationRefersTo(const LocalDeclaration& later, const LocalDeclaration& d, const FunctionScope& scope) {
  // Surplus values count as well as the value, since the same statement evaluates them before its
  // names take effect.
  if (later.value && refersToOtherMeaning(*later.value, d, scope)) return true;
  for (const ExprPtr& s : later.surplus)
    if (s && refersToOtherMeaning(*s, d, scope)) return true;
  return false;
}

// A declaration that can precede others in one statement: one name, one value.
bool isSingle(const LocalDeclaration& d) { return d.slots.size() == 1 && d.value && d.surplus.empty(); }

}  // namespace

namespace {

// Whether a variable read names one of the locals `d` declares while meaning
// something else.
bool readNamesOther(VarKind kind, int slot, std::string_view text, const LocalDeclaration& d,
                    const FunctionScope& scope) {
  for (const VarExpr* local : d.slots) {
    const std::string_view name = local->name;
    // A local read clashes only from a lower slot: with `a` in slot 0 and a new `a` declared in
    // slot 2, a read of slot 0 means the older one. Upvalue text carries a leading '%', so "%a"
    // (length 2) is compared with "a" (length 1) after the first character.
    if ((kind == VarKind::Global && text == name) ||
        (kind == VarKind::Local && slot < local->slot && scope.slotName(slot) == name) ||
        (kind == VarKind::Upvalue && text.size() == name.size() + 1 && text[0] == '%' && text.substr(1) == name))
      return true;
  }
  return false;
}

// Whether a nested function uses a global named as one of the locals `d` declares.
bool functionNamesOther(const FunctionProto* function, const LocalDeclaration& d, const FunctionScope& scope) {
  for (const VarExpr* local : d.slots)
    if (scope.usesGlobal(function, local->name)) return true;
  return false;
}

}  // namespace

void collectNameUses(const Expression& e, std::vector<NameUse>& uses) {
  anyExpression(e, [&](Expression& x) {
    if (const auto* v = exprCast<const VarExpr>(&x)) {
      // A local's text stays empty because readNamesOther finds its name from the slot, through
      // the scope.
      if (v->kind == VarKind::Global || v->kind == VarKind::Local || v->kind == VarKind::Upvalue)
        uses.push_back(
            NameUse{v->kind, v->slot, v->kind == VarKind::Local ? std::string_view() : v->text, nullptr});
    } else if (const auto* f = exprCast<const FuncExpr>(&x)) {
      // Kind and slot are only fillers here: refersToHeldBack looks at the function pointer first
      // and ignores them when it is set.
      if (f->proto != nullptr) uses.push_back(NameUse{VarKind::Plain, -1, std::string_view(), f->proto});
    }
    return false;
  });
}

bool refersToOtherMeaning(const Expression& e, const LocalDeclaration& d, const FunctionScope& scope) {
  return anyExpression(e, [&](Expression& x) {
    if (const auto* v = exprCast<const VarExpr>(&x)) return readNamesOther(v->kind, v->slot, v->text, d, scope);
    if (const auto* f = exprCast<const FuncExpr>(&x)) return f->proto != nullptr && functionNamesOther(f->proto, d, scope);
    return false;
  });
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
  // The flush above runs even for discarded output, because it still has to empty run_ and make
  // the slots visible.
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

bool StatementWriter::refersToHeldBack(const std::vector<NameUse>& uses) const {
  for (const LocalDeclaration& d : run_)
    for (const NameUse& use : uses)
      if (use.function != nullptr ? functionNamesOther(use.function, d, *scope_)
                                  : readNamesOther(use.kind, use.slot, use.text, d, *scope_))
        return true;
  return false;
}

bool StatementWriter::takeDroppedCall(ExprPtr& call) {
  for (const LocalDeclaration& d : run_) {
    if (refersToOtherMeaning(*call, d, *scope_)) {
      // The call goes to the last declaration, whichever one it clashed with, because surplus
      // values are printed after the values of the group's last member. With `a = 1` and `b = 2`
      // held back and a dropped f(a) that reads a global `a`, flush joins both and writes "local
      // a, b = 1, 2, f(a)".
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
  // Every declaration starts as a statement of its own.
  std::iota(group.begin(), group.end(), size_t(0));
  for (size_t i = 1; i < run.size(); i++) {
    // The scan stops at the earliest declaration that i clashes with, whether or not they can be
    // joined; joining from there takes in everything between.
    for (size_t j = 0; j < i; j++) {
      if (run[j].indent != run[i].indent || !declarationRefersTo(run[i], run[j], *scope_)) continue;
      bool joinable = true;
      // Names and values pair up by position, so all members before the last must have one name
      // and one value. Starting at group[j] extends an existing group: if 1 joined 0 and 2 clashes
      // with 1, the groups go from {0, 0, 2} to {0, 0, 0}.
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
  // Slots become visible only after the whole statement is written, since its own values are
  // evaluated before its names exist.
  for (size_t i = first; i <= last; i++)
    for (VarExpr* slot : run[i].slots) slot->visible = true;
}

void StatementWriter::finish() {
  flush();
  if (untilOpen_) {
    // endLine(true) wrote no line end, so one still held at the end of the output is written here.
    out_->put('\n');
    untilOpen_ = false;
  }
}
