// What the decompiler knows about one function being printed: the names of
// its parameters and locals, and the names it must not take or must not use
// bare because an enclosing function or the chunk already gives them a
// meaning.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "decompiler/expression.h"
#include "decompiler/expression_stack.h"

struct FunctionProto;
struct LocalVarInfo;
class ChunkNames;
class CodeIndex;

class FunctionScope {
 public:
  // `code` is the index of the prototype's code; `enclosing` is the scope of
  // the function whose body holds this one's constant (none for the
  // function printed first); `upvalues` are the captured expressions,
  // borrowed from the FuncExpr.
  FunctionScope(const FunctionProto* proto, const CodeIndex& code, FunctionScope* enclosing, const ExprPtr* upvalues,
                int nupvalues);
  ~FunctionScope();
  FunctionScope(const FunctionScope&) = delete;
  FunctionScope& operator=(const FunctionScope&) = delete;

  const FunctionProto* const proto;
  FunctionScope* const enclosing;
  const ExprPtr* const upvalues;
  const int nupvalues;
  int fixedParams = 0;  // named parameters
  bool vararg = false;  // the slot after them is the local `arg`
  int paramSlots = 0;   // slots the frame holds before any local

  // Starts a decompile pass over the body; `stack` is the pass's expression
  // stack, whose declared slots are the body's visible locals.
  void beginPass(const ExprStack* stack);
  // The name of a slot at the current point of the walk, in storage that
  // lives as long as the scope.
  std::string_view slotName(int slot) const;
  // A parameter list as the function header writes it.
  std::string parameterList() const;
  // Declares the local in `slot`: the next local record names it when there
  // is one, else a generated name. Returns the name.
  std::string_view declareSlot(int slot);
  // Ends the scope of the local in `slot`.
  void endSlot(int slot);
  bool hasRecords() const { return recordCount_ >= 0; }
  // Whether the next records declare `count` locals and then end them all.
  bool recordsDeclareAndEnd(int count) const;
  // Declarations and scope ends of this pass that the records did not
  // expect; and whether the pass used every record.
  int recordMismatches = 0;
  bool recordsUsedUp() const { return !hasRecords() || recordCursor_ == recordCount_; }

  // Whether `name` is a local of an enclosing function, visible where this
  // function is defined (such a name cannot be used bare in this body).
  bool isEnclosingLocal(const std::string& name) const { return enclosingLocals_.count(name) > 0; }
  // The parameters and the declared locals visible now.
  std::set<std::string> visibleLocals() const;
  // Whether `proto` or one of its nested functions uses the global `name`.
  bool usesGlobal(const FunctionProto* proto, std::string_view name) const;
  // The text of upvalue `index` (without "%"), or none when out of range.
  std::optional<std::string> upvalueText(int index);
  // "%" and that text, kept by the scope.
  std::optional<std::string_view> upvalueName(int index);

  // Per pass: a prototype is printed in full once.
  std::set<const FunctionProto*> printed;

 private:
  std::string generatedName(int slot) const;
  // `name` in storage of the scope's own, kept once per distinct name.
  std::string_view keep(const std::string& name) const;
  const LocalVarInfo* record(int i) const;

  std::shared_ptr<ChunkNames> chunk_;
  int recordCount_ = -1;  // entries before the terminator; -1 without records
  int recordCursor_ = 0;
  mutable std::set<std::string, std::less<>> names_;  // what slotName hands out
  std::vector<std::string_view> paramNames_;
  std::vector<std::string_view> slotNames_;  // empty: no active local
  // Besides the chunk's globals, generated names avoid these: views of the
  // records' names and of upvalueTexts_, sorted.
  std::vector<std::string_view> forbidden_;
  std::map<int, std::set<std::string>> capturerNames_;  // per slot, recorded names of its capturers
  std::set<std::string> enclosingLocals_;
  std::vector<std::optional<std::string>> upvalueTexts_, upvalueNames_;
  const ExprStack* stack_ = nullptr;
};
