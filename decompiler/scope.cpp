#include "decompiler/scope.h"

#include <algorithm>
#include <map>
#include <optional>
#include <cstring>

#include "core/bytecode/opcode.h"
#include "core/object/istring.h"
#include "core/object/proto.h"
#include "decompiler/code_index.h"

namespace {

// Generated names are these words and a number (and maybe "_" and another).
constexpr std::string_view kParameterWord = "arg", kLocalWord = "local";

bool startsAsGenerated(std::string_view name) {
  return name.substr(0, kParameterWord.size()) == kParameterWord || name.substr(0, kLocalWord.size()) == kLocalWord;
}

}  // namespace

// The globals of the chunk being printed, shared by all its scopes: views of
// the chunk's string constants, which outlive every scope. Only a generated
// name asks, and the globals are found by a scan of all the chunk's code:
// that scan is made once a generated name is a string constant at all.
class ChunkNames {
 public:
  explicit ChunkNames(const FunctionProto* root);
  // Whether `name`, which starts as generated names do, is a global.
  bool isGlobal(std::string_view name);

 private:
  const FunctionProto* root_;
  std::vector<std::string_view> lookalikes_;  // constants that start as generated names do, sorted, each once
  std::optional<std::vector<std::string_view>> globals_;  // sorted, each once
};

namespace {

// A nested function's upvalue text is printed at every use; text from a
// malformed chunk is cut so that many uses cannot blow up the output.
constexpr size_t kMaxUpvalueText = 200;

// Calls `visit` with the constant index of each instruction of one
// prototype's own code that reads or writes a global, until it returns true;
// returns whether one did. An instruction cut short by the end is a NOP.
template <class Visit>
bool anyGlobalOperand(const FunctionProto* f, Visit visit) {
  DecodedInstruction d;
  for (int32_t pc = 2; pc < f->codeLength;) {
    const ByteFacts facts = kByteFacts[f->code[pc]];
    if (pc + facts.size > f->codeLength) {
      pc++;
      continue;
    }
    if (!facts.namesGlobal) {
      pc += facts.size;
      continue;
    }
    pc += decodeCode(f->code, f->codeLength, pc, &d);
    if (visit(d.operand)) return true;
  }
  return false;
}

// The global names read or written by one prototype's own code.
void addOwnGlobals(const FunctionProto* f, std::vector<const InternedString*>& names) {
  // Each constant goes in once; the same name from several functions is made
  // unique later, by its interned string.
  std::vector<bool> added(size_t(std::max(f->nconsts, 0)));
  anyGlobalOperand(f, [&](int32_t k) {
    if (k >= 0 && k < f->nconsts && f->consts[k].tag == IXO_T_STRING && !added[size_t(k)]) {
      added[size_t(k)] = true;
      names.push_back(f->consts[k].string);
    }
    return false;
  });
}

// Whether the text of string constant k (up to its first NUL, as names are
// read) is `name`, which holds no NUL.
bool constantIs(const FunctionProto* f, int32_t k, std::string_view name) {
  const Value& c = f->consts[k];
  if (c.tag != IXO_T_STRING || c.string->length < int32_t(name.size())) return false;
  const char* text = c.string->text();
  return std::memcmp(text, name.data(), name.size()) == 0 && text[name.size()] == '\0';
}

// Whether one prototype's own code reads or writes the global `name`: its
// code is scanned only when a constant has that text.
bool ownCodeUsesGlobal(const FunctionProto* f, std::string_view name) {
  int32_t first = 0;
  while (first < f->nconsts && !constantIs(f, first, name)) first++;
  if (first == f->nconsts) return false;
  return anyGlobalOperand(f, [&](int32_t k) { return k >= first && k < f->nconsts && constantIs(f, k, name); });
}

// Visits `root` and every prototype nested in it, each once.
template <class Visit>
void forEachProto(const FunctionProto* root, Visit visit) {
  std::set<const FunctionProto*> seen;
  std::vector<const FunctionProto*> pending{root};
  while (!pending.empty()) {
    const FunctionProto* f = pending.back();
    pending.pop_back();
    if (f == nullptr || !seen.insert(f).second) continue;
    visit(f);
    for (int32_t i = 0; i < f->nconsts; i++)
      if (f->consts[i].tag == IXO_T_FUNCTION) pending.push_back(f->consts[i].proto);
  }
}

// The global names read or written anywhere in the chunk, sorted, each once.
std::vector<std::string_view> chunkGlobals(const FunctionProto* root) {
  // Functions share most names, and a name is one interned string: the
  // strings are made unique by address whenever the list has doubled, so
  // that it never holds many more than the distinct ones.
  std::vector<const InternedString*> strings;
  size_t unique = 0;
  auto makeUnique = [&] {
    std::sort(strings.begin(), strings.end());
    strings.erase(std::unique(strings.begin(), strings.end()), strings.end());
    unique = strings.size();
  };
  forEachProto(root, [&](const FunctionProto* f) {
    addOwnGlobals(f, strings);
    if (strings.size() > 2 * unique + 1024) makeUnique();
  });
  makeUnique();
  std::vector<std::string_view> globals;
  globals.reserve(strings.size());
  for (const InternedString* s : strings) globals.push_back(s->text());
  std::sort(globals.begin(), globals.end());
  globals.erase(std::unique(globals.begin(), globals.end()), globals.end());
  return globals;
}

}  // namespace

