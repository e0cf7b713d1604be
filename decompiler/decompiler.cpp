// The function printer: the two passes over a body, and function headers.
#include "decompiler/decompiler.h"

#include <algorithm>
#include <ostream>
#include <sstream>

#include "core/object/istring.h"
#include "core/object/proto.h"
#include "decompiler/engine.h"
#include "decompiler/first_walk.h"
#include "decompiler/linear_walk.h"
#include "decompiler/scope.h"

namespace {

// Walks the body again with what the first pass learnt: its declaration
// points, or those left in the body's state when no pass comes after.
void secondPass(FunctionScope& scope, BodyState& body, DecompileContext& ctx,
                const DeclarationPoints* declarations, const std::string& indent, SourceOutput& out) {
  body.secondPass = true;
  if (declarations != nullptr) body.localDecls = *declarations;
  body.surplusPops.clear();
  body.surplus.clear();
  body.decisions.clear();
  body.decisionsBeforeMismatch = -1;
  scope.beginPass(&body.stack);
  body.writer.setStream(&out);
  ctx.out = &out;
  ctx.indent = indent;
  ctx.doDepth = 0;
  decompileBlock(ctx, kBodyStart, kNoAddress);
  body.writer.finish();
  body.stack.clear();
}

// Where the code alone cannot tell a do block from a local statement's
// surplus values, the local records can: a set of readings is kept when
// every declaration and scope end of the walk meets its record. Readings are
// searched depth first, changing the latest one before the first
// disagreement; each wrong guess costs a try or two, and the tries walk at
// most some twenty million bytes of code in all.
//
// The first try, with no reading imposed, usually fits; it keeps its text
// and, when it fits or no reading does, that text is the body's and goes to
// `out`: then it returns true and the body needs no last pass. The text is
// kept in memory up to kKeptTryText bytes (nested functions included); a
// body whose own code promises more keeps it in a scratch file.
constexpr size_t kKeptTryText = size_t(256) << 10;

bool chooseReadings(FunctionScope& scope, BodyState& body, DecompileContext& ctx,
                    const DeclarationPoints& declarations, const std::string& indent, SourceOutput& out) {
  constexpr int32_t kWalkBudget = 20000000;
  const int32_t maxTries = std::max<int32_t>(8, kWalkBudget / std::max<int32_t>(scope.proto->codeLength, 1));
  std::vector<std::pair<int32_t, bool>> path;  // readings imposed, in walk order
  std::vector<bool> changed;                   // whether each is its second reading
  // Its text runs to some three bytes per code byte. Without a scratch file
  // a long body is tried without keeping any.
  const bool inMemory = size_t(scope.proto->codeLength) * 4 < kKeptTryText;
  SourceOutput first(inMemory ? SourceOutput::Mode::String : SourceOutput::Mode::Scratch, nullptr,
                     out.precision());
  if (inMemory) first.limitTo(kKeptTryText);
  for (int32_t attempt = 0; attempt < maxTries; attempt++) {
    body.forcedSurplus.clear();
    for (const auto& [pos, surplus] : path) body.forcedSurplus[pos] = surplus;
    SourceOutput discarded(SourceOutput::Mode::Discard);
    secondPass(scope, body, ctx, &declarations, indent, attempt == 0 ? first : discarded);
    if (scope.recordMismatches == 0 && scope.recordsUsedUp()) {
      if (attempt > 0 || first.discarding()) return false;
      first.passTo(out);
      return true;
    }
    const size_t upTo = body.decisionsBeforeMismatch < 0 ? body.decisions.size()
                                                          : size_t(body.decisionsBeforeMismatch);
    if (path.size() > upTo) {
      path.resize(upTo);
      changed.resize(upTo);
    }
    for (size_t i = path.size(); i < upTo; i++) {
      path.push_back(body.decisions[i]);
      changed.push_back(false);
    }
    while (!path.empty() && changed.back()) {
      path.pop_back();
      changed.pop_back();
    }
    if (path.empty()) break;
    path.back().second = !path.back().second;
    changed.back() = true;
  }
  body.forcedSurplus.clear();  // no reading fits: take the records' first guess
  if (first.discarding()) return false;
  first.passTo(out);
  return true;
}

// The first pass finds where locals are declared (in one pass over the
// code where it can, else on value shapes, else on trees, each giving the
// same facts); the second prints the body with its declarations in place.
// The first pass (and every try of chooseReadings) writes nothing and so
// prints no nested function: each nested body is printed once however deep
// it lies, by the second pass of the body around it, straight into the
// output.
void printBody(FunctionScope& scope, const CodeIndex& code, const std::string& indent, SourceOutput& out) {
  SourceOutput discarded(SourceOutput::Mode::Discard);
  BodyState body(&scope, code);
  DecompileContext ctx{&discarded, &body.stack, scope.proto, indent, kNoAddress, scope.upvalues,
                       scope.nupvalues, &body.localDecls, &body};
  // Both walks that build no trees bound the trees' heights.
  if (firstWalkLinear(scope, body, ctx) || firstWalkOnShapes(scope, body, ctx))
    ctx.heightsBounded = true;
  else
    firstWalkOnTrees(scope, body, ctx);
  if (scope.hasRecords() && !body.blockPops.empty()) {
    const DeclarationPoints declarations = body.localDecls;
    if (chooseReadings(scope, body, ctx, declarations, indent, out)) return;
    secondPass(scope, body, ctx, &declarations, indent, out);
    return;
  }
  secondPass(scope, body, ctx, nullptr, indent, out);
}

}  // namespace

