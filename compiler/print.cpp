#include "compiler/print.h"

#include <cstdio>
#include <vector>

#include "core/bytecode/opcode.h"
#include "core/object/istring.h"
#include "core/object/proto.h"

// Prototypes may come from a chunk file: every index into the code, the
// constants or the local records is checked before it is followed.

static const char* chunkName(const FunctionProto* f) { return f->sourceName ? f->sourceName->text() : "?"; }

static bool isConstant(const FunctionProto* f, int32_t k) { return k >= 0 && k < f->nconsts; }

static bool isProtoConstant(const FunctionProto* f, int32_t k) {
  return isConstant(f, k) && f->consts[k].tag == IXO_T_FUNCTION && f->consts[k].proto != nullptr;
}

static int parameterCount(const FunctionProto* f) {
  if (f->codeLength < 2) return 0;
  int b = f->code[1];
  return b >= kVarargFlag ? b - kVarargFlag : b;
}

static void printHeader(const FunctionProto* f, const FunctionProto* parent, int32_t offset) {
  int32_t size = codeSize(f);
  if (f->definedAtLine == 0) {
    std::printf("\nmain of \"%s\" (%d bytes at %p)\n", chunkName(f), size, static_cast<const void*>(f));
  } else if (parent != nullptr) {
    std::printf("\nfunction defined at \"%s\":%d (%d bytes); used at ", chunkName(f), f->definedAtLine, size);
    if (parent->definedAtLine != 0)
      std::printf("%p", static_cast<const void*>(parent));
    else
      std::printf("main");
    std::printf("+%d\n", offset);
  }
}

// Parameters print plainly; every other local opens a parenthesis that its
// end of scope closes. The terminator bounds every step of the walk.
static void printLocals(const FunctionProto* f) {
  const LocalVarInfo* e = f->localVarInfo;
  if (e == nullptr || e[0].line < 0 || e[0].name == nullptr) return;
  int p = parameterCount(f);
  std::printf("locals:");
  int i = 0;
  for (; i < p && e[i].line >= 0; i++) std::printf(" %s", e[i].name ? e[i].name->text() : "?");
  int depth = p;
  if (i == p && e[i].line >= 0 && e[i].name != nullptr) {
    for (; e[i].line >= 0; i++) {
      if (e[i].name != nullptr) {
        std::printf(" (%s", e[i].name->text());
        depth++;
      } else {
        std::printf(")");
        depth--;
      }
    }
  }
  for (; depth > p; depth--) std::printf(")");
  std::printf("\n");
}

// The constant at k as an instruction comment shows it.
static void printConstant(const FunctionProto* f, int32_t k) {
  if (!isConstant(f, k)) {
    std::printf("(bad constant #%d: max=%d)", k, f->nconsts);
    return;
  }
  const Value& v = f->consts[k];
  switch (v.tag) {
    case IXO_T_NIL: std::printf("(nil)"); break;
    case IXO_T_FUNCTION: std::printf("function"); break;
    case IXO_T_STRING: std::printf("\"%s\"", v.string->text()); break;
    case IXO_T_NUMBER: std::printf("%g", double(v.number)); break;
    default: std::printf("(bad constant #%d: type=%d [%s])\n", k, v.tag, typeName(v.tag));
  }
}

// One helper per operand family: each prints the comment after the operand.

static void constantComment(const FunctionProto* f, const DecodedInstruction& d) {
  std::printf("\t; ");
  printConstant(f, d.operand);
}

static void globalComment(const FunctionProto* f, const DecodedInstruction& d) {
  if (isConstant(f, d.operand) && f->consts[d.operand].tag == IXO_T_STRING)
    std::printf("\t; %s", f->consts[d.operand].string->text());
  else
    constantComment(f, d);
}

static void localComment(const FunctionProto* f, const DecodedInstruction& d, int32_t line) {
  if (const char* name = getLocalName(f, d.operand + 1, line)) std::printf("\t; %s", name);
}

