// Hand-built prototypes and a random well-formed code generator for the
// tests of the bytecode tools (optimizer, rebase).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/bytecode/opcode.h"
#include "core/object/istring.h"
#include "core/object/memory.h"
#include "core/object/proto.h"

using Bytes = std::vector<uint8_t>;

inline Value str(const char* s) { return makeString(internString(s)); }
inline Value num(float n) { return makeNumber(n); }
inline Value proto(FunctionProto* f) { return makeProto(f); }

inline FunctionProto* buildProto(const Bytes& code, const std::vector<Value>& consts, int32_t line = 0,
                                 const char* name = "t.ixo") {
  FunctionProto* f = newProto();
  f->code = static_cast<uint8_t*>(reallocBlock(nullptr, code.size() + 1));
  if (!code.empty()) std::memcpy(f->code, code.data(), code.size());
  f->codeLength = int32_t(code.size());
  if (!consts.empty()) {
    f->consts = static_cast<Value*>(reallocBlock(nullptr, sizeof(Value) * consts.size()));
    std::memcpy(f->consts, consts.data(), sizeof(Value) * consts.size());
  }
  f->nconsts = int32_t(consts.size());
  f->definedAtLine = line;
  f->sourceName = name ? internString(name) : nullptr;
  return f;
}

inline Bytes codeOf(const FunctionProto* f) { return Bytes(f->code, f->code + f->codeLength); }
inline std::vector<Value> constsOf(const FunctionProto* f) {
  return std::vector<Value>(f->consts, f->consts + f->nconsts);
}

// Same tag and same payload object or bits.
inline bool sameValue(const Value& a, const Value& b) {
  if (a.tag != b.tag) return false;
  if (a.tag == IXO_T_NUMBER) return std::memcmp(&a.number, &b.number, sizeof a.number) == 0;
  return a.tag == IXO_T_NIL || a.pointer == b.pointer;
}

inline void expectSameConstants(const std::vector<Value>& a, const std::vector<Value>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); i++) EXPECT_TRUE(sameValue(a[i], b[i])) << "constant " << i;
}

// The decoded instructions of a prototype, walked like the tools walk them.
struct Located {
  int32_t offset;
  DecodedInstruction d;
};

inline std::vector<Located> decodeAll(const FunctionProto* f) {
  std::vector<Located> out;
  DecodedInstruction d;
  for (int32_t pc = 0; pc < f->codeLength; pc += d.size) {
    decodeInstruction(f, pc, &d);
    out.push_back({pc, d});
    if (d.opcode == ENDCODE) break;
  }
  return out;
}

// One instruction of a generated function: jumps name their target by
// instruction number, so the generator can lay the code out.
// Opcodes below 0 are raw bytes written as their operand: the header bytes
// and kRawNop, a byte of 129 or more in instruction position.
constexpr int kRawNop = -4;

struct GenInstr {
  int opcode;
  int32_t operand = 0;
  int32_t operand2 = 0;
  int target = -1;
};

inline bool refersToConstantFamily(int family) {
  return family == PUSHCONSTANT || family == GETDOTTED || family == PUSHSELF || family == GETGLOBAL ||
         family == SETGLOBAL;
}

inline bool isJumpFamily(int family) { return isForwardJump(family) || isBackwardJump(family); }

// Lays out the instructions (header bytes first), widening byte jumps that
// do not fit, and returns the code.
inline Bytes encode(std::vector<GenInstr>& body) {
  for (;;) {
    std::vector<int32_t> offset(body.size() + 1, 0);
    for (size_t i = 0; i < body.size(); i++) {
      int size = body[i].opcode < 0 ? 1 : opcodeTable[body[i].opcode].size;
      offset[i + 1] = offset[i] + size;
    }
    bool widened = false;
    for (size_t i = 0; i < body.size(); i++) {
      GenInstr& g = body[i];
      if (g.opcode < 0 || !isJumpFamily(opcodeTable[g.opcode].family)) continue;
      g.operand = isForwardJump(opcodeTable[g.opcode].family) ? offset[g.target] - offset[i + 1]
                                                              : offset[i + 1] - offset[g.target];
      if (opcodeTable[g.opcode].size == 2 && g.operand > 255) {
        g.opcode++;
        widened = true;
      }
    }
    if (widened) continue;
    Bytes code;
    for (const GenInstr& g : body) {
      if (g.opcode < 0) {
        code.push_back(uint8_t(g.operand));
        continue;
      }
      const OpcodeEntry& e = opcodeTable[g.opcode];
      code.push_back(uint8_t(g.opcode));
      if (e.opcode == SETLIST || e.opcode == CALLFUNC) {
        code.push_back(uint8_t(g.operand));
        code.push_back(uint8_t(g.operand2));
      } else if (e.size == 2) {
        code.push_back(uint8_t(g.operand));
      } else if (e.size >= 3) {
        code.push_back(uint8_t(g.operand & 0xFF));
        code.push_back(uint8_t(g.operand >> 8));
        if (e.opcode == SETLISTW) code.push_back(uint8_t(g.operand2));
      }
    }
    return code;
  }
}

