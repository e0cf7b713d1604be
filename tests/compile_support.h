// Compiling source strings and reading back the code, for the front-end tests.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/bytecode/opcode.h"
#include "core/frontend/codegen.h"
#include "core/frontend/parser.h"
#include "core/frontend/stream.h"
#include "core/object/istring.h"
#include "core/object/proto.h"
#include "tests/support.h"

// A fresh state with debug information off unless the test turns it on.
class CompileTest : public StateTest {
 protected:
  void SetUp() override {
    StateTest::SetUp();
    generateDebugInfo = false;
  }
  void TearDown() override {
    generateDebugInfo = false;
    StateTest::TearDown();
  }

  // Compiles `source` as chunk "test"; an error fails the test.
  FunctionProto* compile(const std::string& source) {
    FunctionProto* proto = nullptr;
    std::string message = compileMessage(source, &proto);
    EXPECT_EQ(message, "<no error>") << source.substr(0, 200);
    if (proto != nullptr) checkCodeLength(proto);
    return proto;
  }

  // Every prototype's codeLength is its code through the one ENDCODE.
  static void checkCodeLength(const FunctionProto* proto) {
    EXPECT_EQ(codeSize(proto), proto->codeLength);
    EXPECT_EQ(proto->code[proto->codeLength - 1], ENDCODE);
    for (int32_t k = 0; k < proto->nconsts; k++)
      if (proto->consts[k].tag == IXO_T_FUNCTION) checkCodeLength(proto->consts[k].proto);
  }

  // The message compiling `source` raises, or "<no error>".
  std::string compileMessage(const std::string& source, FunctionProto** out = nullptr) {
    InputStream stream;
    openStringStream(&stream, source.c_str(), "test");
    FunctionProto* proto = nullptr;
    std::string message = raisedMessage([&] { proto = parseChunk(&stream); });
    if (out != nullptr) *out = proto;
    return message;
  }
};

struct Instruction {
  int32_t position;
  DecodedInstruction decoded;
};

// The instructions from byte 2 through ENDCODE.
inline std::vector<Instruction> instructions(const FunctionProto* proto) {
  std::vector<Instruction> result;
  for (int32_t pc = 2; pc < proto->codeLength;) {
    Instruction i{pc, {}};
    pc += decodeInstruction(proto, pc, &i.decoded);
    result.push_back(i);
    if (i.decoded.opcode == ENDCODE) break;
  }
  return result;
}

inline bool hasTwoOperands(const DecodedInstruction& d) {
  return d.opcode == SETLIST || d.opcode == SETLISTW || d.opcode == CALLFUNC;
}

// "NAME operand [operand2]; ..." without the final ENDCODE. One-byte forms
// show no operand; CALLFUNC0/1 and SETLIST0 show their one operand byte.
inline std::string listing(const FunctionProto* proto) {
  std::string out;
  for (const Instruction& i : instructions(proto)) {
    if (i.decoded.opcode == ENDCODE) break;
    if (!out.empty()) out += "; ";
    out += i.decoded.name;
    if (i.decoded.size > 1) out += " " + std::to_string(i.decoded.operand);
    if (hasTwoOperands(i.decoded)) out += " " + std::to_string(i.decoded.operand2);
  }
  return out;
}

inline const FunctionProto* nestedProto(const FunctionProto* proto, int index = 0) {
  for (int32_t k = 0; k < proto->nconsts; k++)
    if (proto->consts[k].tag == IXO_T_FUNCTION && index-- == 0) return proto->consts[k].proto;
  return nullptr;
}

// Where a jump lands, from the decoded operand.
inline int32_t jumpTarget(const Instruction& i) {
  int32_t end = i.position + i.decoded.size;
  return isBackwardJump(i.decoded.family) ? end - i.decoded.operand : end + i.decoded.operand;
}

// Runs the numeric subset of a main function's code: numbers, nil, globals,
// locals, arithmetic, comparisons and every jump. Enough to tell whether the
// jumps of loops and conditionals still land where they should.
class MiniMachine {
 public:
  using Number = std::optional<float>;
  std::map<std::string, Number> globals;

  // False when the code does something outside the subset or runs too long.
  bool run(const FunctionProto* proto, long stepLimit = 10000000) {
    std::vector<Number> stack;
    for (int32_t pc = 2; stepLimit-- > 0;) {
      DecodedInstruction d;
      int32_t next = pc + decodeInstruction(proto, pc, &d);
      auto pop = [&] {
        Number v = stack.back();
        stack.pop_back();
        return v;
      };
      const Value* k = d.operand >= 0 && d.operand < proto->nconsts ? &proto->consts[d.operand] : nullptr;
      switch (d.family) {
        case ENDCODE: return true;
        case SETLINE: break;
        case PUSHNIL: stack.insert(stack.end(), size_t(d.operand) + 1, std::nullopt); break;
        case POP: stack.resize(stack.size() - size_t(d.operand) - 1); break;
        case PUSHNUMBER: stack.push_back(float(d.operand)); break;
        case PUSHCONSTANT:
          if (k == nullptr || k->tag != IXO_T_NUMBER) return false;
          stack.push_back(k->number);
          break;
        case GETGLOBAL:
        case SETGLOBAL:
          if (k == nullptr || k->tag != IXO_T_STRING) return false;
          if (d.family == GETGLOBAL)
            stack.push_back(globals[k->string->text()]);
          else
            globals[k->string->text()] = pop();
          break;
        case PUSHLOCAL: stack.push_back(stack[size_t(d.operand)]); break;
        case SETLOCAL: stack[size_t(d.operand)] = pop(); break;
        case ADDOP: case SUBOP: case MULTOP: case DIVOP:
        case EQOP: case NEQOP: case LTOP: case LEOP: case GTOP: case GEOP: {
          Number b = pop(), a = pop();
          if (d.family == EQOP || d.family == NEQOP) {
            bool same = a == b;
            stack.push_back(same == (d.family == EQOP) ? Number(1) : std::nullopt);
            break;
          }
          if (!a || !b) return false;
          float x = *a, y = *b;
          switch (d.family) {
            case ADDOP: stack.push_back(x + y); break;
            case SUBOP: stack.push_back(x - y); break;
            case MULTOP: stack.push_back(x * y); break;
            case DIVOP: stack.push_back(x / y); break;
            default: {
              bool holds = d.family == LTOP ? x < y : d.family == LEOP ? x <= y : d.family == GTOP ? x > y : x >= y;
              stack.push_back(holds ? Number(1) : std::nullopt);
            }
          }
          break;
        }
        case MINUSOP: {
          Number a = pop();
          if (!a) return false;
          stack.push_back(-*a);
          break;
        }
        case NOTOP: stack.push_back(pop() ? std::nullopt : Number(1)); break;
        case JMP: next += d.operand; break;
        case ONTJMP: case ONFJMP:
          if (stack.back().has_value() == (d.family == ONTJMP))
            next += d.operand;
          else
            stack.pop_back();
          break;
        case IFFJMP:
          if (!pop()) next += d.operand;
          break;
        case IFTUPJMP:
          if (pop()) next -= d.operand;
          break;
        case IFFUPJMP:
          if (!pop()) next -= d.operand;
          break;
        default: return false;
      }
      pc = next;
    }
    return false;
  }

  float number(const std::string& name) { return globals[name].value_or(-9999); }
};