// SETLIST and CALLFUNC carry a count byte; their short forms decode it as
// the operand, already printed.
static void countComment(const DecodedInstruction& d) {
  if (opcodeTable[d.opcode].form != OperandForm::Short) std::printf(" %d", d.operand2);
}

static void lineComment(const FunctionProto* f, const DecodedInstruction& d, int32_t* line) {
  *line = d.operand;
  std::printf("\t; \"%s\":%d", chunkName(f), d.operand);
}

static void jumpComment(const DecodedInstruction& d, int32_t offset) {
  int32_t after = offset + d.size;
  std::printf("\t; to %d", isForwardJump(d.family) ? after + d.operand : after - d.operand);
}

// Returns false after ENDCODE, whose line ends the code listing.
static bool printInstruction(const FunctionProto* f, int32_t offset, const DecodedInstruction& d, int32_t* line) {
  std::printf("%6d  ", offset);
  for (int i = 0; i < d.size; i++) std::printf("%02X", f->code[offset + i]);
  std::printf("%*s%-13s", (5 - d.size) * 2, "", d.name);
  if (d.size != 1 || d.opcode < 0)
    std::printf("\t%d", d.operand);
  else if (d.operand >= 0)
    std::printf("\t");
  if (d.opcode == ENDCODE) {
    std::printf("\n");
    return false;
  }
  // The operand's kind decides the comment; CLOSURE's operand is a count
  // and names no constant.
  switch (operandKind(d.opcode)) {
    case OperandKind::Local: localComment(f, d, *line); break;
    case OperandKind::Constant:
      if (hasClass(d.opcode, kClassNamesGlobal))
        globalComment(f, d);
      else
        constantComment(f, d);
      break;
    case OperandKind::Line: lineComment(f, d, line); break;
    case OperandKind::ForwardJump:
    case OperandKind::BackwardJump: jumpComment(d, offset); break;
    default:
      if (hasClass(d.opcode, kClassCountByte)) countComment(d);
      break;
  }
  std::printf("\n");
  return true;
}

static void printCode(const FunctionProto* f) {
  int32_t line = 0;
  DecodedInstruction d;
  for (int32_t pc = 0; pc < f->codeLength; pc += d.size) {
    decodeInstruction(f, pc, &d);
    if (!printInstruction(f, pc, d, &line)) break;
  }
}

static void printConstants(const FunctionProto* f) {
  std::printf("constants (%d):\n", f->nconsts);
  for (int32_t i = 0; i < f->nconsts; i++) {
    const Value& v = f->consts[i];
    std::printf("%6d ", i);
    switch (v.tag) {
      case IXO_T_FUNCTION: std::printf("F\n"); break;
      case IXO_T_STRING: std::printf("S\t\"%s\"\n", v.string->text()); break;
      case IXO_T_NUMBER: std::printf("N\t%g\n", double(v.number)); break;
      default: std::printf("? %d\n", v.tag);
    }
  }
}

// Nested prototypes are listed through the PUSHCONSTANT that pushes them
// (a closure's prototype too). The code generator refers to each one once;
// a chunk file may refer to one many times, and listing it again at each
// reference would grow the listing exponentially with the nesting, so each
// is listed at its first reference only.
static void printNested(const FunctionProto* f) {
  std::vector<bool> listed(size_t(f->nconsts > 0 ? f->nconsts : 0), false);
  DecodedInstruction d;
  for (int32_t pc = 0; pc < f->codeLength; pc += d.size) {
    decodeInstruction(f, pc, &d);
    if (d.opcode == ENDCODE) break;
    if (d.family != PUSHCONSTANT || !isProtoConstant(f, d.operand) || listed[size_t(d.operand)]) continue;
    listed[size_t(d.operand)] = true;
    printFunction(f->consts[d.operand].proto, f, pc);
  }
}

void printFunction(const FunctionProto* proto, const FunctionProto* parent, int32_t offset) {
  printHeader(proto, parent, offset);
  printLocals(proto);
  printCode(proto);
  printConstants(proto);
  printNested(proto);
}

void listProto(const FunctionProto* proto) { printFunction(proto, nullptr, 0); }
