#include "compiler/rebase.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <tuple>
#include <vector>

#include "compiler/scratch.h"
#include "core/bytecode/opcode.h"
#include "core/object/istring.h"
#include "core/object/memory.h"
#include "core/object/proto.h"
#include "core/runtime/error.h"

// Appended constants go past the function's nconsts and everything else is
// computed in scratch space; its table and code change only once both are
// known to be sound, so a refused rebase leaves the function as it was.

namespace {

constexpr int32_t kMaxWord = 65535;

Scratch<int32_t> newIndex;
Scratch<bool> newIndexTaken;
Scratch<DecodedInstruction> instructions;
Scratch<int32_t> offsets;

[[noreturn]] void refuse(const char* condition) {
  raiseErrorf("cannot rebase on this base chunk: %s", condition);
}

// Constants match when they have the same tag and: any two functions; two
// numbers that compare equal; two strings with the same bytes. Matching
// constants share a key, so that finding a match takes a map lookup, not a
// scan of the other table (quadratic in the number of constants).
struct ConstantKey {
  int tag;
  float number;           // -0 as 0, which compare equal
  std::string_view text;  // a string's bytes
  bool operator<(const ConstantKey& other) const {
    return std::tie(tag, number, text) < std::tie(other.tag, other.number, other.text);
  }
};

// None for a constant that matches nothing: a NaN, a missing string, a value
// of another type.
std::optional<ConstantKey> keyOf(const Value& v) {
  switch (v.tag) {
    case IXO_T_FUNCTION:
      return ConstantKey{v.tag, 0, {}};
    case IXO_T_NUMBER:
      if (std::isnan(v.number)) return std::nullopt;
      return ConstantKey{v.tag, v.number == 0 ? 0.0f : v.number, {}};
    case IXO_T_STRING:
      if (v.string == nullptr) return std::nullopt;
      return ConstantKey{v.tag, 0, std::string_view(v.string->text(), size_t(v.string->length))};
    default:
      return std::nullopt;
  }
}

// Appends copies of the base's numbers and strings that the function lacks,
// past its nconsts (which is left alone); returns the count it would have.
int32_t appendMissingConstants(FunctionProto* func, const FunctionProto* base) {
  int32_t count = func->nconsts;
  int32_t capacity = count;
  std::set<ConstantKey> present;
  for (int32_t j = 0; j < count; j++)
    if (auto key = keyOf(func->consts[j])) present.insert(*key);
  for (int32_t i = 0; i < base->nconsts; i++) {
    Value c = base->consts[i];  // a copy: growing func's table must not disturb it
    if (c.tag == IXO_T_FUNCTION) continue;
    if (c.tag != IXO_T_NUMBER && c.tag != IXO_T_STRING)
      refuse("ttype(&base->consts[i]) == IXO_T_NUMBER || ttype(&base->consts[i]) == IXO_T_STRING");
    auto key = keyOf(c);
    if (key && !present.insert(*key).second) continue;
    if (count == capacity)
      capacity = growVector(&func->consts, capacity, "constant table overflow", kMaxOperand);
    func->consts[count++] = c;
  }
  return count;
}

// Each constant takes the first unused base index holding a match; the
// unmatched fill the table from its end downward.
void assignIndexes(const FunctionProto* func, int32_t count, const FunctionProto* base, int32_t* map) {
  if (count < base->nconsts) refuse("func->nconsts >= base->nconsts");
  struct Unused {
    std::vector<int32_t> indexes;  // ascending
    size_t next = 0;
  };
  std::map<ConstantKey, Unused> unused;
  for (int32_t j = 0; j < base->nconsts; j++)
    if (auto key = keyOf(base->consts[j])) unused[*key].indexes.push_back(j);
  bool* taken = newIndexTaken.reserve(count);
  std::fill(taken, taken + count, false);
  int32_t top = count;
  for (int32_t i = 0; i < count; i++) {
    auto key = keyOf(func->consts[i]);
    auto match = key ? unused.find(*key) : unused.end();
    if (match != unused.end() && match->second.next < match->second.indexes.size())
      map[i] = match->second.indexes[match->second.next++];
    else
      map[i] = --top;
    // A base holding one constant twice leaves an index that nothing
    // matches, and a top-down index can then land on a matched one.
    if (taken[map[i]]) refuse("inst[i] != inst[j] for every i != j");
    taken[map[i]] = true;
  }
}

void computeOffsets(const DecodedInstruction* list, int32_t n, int32_t* offset) {
  offset[0] = 0;
  for (int32_t i = 0; i < n; i++) offset[i + 1] = offset[i] + list[i].size;
}

// Index k with offset[k] == target among offset[lo..hi], or -1.
int32_t instructionAt(const int32_t* offset, int32_t lo, int32_t hi, int64_t target) {
  const int32_t* p = std::lower_bound(offset + lo, offset + hi + 1, target);
  return p != offset + hi + 1 && *p == target ? int32_t(p - offset) : -1;
}

// Jump distance in bytes of the counted instructions (forward: those after
// the jump; backward: the jump itself and those before it).
int32_t jumpDistance(const DecodedInstruction& jump, int32_t i, const int32_t* offset) {
  int32_t count = jump.operand2;
  return isForwardJump(jump.family) ? offset[i + 1 + count] - offset[i + 1] : offset[i + 1] - offset[i + 1 - count];
}

void setOpcode(DecodedInstruction& d, int opcode) {
  d.opcode = opcode;
  d.size = opcodeTable[opcode].size;
  d.name = opcodeTable[opcode].name;
}

// Decodes the code (through ENDCODE, or to the end of the block) and turns
// jump distances into instruction counts, kept in operand2.
int32_t decodeCode(const FunctionProto* func) {
  int32_t n = 0;
  DecodedInstruction d;
  for (int32_t pc = 0; pc < func->codeLength; pc += d.size) {
    decodeInstruction(func, pc, &d);
    instructions.reserve(n + 1)[n] = d;
    n++;
    if (d.opcode == ENDCODE) break;
  }
  DecodedInstruction* list = instructions.data;
  int32_t* offset = offsets.reserve(n + 1);
  computeOffsets(list, n, offset);
  for (int32_t i = 0; i < n; i++) {
    DecodedInstruction& j = list[i];
    if (isForwardJump(j.family)) {
      int32_t k = instructionAt(offset, i + 1, n, int64_t(offset[i + 1]) + j.operand);
      if (k < 0) refuse("bytesToSkip == 0");
      j.operand2 = k - (i + 1);
    } else if (isBackwardJump(j.family)) {
      int32_t k = instructionAt(offset, 0, i + 1, int64_t(offset[i + 1]) - j.operand);
      if (k < 0) refuse("bytesToRewind == 0");
      j.operand2 = (i + 1) - k;
    }
  }
  return n;
}

void renumberOperands(DecodedInstruction* list, int32_t n, const int32_t* map, int32_t oldCount) {
  for (int32_t i = 0; i < n; i++) {
    DecodedInstruction& d = list[i];
    if (!refersToConstant(d.family) || d.operand < 0 || d.operand >= oldCount) continue;
    int32_t to = map[d.operand];
    if (to == d.operand) continue;
    setOpcode(d, canonicalOpcode(d.family, to));
    d.operand = to;
  }
}

// Counts back into distances; a byte jump that no longer fits widens, which
// moves other targets, so passes repeat until none widens. Never narrows.
void layOutJumps(DecodedInstruction* list, int32_t n, int32_t* offset) {
  bool widened;
  do {
    widened = false;
    computeOffsets(list, n, offset);
    for (int32_t i = 0; i < n; i++) {
      DecodedInstruction& d = list[i];
      if (!isJump(d.family)) continue;
      d.operand = jumpDistance(d, i, offset);
      if (opcodeTable[d.opcode].form == OperandForm::Base && d.operand > kMaxByteOperand) {
        setOpcode(d, wideForm(d.family));
        widened = true;
      }
    }
  } while (widened);
  for (int32_t i = 0; i < n; i++)
    if (isJump(list[i].family) && list[i].operand > kMaxWord) raiseError("code too long (limit=64K)");
}

void emitCode(const DecodedInstruction* list, int32_t n, uint8_t* out) {
  for (int32_t i = 0; i < n; i++) out += encodeInstruction(list[i], out);
}

}  // namespace

