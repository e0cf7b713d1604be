#include "core/runtime/vm.h"

#include "core/bytecode/opcode.h"
#include "core/object/collector.h"
#include "core/object/istring.h"
#include "core/object/proto.h"
#include "core/object/table.h"
#include "core/runtime/call.h"
#include "core/runtime/error.h"
#include "core/runtime/operations.h"
#include "core/runtime/tagmethod.h"

// The loop keeps the frame, the code position, the locals base and the
// constants in locals. The stack may move whenever anything runs a script,
// grows the stack or collects, so the base is kept as an index and the
// pointer is recomputed (SYNC) after every such operation. The room for a
// whole function (its declared need plus 5) was secured when its frame was
// pushed, so pushes do not check. Code comes from the compiler or passed the
// loader's verifier: operands, constant indexes, locals and jumps are not
// checked here, except what only the running closure can decide.

static int word(const uint8_t* p) { return p[0] | (p[1] << 8); }

static bool isNil(const Value& v) { return v.tag == IXO_T_NIL; }

static Value truth(bool b) { return b ? makeNumber(1) : nilValue; }

// The raw value of key in a table without "gettable" method, or nullptr when
// the slow path (tag methods, a missing key) must decide.
static const Value* fastGet(const Value& t, const Value& key) {
  if (t.tag != IXO_T_TABLE || !isNil(tagMethod(t.table->userTag, EVENT_GETTABLE))) return nullptr;
  const Value* v = tableGet(t.table, key);
  return v != nullptr && !isNil(*v) ? v : nullptr;
}