std::string localName(const FunctionProto* proto, int slot) {
  if (proto->localVarInfo != nullptr) {
    const LocalVarInfo* entry = proto->localVarInfo;
    for (int i = 0; i < slot && entry->line != -1; i++) entry++;
    if (entry->name != nullptr) return entry->name->text();
  }
  int args = proto->codeLength >= 2 ? proto->code[1] : 0;
  const bool vararg = args >= kVarargFlag;
  const int fixed = vararg ? args - kVarargFlag : args;
  if (slot < fixed) return "arg" + std::to_string(slot + 1);
  if (vararg && slot == fixed) return "arg";
  return "local" + std::to_string(slot - fixed - (vararg ? 1 : 0) + 1);
}

namespace {

void printOutermost(const std::string& indent, const std::unique_ptr<Expression>* upvalues, int nupvalues,
                    SourceOutput& text, const FunctionProto* proto) {
  const CodeIndex code(proto);
  FunctionScope scope(proto, code, nullptr, upvalues, nupvalues);
  printBody(scope, code, indent, text);
}

}  // namespace

void printFunctionBody(const std::string& indent, const std::unique_ptr<Expression>* upvalues,
                       int nupvalues, std::ostream& out, const FunctionProto* proto) {
  out.precision(9);
  SourceOutput text(SourceOutput::Mode::Stream, &out, 9);
  printOutermost(indent, upvalues, nupvalues, text, proto);
}

void printFunctionBody(const std::string& indent, const std::unique_ptr<Expression>* upvalues,
                       int nupvalues, std::FILE* out, const FunctionProto* proto) {
  SourceOutput text(out, 9);
  printOutermost(indent, upvalues, nupvalues, text, proto);
}

std::string decompileToString(const FunctionProto* mainProto) {
  std::ostringstream out;
  printFunctionBody("", nullptr, 0, out, mainProto);
  return out.str();
}

void FuncExpr::printHead(SourceOutput& out, int) const {
  const std::string line = std::to_string(proto->definedAtLine);
  RecursionGuard guard;
  if (guard.tooDeep()) {
    out.write("function() -- line ");
    out.write(line);
    out.put('\n');
    out.write(indent);
    out.write("    error: nesting too deep\n");
    out.write(indent);
    out.write("end");
    return;
  }
  // A prototype is the constant of one function expression; a malformed
  // chunk that pushes it again gets it printed once.
  if (scope != nullptr && !scope->printed.insert(proto).second) {
    out.write("function() -- line ");
    out.write(line);
    out.put('\n');
    out.write(indent);
    out.write("    error: function printed before\n");
    out.write(indent);
    out.write("end");
    return;
  }
  const CodeIndex code(proto);
  FunctionScope nested(proto, code, scope, upvalues.data(), int(upvalues.size()));
  out.write("function(");
  out.write(nested.parameterList());
  out.write(") -- line ");
  out.write(line);
  out.put('\n');
  printBody(nested, code, indent + "    ", out);
  out.write(indent);
  out.write("end");
}