void rebaseProto(FunctionProto* func, const FunctionProto* base) {
  int32_t oldCount = func->nconsts;
  int32_t count = appendMissingConstants(func, base);
  int32_t* map = newIndex.reserve(count);
  assignIndexes(func, count, base, map);

  int32_t n = decodeCode(func);
  DecodedInstruction* list = instructions.data;
  renumberOperands(list, n, map, oldCount);
  int32_t* offset = offsets.data;
  layOutJumps(list, n, offset);

  auto* consts = static_cast<Value*>(reallocBlock(nullptr, sizeof(Value) * size_t(count)));
  for (int32_t i = 0; i < count; i++) consts[map[i]] = func->consts[i];
  auto* code = static_cast<uint8_t*>(reallocBlock(nullptr, size_t(offset[n])));
  emitCode(list, n, code);

  reallocBlock(func->consts, 0);
  func->consts = consts;
  func->nconsts = count;
  reallocBlock(func->code, 0);
  func->code = code;
  func->codeLength = offset[n];
  func->definedAtLine = base->definedAtLine;
  func->sourceName = base->sourceName;

  int32_t shared = std::min(func->nconsts, base->nconsts);
  for (int32_t i = 0; i < shared; i++) {
    const Value& f = func->consts[i];
    const Value& b = base->consts[i];
    if (f.tag == IXO_T_FUNCTION && b.tag == IXO_T_FUNCTION && f.proto != nullptr && b.proto != nullptr)
      rebaseProto(f.proto, b.proto);
  }
}
