// The generator behind the round-trip test: its programs must compile, and
// together they must exercise the whole instruction set the compiler emits,
// or the round trip proves less than it seems to.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/bytecode/opcode.h"
#include "core/frontend/codegen.h"
#include "core/frontend/parser.h"
#include "core/frontend/stream.h"
#include "core/object/proto.h"
#include "tests/program_generator.h"
#include "tests/support.h"

namespace {

void collectOpcodes(const FunctionProto* proto, std::set<int>& seen) {
  DecodedInstruction d;
  for (int32_t pc = 2; pc < proto->codeLength;) {
    pc += decodeInstruction(proto, pc, &d);
    seen.insert(d.opcode);
  }
  for (int32_t k = 0; k < proto->nconsts; k++)
    if (proto->consts[k].tag == IXO_T_FUNCTION) collectOpcodes(proto->consts[k].proto, seen);
}

class ProgramGeneratorTest : public StateTest {
 protected:
  // Compiles the program; the raised message, or "" when it compiles.
  std::string compileInto(const std::string& source, bool debug, std::set<int>& seen) {
    bool saved = generateDebugInfo;
    generateDebugInfo = debug;
    FunctionProto* proto = nullptr;
    InputStream stream;
    std::string message = raisedMessage([&] { proto = parseChunk(openStringStream(&stream, source.c_str(), "generated")); });
    generateDebugInfo = saved;
    if (proto != nullptr) collectOpcodes(proto, seen);
    return message == "<no error>" ? "" : message;
  }
};

TEST_F(ProgramGeneratorTest, ProgramsCompileAndCoverTheInstructionSet) {
  std::set<int> seen;
  const ProgramSize sizes[] = {ProgramSize::Small, ProgramSize::Medium, ProgramSize::Large};
  for (uint32_t seed = 1; seed <= 200; seed++) {
    ProgramSize size = sizes[seed % 3];
    std::string source = generateProgram(seed, size);
    ASSERT_EQ(source, generateProgram(seed, size)) << "seed " << seed << " is not reproducible";
    for (bool debug : {false, true}) {
      std::string message = compileInto(source, debug, seen);
      ASSERT_EQ(message, "") << "seed " << seed << (debug ? " with" : " without")
                             << " debug information:\n" << source;
    }
  }
  // Everything the compiler emits from source, except SETLISTW (256 list
  // blocks of 64 items) and CLOSURE0 (a prototype without upvalues is pushed
  // as a plain constant).
  std::string missing;
  for (int op = 0; op < kOpcodeCount; op++) {
    if (op == SETLISTW || op == CLOSURE0) continue;
    if (seen.count(op) == 0) missing += std::string(" ") + opcodeTable[op].name;
  }
  EXPECT_EQ(missing, "") << "opcodes that no generated program uses";
}

// The programs of the run round trip: they compile too, whatever their size.
TEST_F(ProgramGeneratorTest, TerminatingProgramsCompile) {
  std::set<int> seen;
  const ProgramSize sizes[] = {ProgramSize::Small, ProgramSize::Medium, ProgramSize::Large};
  for (uint32_t seed = 1; seed <= 200; seed++) {
    ProgramSize size = sizes[seed % 3];
    std::string source = generateTerminatingProgram(seed, size);
    ASSERT_EQ(source, generateTerminatingProgram(seed, size)) << "seed " << seed << " is not reproducible";
    for (bool debug : {false, true}) {
      std::string message = compileInto(source, debug, seen);
      ASSERT_EQ(message, "") << "seed " << seed << (debug ? " with" : " without")
                             << " debug information:\n" << source;
    }
  }
}

}  // namespace