int32_t execute(CallFrame* entry) {
  InterpreterState* const S = currentState;
  const int32_t entryIndex = int32_t(entry - S->frames);
  CallFrame* frame;
  const uint8_t* pc;
  const Value* consts;
  int32_t baseIndex;
  Value* base;

#define SYNC() (frame = S->frame, base = S->stack + baseIndex)
#define LOAD()                                                   \
  do {                                                           \
    frame = S->frame;                                            \
    pc = frame->pc;                                              \
    consts = frame->proto->consts;                               \
    baseIndex = frame->argBase + (frame->hasLineSlot ? 1 : 0);   \
    SYNC();                                                      \
  } while (0)
#define TOP (S->stackTop)
#define PUSH(v) (*S->stackTop++ = (v))

  LOAD();
  for (;;) {
    const Opcode op = Opcode(*pc++);
    int32_t n = opcodeTable[op < kOpcodeCount ? op : 0].impliedOperand;
    switch (op) {
      case ENDCODE:
        TOP = base;
        n = 0;
        goto doReturn;

      case PUSHNIL:
        n = *pc++;
        [[fallthrough]];
      case PUSHNIL0:
        for (int32_t i = 0; i <= n; i++) PUSH(nilValue);
        break;

      case PUSHNUMBERW:
        n = word(pc);
        pc += 2;
        PUSH(makeNumber(float(n)));
        break;
      case PUSHNUMBER:
        n = *pc++;
        [[fallthrough]];
      case PUSHNUMBER0:
      case PUSHNUMBER1:
      case PUSHNUMBER2:
        PUSH(makeNumber(float(n)));
        break;

      case PUSHCONSTANTW:
        n = word(pc);
        pc += 2;
        PUSH(consts[n]);
        break;
      case PUSHCONSTANT:
        n = *pc++;
        [[fallthrough]];
      case PUSHCONSTANT0:
      case PUSHCONSTANT1:
      case PUSHCONSTANT2:
      case PUSHCONSTANT3:
      case PUSHCONSTANT4:
      case PUSHCONSTANT5:
      case PUSHCONSTANT6:
      case PUSHCONSTANT7:
        PUSH(consts[n]);
        break;

      case PUSHUPVALUE:
        n = *pc++;
        [[fallthrough]];
      case PUSHUPVALUE0:
      case PUSHUPVALUE1: {
        // The one operand only the running closure can check.
        Closure* c = frame->closure;
        if (c == nullptr || n >= c->upvalueCount) raiseError("upvalue index out of range");
        PUSH(c->values()[n + 1]);
        break;
      }

      case PUSHLOCAL:
        n = *pc++;
        [[fallthrough]];
      case PUSHLOCAL0:
      case PUSHLOCAL1:
      case PUSHLOCAL2:
      case PUSHLOCAL3:
      case PUSHLOCAL4:
      case PUSHLOCAL5:
      case PUSHLOCAL6:
      case PUSHLOCAL7:
        PUSH(base[n]);
        break;

      case GETGLOBALW:
        n = word(pc);
        pc += 2;
        goto getGlobalN;
      case GETGLOBAL:
        n = *pc++;
        [[fallthrough]];
      case GETGLOBAL0:
      case GETGLOBAL1:
      case GETGLOBAL2:
      case GETGLOBAL3:
      case GETGLOBAL4:
      case GETGLOBAL5:
      case GETGLOBAL6:
      case GETGLOBAL7:
      getGlobalN: {
        InternedString* name = consts[n].string;
        const Value& v = name->globalValue;
        if (isNil(tagMethod(effectiveTag(v), EVENT_GETGLOBAL))) {
          PUSH(v);
        } else {
          frame->pc = pc;
          getGlobal(name);
          SYNC();
        }
        break;
      }

      case GETTABLE:
        if (const Value* v = fastGet(TOP[-2], TOP[-1])) {
          TOP[-2] = *v;
          TOP--;
        } else {
          frame->pc = pc;
          getTable();
          SYNC();
        }
        break;

      case GETDOTTEDW:
        n = word(pc);
        pc += 2;
        goto getDottedN;
      case GETDOTTED:
        n = *pc++;
        [[fallthrough]];
      case GETDOTTED0:
      case GETDOTTED1:
      case GETDOTTED2:
      case GETDOTTED3:
      case GETDOTTED4:
      case GETDOTTED5:
      case GETDOTTED6:
      case GETDOTTED7:
      getDottedN:
        if (const Value* v = fastGet(TOP[-1], consts[n])) {
          TOP[-1] = *v;
        } else {
          frame->pc = pc;
          PUSH(consts[n]);
          getTable();
          SYNC();
        }
        break;

      case PUSHSELFW:
        n = word(pc);
        pc += 2;
        goto pushSelfN;
      case PUSHSELF:
        n = *pc++;
        [[fallthrough]];
      case PUSHSELF0:
      case PUSHSELF1:
      case PUSHSELF2:
      case PUSHSELF3:
      case PUSHSELF4:
      case PUSHSELF5:
      case PUSHSELF6:
      case PUSHSELF7:
      pushSelfN: {
        Value receiver = TOP[-1];
        if (const Value* v = fastGet(receiver, consts[n])) {
          TOP[-1] = *v;
        } else {
          frame->pc = pc;
          PUSH(consts[n]);
          getTable();
          SYNC();
        }
        PUSH(receiver);
        break;
      }

      case CREATEARRAYW:
        n = word(pc);
        pc += 2;
        goto createArrayN;
      case CREATEARRAY:
        n = *pc++;
        [[fallthrough]];
      case CREATEARRAY0:
      case CREATEARRAY1:
      createArrayN:
        frame->pc = pc;
        checkCollection();
        SYNC();
        PUSH(makeTable(newTable(n)));
        break;

      case SETLOCAL:
        n = *pc++;
        [[fallthrough]];
      case SETLOCAL0:
      case SETLOCAL1:
      case SETLOCAL2:
      case SETLOCAL3:
      case SETLOCAL4:
      case SETLOCAL5:
      case SETLOCAL6:
      case SETLOCAL7:
        base[n] = *--TOP;
        break;

      case SETGLOBALW:
        n = word(pc);
        pc += 2;
        goto setGlobalN;
      case SETGLOBAL:
        n = *pc++;
        [[fallthrough]];
      case SETGLOBAL0:
      case SETGLOBAL1:
      case SETGLOBAL2:
      case SETGLOBAL3:
      case SETGLOBAL4:
      case SETGLOBAL5:
      case SETGLOBAL6:
      case SETGLOBAL7:
      setGlobalN: {
        InternedString* name = consts[n].string;
        if (isNil(tagMethod(effectiveTag(name->globalValue), EVENT_SETGLOBAL))) {
          setGlobalValue(name, TOP[-1]);
          TOP--;
        } else {
          frame->pc = pc;
          setGlobal(name);
          SYNC();
        }
        break;
      }

      case SETTABLE0: {
        Value* t = TOP - 3;
        if (t->tag == IXO_T_TABLE && isNil(tagMethod(t->table->userTag, EVENT_SETTABLE))) {
          *tableSet(t->table, t[1]) = t[2];
          TOP = t;
        } else {
          frame->pc = pc;
          setTable(stackIndex(t), 1);
          SYNC();
        }
        break;
      }
      case SETTABLE:
        n = *pc++;
        frame->pc = pc;
        setTable(stackIndex(TOP) - 3 - n, 2);
        SYNC();
        break;

      case SETLIST:
      case SETLIST0:
      case SETLISTW: {
        int32_t offset = 0;
        int32_t count;
        if (op == SETLIST0) {
          count = pc[0];
        } else if (op == SETLIST) {
          offset = pc[0] * 64;
          count = pc[1];
        } else {
          offset = word(pc) * 64;
          count = pc[2];
        }
        pc += opcodeTable[op].size - 1;
        Value* t = TOP - count - 1;
        if (t->tag != IXO_T_TABLE) raiseError("list items need a table below them");
        for (int32_t i = count; i >= 1; i--) *tableSet(t->table, makeNumber(float(offset + i))) = *--TOP;
        break;
      }

      case SETMAP:
        n = *pc++;
        [[fallthrough]];
      case SETMAP0: {
        Value* t = TOP - 2 * (n + 1) - 1;
        if (t->tag != IXO_T_TABLE) raiseError("record fields need a table below them");
        for (int32_t i = 0; i <= n; i++) {
          *tableSet(t->table, TOP[-2]) = TOP[-1];
          TOP -= 2;
        }
        break;
      }

      case EQOP:
      case NEQOP: {
        bool equal = valuesEqual(TOP[-2], TOP[-1]);
        TOP--;
        TOP[-1] = truth(equal == (op == EQOP));
        break;
      }

      case LTOP:
      case LEOP:
      case GTOP:
      case GEOP: {
        Value* l = TOP - 2;
        if (l[0].tag == IXO_T_NUMBER && l[1].tag == IXO_T_NUMBER) {
          // Any comparison with a NaN counts as "greater".
          float a = l[0].number, b = l[1].number;
          bool less = b > a, equal = a == b;
          bool result = op == LTOP ? less : op == LEOP ? (less || equal) : op == GTOP ? !(less || equal) : !less;
          TOP--;
          TOP[-1] = truth(result);
        } else {
          frame->pc = pc;
          compare(op);
          SYNC();
        }
        break;
      }

      case ADDOP:
      case SUBOP:
      case MULTOP:
      case DIVOP: {
        Value* l = TOP - 2;
        if (l[0].tag == IXO_T_NUMBER && l[1].tag == IXO_T_NUMBER) {
          float a = l[0].number, b = l[1].number;
          l[0].number = op == ADDOP ? a + b : op == SUBOP ? a - b : op == MULTOP ? a * b : a / b;
          TOP--;
        } else {
          frame->pc = pc;
          arithmetic(EVENT_ADD + (op - ADDOP));
          SYNC();
        }
        break;
      }
      case POWOP:
        frame->pc = pc;
        arithmetic(EVENT_POW);
        SYNC();
        break;

      case CONCOP:
        frame->pc = pc;
        concatenate();
        checkCollection();
        SYNC();
        break;

      case MINUSOP:
        if (TOP[-1].tag == IXO_T_NUMBER || toNumber(TOP - 1) == 0) {
          TOP[-1].number = -TOP[-1].number;
        } else {
          frame->pc = pc;
          PUSH(nilValue);
          arithmetic(EVENT_UNM);
          SYNC();
        }
        break;

      case NOTOP:
        TOP[-1] = truth(isNil(TOP[-1]));
        break;

      case ONTJMP:
      case ONTJMPW:
      case ONFJMP:
      case ONFJMPW: {
        int32_t size = opcodeTable[op].size;
        n = size == 3 ? word(pc) : *pc;
        pc += size - 1;
        bool jump = isNil(TOP[-1]) == (opcodeTable[op].family == ONFJMP);
        if (jump)
          pc += n;
        else
          TOP--;
        break;
      }
      case JMP:
        n = *pc++;
        pc += n;
        break;
      case JMPW:
        n = word(pc);
        pc += 2 + n;
        break;
      case IFFJMP:
      case IFFJMPW:
      case IFTUPJMP:
      case IFTUPJMPW:
      case IFFUPJMP:
      case IFFUPJMPW: {
        int32_t size = opcodeTable[op].size;
        int family = opcodeTable[op].family;
        n = size == 3 ? word(pc) : *pc;
        pc += size - 1;
        bool popped = isNil(*--TOP);
        if (family == IFFJMP) {
          if (popped) pc += n;
        } else if (popped == (family == IFFUPJMP)) {
          pc -= n;
        }
        break;
      }

      case CLOSURE:
        n = *pc++;
        [[fallthrough]];
      case CLOSURE0:
      case CLOSURE1:
        frame->pc = pc;
        makeClosure(n);
        checkCollection();
        SYNC();
        break;

      case CALLFUNC:
      case CALLFUNC0:
      case CALLFUNC1: {
        int32_t results = op == CALLFUNC ? *pc++ : op == CALLFUNC1 ? 1 : 0;
        int32_t args = *pc++;
        frame->pc = pc;
        int32_t firstArg = stackIndex(TOP) - args;
        const Value& f = S->stack[firstArg - 1];
        if (f.tag == IXO_T_FUNCTION || (f.tag == IXO_T_CLOSURE && f.closure->values()[0].tag == IXO_T_FUNCTION)) {
          pushFrame(firstArg - 1, firstArg, results);
          LOAD();
          break;
        }
        callFunction(firstArg, results);
        if (S->taskStatus != 0) {
          if (entryIndex > 1) raiseError("Cannot yield through method call");
          return -1;
        }
        frame = S->frame;
        SYNC();
        break;
      }

      case RETCODE:
        n = *pc++;
      doReturn: {
        int32_t first = baseIndex + n;
        if (callHook != nullptr) {
          frame->pc = pc;
          reportCall(0, "(return)", 0);
        }
        if (S->frame - S->frames == entryIndex) return first;
        popFrame(first);
        LOAD();
        break;
      }

      case SETLINEW:
      case SETLINE: {
        n = op == SETLINEW ? word(pc) : *pc;
        pc += opcodeTable[op].size - 1;
        if (!frame->hasLineSlot) {
          // The line slot opens between the function and its first local.
          insertBelowTop(stackIndex(TOP) - baseIndex);
          frame->hasLineSlot = true;
          baseIndex++;
          SYNC();
          base[-1].tag = IXO_T_LINE;
        }
        base[-1].line = n;
        if (lineHook != nullptr) {
          frame->pc = pc;
          reportLine(n);
          SYNC();
        }
        break;
      }

      case POP:
        n = *pc++;
        [[fallthrough]];
      case POP0:
      case POP1:
        TOP -= n + 1;
        break;
    }
    // Bytes 129 to 255 match no case: no operation.
  }
#undef SYNC
#undef LOAD
#undef TOP
#undef PUSH
}