ChunkNames::ChunkNames(const FunctionProto* root) : root_(root) {
  // A global is a string constant: one that does not start as a generated
  // name does is no such name.
  forEachProto(root, [&](const FunctionProto* f) {
    for (int32_t k = 0; k < f->nconsts; k++) {
      const Value& c = f->consts[k];
      if (c.tag != IXO_T_STRING || c.string == nullptr) continue;
      const char* text = c.string->text();
      if ((text[0] == kParameterWord[0] || text[0] == kLocalWord[0]) && startsAsGenerated(text))
        lookalikes_.push_back(text);
    }
  });
  std::sort(lookalikes_.begin(), lookalikes_.end());
  lookalikes_.erase(std::unique(lookalikes_.begin(), lookalikes_.end()), lookalikes_.end());
}

bool ChunkNames::isGlobal(std::string_view name) {
  if (!std::binary_search(lookalikes_.begin(), lookalikes_.end(), name)) return false;
  if (!globals_) globals_ = chunkGlobals(root_);
  return std::binary_search(globals_->begin(), globals_->end(), name);
}

FunctionScope::FunctionScope(const FunctionProto* proto, const CodeIndex& code, FunctionScope* enclosing,
                             const ExprPtr* upvalues, int nupvalues)
    : proto(proto), enclosing(enclosing), upvalues(upvalues), nupvalues(upvalues ? nupvalues : 0) {
  if (proto->codeLength >= 2) {
    int args = proto->code[1];
    vararg = args >= kVarargFlag;
    fixedParams = vararg ? args - kVarargFlag : args;
    paramSlots = fixedParams + (vararg ? 1 : 0);
  }
  if (proto->localVarInfo != nullptr) {
    recordCount_ = 0;
    while (proto->localVarInfo[recordCount_].line != -1) recordCount_++;
  }
  if (enclosing != nullptr) {
    chunk_ = enclosing->chunk_;
    enclosingLocals_ = enclosing->visibleLocals();
    enclosingLocals_.insert(enclosing->enclosingLocals_.begin(), enclosing->enclosingLocals_.end());
  } else {
    chunk_ = std::make_shared<ChunkNames>(proto);
  }
  // Generated names step aside for every name that already means something
  // here: a global of the chunk (looked up in the set all scopes share, as
  // a copy per function would cost functions x globals), an upvalue ("%x"
  // is refused when x is a local of the current function) or a recorded
  // local name.
  upvalueTexts_.resize(size_t(this->nupvalues));
  upvalueNames_.resize(size_t(this->nupvalues));
  for (int i = 0; i < this->nupvalues; i++)
    if (upvalueText(i)) forbidden_.push_back(*upvalueTexts_[size_t(i)]);
  for (int i = 0; i < std::max(recordCount_, 0); i++)
    if (record(i)->name != nullptr) forbidden_.push_back(record(i)->name->text());
  std::sort(forbidden_.begin(), forbidden_.end());
  // For each slot: the names recorded in the nested functions that capture it.
  for (const CodeIndex::Capture& capture : code.captures())
    if (capture.child->localVarInfo != nullptr)
      for (const LocalVarInfo* r = capture.child->localVarInfo; r->line != -1; r++)
        if (r->name != nullptr) capturerNames_[capture.slot].insert(r->name->text());
  // Parameters are the first records.
  for (int s = 0; s < paramSlots; s++) {
    if (hasRecords() && s < recordCount_ && record(s)->name != nullptr && !(vararg && s == fixedParams))
      paramNames_.push_back(record(s)->name->text());
    else
      paramNames_.push_back(keep(generatedName(s)));
  }
  slotNames_ = paramNames_;
}

FunctionScope::~FunctionScope() = default;

const LocalVarInfo* FunctionScope::record(int i) const { return &proto->localVarInfo[i]; }

void FunctionScope::beginPass(const ExprStack* stack) {
  recordMismatches = 0;
  printed.clear();
  stack_ = stack;
  slotNames_ = paramNames_;
  recordCursor_ = hasRecords() ? std::min(paramSlots, recordCount_) : 0;
}

