// Compiles the input bytes as source; when that succeeds, decompiles the
// result and compiles the printed source again. The second compile must
// succeed and give the same code, constants and nesting; only line
// information, definition lines and the chunk name may differ. Code without
// line information must match byte for byte; code with it (a "debug" pragma)
// is compared instruction by instruction with the SETLINEs left out and the
// jumps compared by the instruction they reach.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/bytecode/opcode.h"
#include "core/frontend/codegen.h"
#include "core/frontend/parser.h"
#include "core/object/proto.h"
#include "decompiler/decompiler.h"
#include "fuzz/fuzz_support.h"

namespace {

bool hasLineInformation(const FunctionProto* f) {
  if (f->localVarInfo != nullptr) return true;
  DecodedInstruction d;
  for (int32_t pc = 0; pc < f->codeLength; pc += d.size) {
    decodeInstruction(f, pc, &d);
    if (d.family == SETLINE) return true;
  }
  for (int32_t i = 0; i < f->nconsts; i++)
    if (f->consts[i].tag == IXO_T_FUNCTION && hasLineInformation(f->consts[i].proto)) return true;
  return false;
}

// One instruction with line information left out: jumps are kept as the
// index of the instruction they reach, so that the removed SETLINEs do not
// count, nor does the width of the jump.
struct Instruction {
  int opcode;
  int32_t operand;
  int32_t operand2;
  bool operator==(const Instruction&) const = default;
};

std::vector<Instruction> withoutLines(const FunctionProto* f) {
  std::vector<int32_t> indexAt(size_t(f->codeLength) + 1, -1);
  std::vector<int32_t> starts;
  DecodedInstruction d;
  int32_t count = 0;
  for (int32_t pc = 0; pc < f->codeLength; pc += d.size) {
    decodeInstruction(f, pc, &d);
    indexAt[size_t(pc)] = count;
    if (d.family != SETLINE) count++;
  }
  indexAt[size_t(f->codeLength)] = count;
  std::vector<Instruction> list;
  for (int32_t pc = 0; pc < f->codeLength; pc += d.size) {
    decodeInstruction(f, pc, &d);
    if (d.family == SETLINE) continue;
    Instruction ins{d.opcode, d.operand, d.operand2};
    bool forward = isForwardJump(d.family);
    if (forward || isBackwardJump(d.family)) {
      int32_t target = forward ? pc + d.size + d.operand : pc + d.size - d.operand;
      ins.opcode = d.family;
      ins.operand = target >= 0 && target <= f->codeLength ? indexAt[size_t(target)] : -2;
    }
    list.push_back(ins);
  }
  return list;
}

std::string hexCode(const FunctionProto* f) {
  std::string text;
  char byte[4];
  for (int32_t i = 0; i < f->codeLength; i++) {
    std::snprintf(byte, sizeof byte, " %02X", f->code[i]);
    text += byte;
  }
  return text;
}

// Empty when both trees match; otherwise where and how they differ.
std::string difference(const FunctionProto* a, const FunctionProto* b, bool lines, const std::string& where) {
  bool same = lines ? withoutLines(a) == withoutLines(b)
                    : a->codeLength == b->codeLength &&
                          std::memcmp(a->code, b->code, size_t(a->codeLength)) == 0;
  if (!same) return "code of " + where + ":" + hexCode(a) + "\n  recompiled:" + hexCode(b);
  if (a->nconsts != b->nconsts)
    return "constant count of " + where + ": " + std::to_string(a->nconsts) + " against " +
           std::to_string(b->nconsts);
  for (int32_t i = 0; i < a->nconsts; i++) {
    const Value& x = a->consts[i];
    const Value& y = b->consts[i];
    std::string constant = "constant " + std::to_string(i) + " of " + where;
    if (x.tag != y.tag) return "type of " + constant;
    if (x.tag == IXO_T_NUMBER) {
      bool bothNaN = x.number != x.number && y.number != y.number;
      if (std::memcmp(&x.number, &y.number, sizeof x.number) != 0 && !bothNaN) return constant;
    }
    if (x.tag == IXO_T_STRING && x.string != y.string) return constant;
    if (x.tag == IXO_T_FUNCTION) {
      std::string inner = difference(x.proto, y.proto, lines, where + "/" + std::to_string(i));
      if (!inner.empty()) return inner;
    }
  }
  return "";
}

[[noreturn]] void reportFault(const char* what, const uint8_t* data, size_t size, const std::string& printed) {
  std::fprintf(stderr, "round trip: %s\n--- source ---\n%.*s\n--- decompiled ---\n%s--- end ---\n", what,
               int(size), reinterpret_cast<const char*>(data), printed.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  silenceOutput();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FreshState state;
  generateDebugInfo = false;
  InputStream stream;
  openInput(&stream, data, size, "fuzz.ixo");
  FunctionProto* original = nullptr;
  if (runProtected([&] { original = parseChunk(&stream); }) != 0) return 0;

  std::string printed = decompileToString(original);
  generateDebugInfo = false;
  openInput(&stream, reinterpret_cast<const uint8_t*>(printed.data()), printed.size(), "printed.ixo");
  FunctionProto* recompiled = nullptr;
  // The message of a refused printed source is part of the report.
  currentState->errorMethod = makeHostFunction(stderrorim);
  int status = runProtected([&] { recompiled = parseChunk(&stream); });
  currentState->errorMethod = makeNil();
  if (status != 0) reportFault("the printed source does not compile", data, size, printed);

  std::string fault = difference(original, recompiled, hasLineInformation(original), "main");
  if (!fault.empty()) reportFault(fault.c_str(), data, size, printed);
  return 0;
}