// A random well-formed function body of `count` instructions referring to
// constants below `nconsts`; SETLINEs and NOP bytes only when `withLines`.
inline std::vector<GenInstr> randomBody(std::mt19937& rng, int count, int nconsts, bool withLines) {
  auto pick = [&](int n) { return int(rng() % unsigned(n)); };
  std::vector<GenInstr> body;
  body.push_back({kOpStack, pick(40)});
  body.push_back({kOpArgs, pick(130)});  // also VARARGS
  const int constantFamilies[] = {PUSHCONSTANT, GETDOTTED, PUSHSELF, GETGLOBAL, SETGLOBAL};
  const int forward[] = {ONTJMP, ONFJMP, JMP, IFFJMP};
  const int backward[] = {IFTUPJMP, IFFUPJMP};
  int total = count + 2;
  for (int i = 2; i < total; i++) {
    int kind = pick(withLines ? 9 : 7);
    GenInstr g{PUSHNIL0};
    if (kind <= 2 && nconsts > 0) {
      int family = constantFamilies[pick(5)];
      int k = pick(nconsts);
      int form = pick(3);  // any form that can hold k, canonical or not
      if (k < 8 && form == 0)
        g = {family + k + 1, k};
      else if (k <= 255 && form <= 1)
        g = {family, k};
      else
        g = {wideForm(family), k};
    } else if (kind == 3) {
      g = {forward[pick(4)], 0, 0, i + 1 + pick(total - i)};  // total is ENDCODE's number
    } else if (kind == 4) {
      g = {backward[pick(2)], 0, 0, 2 + pick(i - 1)};
    } else if (kind == 5) {
      int shape = pick(4);
      g = shape == 0   ? GenInstr{CALLFUNC, pick(256), pick(256)}
          : shape == 1 ? GenInstr{SETLISTW, pick(600), pick(64)}
          : shape == 2 ? GenInstr{SETLIST, pick(256), pick(64)}
                       : GenInstr{PUSHNUMBERW, pick(65535)};
    } else if (kind == 7) {
      g = pick(2) ? GenInstr{SETLINE, pick(256)} : GenInstr{SETLINEW, pick(65535)};
    } else if (kind == 8) {
      g = {kRawNop, 129 + pick(127)};
    }
    body.push_back(g);
  }
  body.push_back({ENDCODE});
  return body;
}

inline bool isRawByte(const GenInstr& g) { return g.opcode < 0; }

// Checks that `after` means what `body` meant over `consts`: the same
// instructions in order (minus those `removed` drops), constant operands
// naming the same constants, jumps landing on the same instruction (or, for
// a removed target, the next one kept), other operands unchanged.
template <class Removed>
void expectSameMeaning(const std::vector<GenInstr>& body, const std::vector<Value>& consts,
                       const FunctionProto* after, Removed removed) {
  std::vector<Located> now = decodeAll(after);
  std::vector<int> newNumber(body.size() + 1);
  int kept = 0;
  for (size_t i = 0; i < body.size(); i++) {
    newNumber[i] = kept;
    if (!removed(body[i])) kept++;
  }
  newNumber[body.size()] = kept;
  ASSERT_EQ(int(now.size()), kept);
  std::map<int32_t, int> numberAt;
  for (size_t i = 0; i < now.size(); i++) numberAt[now[i].offset] = int(i);
  numberAt[now.empty() ? 0 : now.back().offset + now.back().d.size] = int(now.size());
  for (size_t i = 0; i < body.size(); i++) {
    const GenInstr& g = body[i];
    if (removed(g)) continue;
    const Located& n = now[size_t(newNumber[i])];
    if (g.opcode == kRawNop) {
      EXPECT_EQ(n.d.opcode, kOpNop) << "instr " << i;
      continue;
    }
    if (isRawByte(g)) {
      EXPECT_EQ(n.d.operand, i == 1 && g.operand >= kVarargFlag ? g.operand - kVarargFlag : g.operand);
      continue;
    }
    int family = opcodeTable[g.opcode].family;
    ASSERT_EQ(n.d.family, family) << "instr " << i;
    if (refersToConstantFamily(family)) {
      ASSERT_LT(n.d.operand, after->nconsts) << "instr " << i;
      EXPECT_TRUE(sameValue(after->consts[n.d.operand], consts[size_t(g.operand)])) << "instr " << i;
    } else if (isJumpFamily(family)) {
      int32_t target = isForwardJump(family) ? n.offset + n.d.size + n.d.operand : n.offset + n.d.size - n.d.operand;
      ASSERT_TRUE(numberAt.count(target)) << "instr " << i << " lands inside an instruction";
      EXPECT_EQ(numberAt[target], newNumber[size_t(g.target)]) << "instr " << i;
    } else {
      EXPECT_EQ(n.d.opcode, g.opcode) << "instr " << i;
      if (opcodeTable[g.opcode].size > 1) {
        EXPECT_EQ(n.d.operand, g.operand) << "instr " << i;
        EXPECT_EQ(n.d.operand2, g.operand2) << "instr " << i;
      }
    }
  }
}

// A text picture of a prototype tree: header, code bytes and constants, with
// nested functions inline. Equal pictures mean equal trees.
inline std::string treePicture(const FunctionProto* f, int depth = 0) {
  std::string out = std::string(size_t(depth) * 2, ' ') + "function " + std::to_string(f->definedAtLine) + " " +
                    (f->sourceName ? f->sourceName->text() : "?") + "\n  code";
  char buffer[32];
  for (int32_t i = 0; i < f->codeLength; i++) {
    std::snprintf(buffer, sizeof buffer, " %02X", f->code[i]);
    out += buffer;
  }
  out += "\n";
  for (int32_t i = 0; i < f->nconsts; i++) {
    const Value& c = f->consts[i];
    out += std::string(size_t(depth) * 2 + 2, ' ') + std::to_string(i) + ": ";
    if (c.tag == IXO_T_STRING) {
      out += std::string("\"") + c.string->text() + "\"\n";
    } else if (c.tag == IXO_T_NUMBER) {
      std::snprintf(buffer, sizeof buffer, "%a\n", double(c.number));
      out += buffer;
    } else if (c.tag == IXO_T_FUNCTION) {
      out += "\n" + treePicture(c.proto, depth + 1);
    } else {
      out += "tag " + std::to_string(c.tag) + "\n";
    }
  }
  return out;
}