std::string FunctionScope::generatedName(int slot) const {
  std::string base;
  if (slot < fixedParams)
    base = std::string(kParameterWord) + std::to_string(slot + 1);
  else if (vararg && slot == fixedParams)
    return std::string(kParameterWord);  // the parser gives the extra arguments this name
  else
    base = std::string(kLocalWord) + std::to_string(slot - paramSlots + 1);
  // A nested function that captures the slot refuses "%name" when one of
  // its own locals has that name.
  const auto capturers = capturerNames_.find(slot);
  auto taken = [&](const std::string& name) {
    return chunk_->isGlobal(name) ||
           std::binary_search(forbidden_.begin(), forbidden_.end(), std::string_view(name)) ||
           (capturers != capturerNames_.end() && capturers->second.count(name) > 0);
  };
  if (!taken(base)) return base;
  for (int k = 1;; k++) {
    std::string candidate = base + "_" + std::to_string(k);
    if (!taken(candidate)) return candidate;
  }
}

std::string_view FunctionScope::keep(const std::string& name) const {
  auto found = names_.find(name);
  if (found == names_.end()) found = names_.insert(name).first;
  return *found;
}

std::string_view FunctionScope::slotName(int slot) const {
  if (slot >= 0 && size_t(slot) < slotNames_.size() && !slotNames_[size_t(slot)].empty())
    return slotNames_[size_t(slot)];
  return keep(generatedName(slot));
}

std::string FunctionScope::parameterList() const {
  std::string list;
  for (int s = 0; s < fixedParams; s++) {
    if (s > 0) list += ", ";
    list += slotName(s);
  }
  if (vararg) list += fixedParams > 0 ? ", ..." : "...";
  return list;
}

std::string_view FunctionScope::declareSlot(int slot) {
  // A recorded name is the chunk's string, which outlives the scope.
  std::string_view name;
  // Records are scope events in code order: the next one names this local
  // unless it ends a scope (then the code and the records disagree).
  if (hasRecords() && recordCursor_ < recordCount_ && record(recordCursor_)->name != nullptr)
    name = record(recordCursor_++)->name->text();
  else if (hasRecords())
    recordMismatches++;
  if (name.empty()) name = keep(generatedName(slot));
  if (slot >= 0) {
    if (size_t(slot) >= slotNames_.size()) slotNames_.resize(size_t(slot) + 1);
    slotNames_[size_t(slot)] = name;
  }
  return name;
}

void FunctionScope::endSlot(int slot) {
  if (hasRecords() && recordCursor_ < recordCount_ && record(recordCursor_)->name == nullptr)
    recordCursor_++;
  else if (hasRecords())
    recordMismatches++;
  if (slot >= paramSlots && size_t(slot) < slotNames_.size()) slotNames_[size_t(slot)] = std::string_view();
}

bool FunctionScope::recordsDeclareAndEnd(int count) const {
  if (!hasRecords() || recordCursor_ + 2 * count > recordCount_) return false;
  for (int i = 0; i < count; i++)
    if (record(recordCursor_ + i)->name == nullptr || record(recordCursor_ + count + i)->name != nullptr)
      return false;
  return true;
}

std::set<std::string> FunctionScope::visibleLocals() const {
  std::set<std::string> names;
  for (int s = 0; s < paramSlots && size_t(s) < slotNames_.size(); s++)
    names.insert(std::string(slotNames_[size_t(s)]));
  if (stack_ != nullptr) {
    for (const ExprPtr& e : *stack_) {
      const auto* v = exprCast<const VarExpr>(e.get());
      if (v && v->kind == VarKind::StackSlot && v->visible) names.insert(std::string(v->name));
    }
  }
  return names;
}

bool FunctionScope::usesGlobal(const FunctionProto* f, std::string_view name) const {
  bool used = false;
  forEachProto(f, [&](const FunctionProto* g) {
    if (!used) used = ownCodeUsesGlobal(g, name);
  });
  return used;
}

std::optional<std::string> FunctionScope::upvalueText(int index) {
  if (index < 0 || index >= nupvalues) return std::nullopt;
  auto& cached = upvalueTexts_[size_t(index)];
  if (!cached) {
    // The stream default of six digits, as for every upvalue text.
    const Expression* e = upvalues[index].get();
    std::string s = e != nullptr ? expressionText(*e, 6) : std::string();
    if (exprCast<const VarExpr>(e) == nullptr && s.size() > kMaxUpvalueText)
      s = s.substr(0, kMaxUpvalueText) + "...";
    cached = s;
  }
  return cached;
}

std::optional<std::string_view> FunctionScope::upvalueName(int index) {
  if (index < 0 || index >= nupvalues) return std::nullopt;
  auto& kept = upvalueNames_[size_t(index)];
  if (!kept) kept = "%" + *upvalueText(index);
  return std::string_view(*kept);
}
