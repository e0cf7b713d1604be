#include "core/runtime/vm.h"

#include "core/bytecode/opcode.h"
#include "core/frontend/codegen.h"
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

#ifdef IXO_FUZZ_LIMITS
// The fuzzing build bounds every run; the shipped machine carries no counter.
int64_t instructionBudget = INT64_MAX;
#endif

static int word(const uint8_t* p) { return p[0] | (p[1] << 8); }

static bool isNil(const Value& v) { return v.tag == IXO_T_NIL; }

static Value truth(bool b) { return b ? makeNumber(1) : nilValue; }

// The raw value of key in a table without "gettable" method, or nullptr when
// the slow path (tag methods, a missing key) must decide.
static const Value* fastGet(const Value& t, const Value& key) {
  // A nil key raises, which the slow path does with the state written back.
  if (t.tag != IXO_T_TABLE || key.tag == IXO_T_NIL || !isNil(tagMethod(t.table->userTag, EVENT_GETTABLE)))
    return nullptr;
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
  Value* top;  // the stack top, written back to the state around every call

#define LOAD()                                                 \
  do {                                                         \
    frame = S->frame;                                          \
    pc = frame->pc;                                            \
    consts = frame->proto->consts;                             \
    baseIndex = frame->argBase + (frame->hasLineSlot ? 1 : 0); \
    base = S->stack + baseIndex;                               \
    top = S->stackTop;                                         \
  } while (0)
// Anything that may run a script, grow the stack or collect.
#define SLOW(work)                        \
  do {                                    \
    frame->pc = pc;                       \
    S->stackTop = top;                    \
    work;                                 \
    frame = S->frame;                     \
    base = S->stack + baseIndex;          \
    top = S->stackTop;                    \
  } while (0)
// Work that may raise an error but runs no script and moves nothing.
#define RAISES(work) (frame->pc = pc, S->stackTop = top, work)
// A family's short forms follow its base opcode and imply 0, 1, 2, ...
#define IMPLIED(family) (n = int32_t(op) - (family) - 1)
#define BYTE() (n = *pc++)
#define WORD() (n = word(pc), pc += 2)

  LOAD();
  for (;;) {
#ifdef IXO_FUZZ_LIMITS
    if (--instructionBudget < 0) {
      instructionBudget = 0;
      SLOW(raiseError("instruction budget exhausted"));
    }
#endif
    const Opcode op = Opcode(*pc++);
    int32_t n;
    switch (op) {
      case ENDCODE:
        top = base;
        n = 0;
        goto doReturn;

      case PUSHNIL:
        BYTE();
        goto pushNils;
      case PUSHNIL0:
        IMPLIED(PUSHNIL);
      pushNils:
        for (int32_t i = 0; i <= n; i++) *top++ = nilValue;
        break;

      case PUSHNUMBERW:
        WORD();
        goto pushNumber;
      case PUSHNUMBER:
        BYTE();
        goto pushNumber;
      case PUSHNUMBER0:
      case PUSHNUMBER1:
      case PUSHNUMBER2:
        IMPLIED(PUSHNUMBER);
      pushNumber:
        *top++ = makeNumber(float(n));
        break;

      case PUSHCONSTANTW:
        WORD();
        goto pushConstant;
      case PUSHCONSTANT:
        BYTE();
        goto pushConstant;
      case PUSHCONSTANT0:
      case PUSHCONSTANT1:
      case PUSHCONSTANT2:
      case PUSHCONSTANT3:
      case PUSHCONSTANT4:
      case PUSHCONSTANT5:
      case PUSHCONSTANT6:
      case PUSHCONSTANT7:
        IMPLIED(PUSHCONSTANT);
      pushConstant:
        *top++ = consts[n];
        break;

      case PUSHUPVALUE:
        BYTE();
        goto pushUpvalue;
      case PUSHUPVALUE0:
      case PUSHUPVALUE1:
        IMPLIED(PUSHUPVALUE);
      pushUpvalue: {
        // The one operand only the running closure can check.
        Closure* c = frame->closure;
        if (c == nullptr || n >= c->upvalueCount) SLOW(raiseError("upvalue index out of range"));
        *top++ = c->values()[n + 1];
        break;
      }

      case PUSHLOCAL:
        BYTE();
        goto pushLocal;
      case PUSHLOCAL0:
      case PUSHLOCAL1:
      case PUSHLOCAL2:
      case PUSHLOCAL3:
      case PUSHLOCAL4:
      case PUSHLOCAL5:
      case PUSHLOCAL6:
      case PUSHLOCAL7:
        IMPLIED(PUSHLOCAL);
      pushLocal:
        *top++ = base[n];
        break;

      case GETGLOBALW:
        WORD();
        goto getGlobalN;
      case GETGLOBAL:
        BYTE();
        goto getGlobalN;
      case GETGLOBAL0:
      case GETGLOBAL1:
      case GETGLOBAL2:
      case GETGLOBAL3:
      case GETGLOBAL4:
      case GETGLOBAL5:
      case GETGLOBAL6:
      case GETGLOBAL7:
        IMPLIED(GETGLOBAL);
      getGlobalN: {
        InternedString* name = consts[n].string;
        const Value& v = name->globalValue;
        if (isNil(tagMethod(effectiveTag(v), EVENT_GETGLOBAL)))
          *top++ = v;
        else
          SLOW(getGlobal(name));
        break;
      }

      case GETTABLE:
        if (const Value* v = fastGet(top[-2], top[-1])) {
          top[-2] = *v;
          top--;
        } else {
          SLOW(getTable());
        }
        break;

      case GETDOTTEDW:
        WORD();
        goto getDotted;
      case GETDOTTED:
        BYTE();
        goto getDotted;
      case GETDOTTED0:
      case GETDOTTED1:
      case GETDOTTED2:
      case GETDOTTED3:
      case GETDOTTED4:
      case GETDOTTED5:
      case GETDOTTED6:
      case GETDOTTED7:
        IMPLIED(GETDOTTED);
      getDotted:
        if (const Value* v = fastGet(top[-1], consts[n])) {
          top[-1] = *v;
        } else {
          *top++ = consts[n];
          SLOW(getTable());
        }
        break;

      case PUSHSELFW:
        WORD();
        goto pushSelf;
      case PUSHSELF:
        BYTE();
        goto pushSelf;
      case PUSHSELF0:
      case PUSHSELF1:
      case PUSHSELF2:
      case PUSHSELF3:
      case PUSHSELF4:
      case PUSHSELF5:
      case PUSHSELF6:
      case PUSHSELF7:
        IMPLIED(PUSHSELF);
      pushSelf: {
        Value receiver = top[-1];
        if (const Value* v = fastGet(receiver, consts[n])) {
          top[-1] = *v;
        } else {
          *top++ = consts[n];
          SLOW(getTable());
        }
        *top++ = receiver;
        break;
      }

      case CREATEARRAYW:
        WORD();
        goto createArray;
      case CREATEARRAY:
        BYTE();
        goto createArray;
      case CREATEARRAY0:
      case CREATEARRAY1:
        IMPLIED(CREATEARRAY);
      createArray:
        SLOW(checkCollection());
        *top++ = makeTable(newTable(n));
        break;

      case SETLOCAL:
        BYTE();
        goto setLocal;
      case SETLOCAL0:
      case SETLOCAL1:
      case SETLOCAL2:
      case SETLOCAL3:
      case SETLOCAL4:
      case SETLOCAL5:
      case SETLOCAL6:
      case SETLOCAL7:
        IMPLIED(SETLOCAL);
      setLocal:
        base[n] = *--top;
        break;

      case SETGLOBALW:
        WORD();
        goto setGlobalN;
      case SETGLOBAL:
        BYTE();
        goto setGlobalN;
      case SETGLOBAL0:
      case SETGLOBAL1:
      case SETGLOBAL2:
      case SETGLOBAL3:
      case SETGLOBAL4:
      case SETGLOBAL5:
      case SETGLOBAL6:
      case SETGLOBAL7:
        IMPLIED(SETGLOBAL);
      setGlobalN: {
        InternedString* name = consts[n].string;
        if (isNil(tagMethod(effectiveTag(name->globalValue), EVENT_SETGLOBAL))) {
          setGlobalValue(name, top[-1]);
          top--;
        } else {
          SLOW(setGlobal(name));
        }
        break;
      }

      case SETTABLE0: {
        Value* t = top - 3;
        if (t->tag == IXO_T_TABLE && isNil(tagMethod(t->table->userTag, EVENT_SETTABLE))) {
          *RAISES(tableSet(t->table, t[1])) = top[-1];  // a NaN or nil key raises
          top -= 3;
        } else {
          int32_t tableSlot = stackIndex(t);
          SLOW(setTable(tableSlot, 1));
        }
        break;
      }
      case SETTABLE: {
        BYTE();
        int32_t tableSlot = stackIndex(top) - 3 - n;
        SLOW(setTable(tableSlot, 2));
        break;
      }

      case SETLIST:
      case SETLIST0:
      case SETLISTW: {
        int32_t offset = 0;
        int32_t count;
        if (op == SETLIST0) {
          count = pc[0];
        } else if (op == SETLIST) {
          offset = pc[0] * kListBlock;
          count = pc[1];
        } else {
          offset = word(pc) * kListBlock;
          count = pc[2];
        }
        pc += opcodeTable[op].size - 1;
        Value* t = top - count - 1;
        if (t->tag != IXO_T_TABLE) SLOW(raiseError("list items need a table below them"));
        for (int32_t i = count; i >= 1; i--) {
          Value* slot = RAISES(tableSet(t->table, makeNumber(float(offset + i))));
          *slot = *--top;
        }
        break;
      }

      case SETMAP:
        BYTE();
        goto setMap;
      case SETMAP0:
        IMPLIED(SETMAP);
      setMap: {
        Value* t = top - 2 * (n + 1) - 1;
        if (t->tag != IXO_T_TABLE) SLOW(raiseError("record fields need a table below them"));
        for (int32_t i = 0; i <= n; i++) {
          *RAISES(tableSet(t->table, top[-2])) = top[-1];
          top -= 2;
        }
        break;
      }

      case EQOP:
        top--;
        top[-1] = truth(valuesEqual(top[-1], top[0]));
        break;
      case NEQOP:
        top--;
        top[-1] = truth(!valuesEqual(top[-1], top[0]));
        break;

      // Two numbers compare inline; any comparison with a NaN counts as
      // "greater". Everything else goes through compare().
#define COMPARE(test)                                                  \
  if (top[-2].tag == IXO_T_NUMBER && top[-1].tag == IXO_T_NUMBER) {    \
    float a = top[-2].number, b = top[-1].number;                      \
    top--;                                                             \
    top[-1] = truth(test);                                             \
  } else {                                                             \
    SLOW(compare(op));                                                 \
  }                                                                    \
  break;
      case LTOP:
        COMPARE(b > a)
      case LEOP:
        COMPARE(b > a || a == b)
      case GTOP:
        COMPARE(!(b > a || a == b))
      case GEOP:
        COMPARE(!(b > a))
#undef COMPARE

#define ARITHMETIC(expression, event)                                  \
  if (top[-2].tag == IXO_T_NUMBER && top[-1].tag == IXO_T_NUMBER) {    \
    float a = top[-2].number, b = top[-1].number;                      \
    top--;                                                             \
    top[-1].number = expression;                                       \
  } else {                                                             \
    SLOW(arithmetic(event));                                           \
  }                                                                    \
  break;
      case ADDOP:
        ARITHMETIC(a + b, EVENT_ADD)
      case SUBOP:
        ARITHMETIC(a - b, EVENT_SUB)
      case MULTOP:
        ARITHMETIC(a * b, EVENT_MUL)
      case DIVOP:
        ARITHMETIC(a / b, EVENT_DIV)
#undef ARITHMETIC
      case POWOP:
        SLOW(arithmetic(EVENT_POW));
        break;

      case CONCOP:
        SLOW(concatenate(); checkCollection());
        break;

      case MINUSOP:
        if (top[-1].tag == IXO_T_NUMBER || toNumber(top - 1) == 0) {
          top[-1].number = -top[-1].number;
        } else {
          *top++ = nilValue;
          SLOW(arithmetic(EVENT_UNM));
        }
        break;

      case NOTOP:
        top[-1] = truth(isNil(top[-1]));
        break;

      case ONTJMPW:
        WORD();
        goto onTrueJump;
      case ONTJMP:
        BYTE();
      onTrueJump:
        if (isNil(top[-1]))
          top--;
        else
          pc += n;
        break;
      case ONFJMPW:
        WORD();
        goto onFalseJump;
      case ONFJMP:
        BYTE();
      onFalseJump:
        if (isNil(top[-1]))
          pc += n;
        else
          top--;
        break;
      case JMPW:
        WORD();
        pc += n;
        break;
      case JMP:
        BYTE();
        pc += n;
        break;
      case IFFJMPW:
        WORD();
        goto ifFalseJump;
      case IFFJMP:
        BYTE();
      ifFalseJump:
        if (isNil(*--top)) pc += n;
        break;
      case IFTUPJMPW:
        WORD();
        goto ifTrueUpJump;
      case IFTUPJMP:
        BYTE();
      ifTrueUpJump:
        if (!isNil(*--top)) pc -= n;
        break;
      case IFFUPJMPW:
        WORD();
        goto ifFalseUpJump;
      case IFFUPJMP:
        BYTE();
      ifFalseUpJump:
        if (isNil(*--top)) pc -= n;
        break;

      case CLOSURE:
        BYTE();
        goto closure;
      case CLOSURE0:
      case CLOSURE1:
        IMPLIED(CLOSURE);
      closure:
        SLOW(makeClosure(n); checkCollection());
        break;

      case CALLFUNC:
      case CALLFUNC0:
      case CALLFUNC1: {
        int32_t results = op == CALLFUNC ? *pc++ : op == CALLFUNC1 ? 1 : 0;
        int32_t args = *pc++;
        int32_t firstArg = stackIndex(top) - args;
        const Value& f = top[-args - 1];
        frame->pc = pc;
        S->stackTop = top;
        if (f.tag == IXO_T_FUNCTION || (f.tag == IXO_T_CLOSURE && f.closure->values()[0].tag == IXO_T_FUNCTION)) {
          // An Ixo function continues in this loop.
          pushFrame(firstArg - 1, firstArg, results);
          LOAD();
          break;
        }
        SLOW(callFunction(firstArg, results));
        if (S->taskStatus != 0) {
          if (entryIndex > 1) SLOW(raiseError("Cannot yield through method call"));
          return -1;
        }
        break;
      }

      case RETCODE:
        BYTE();
      doReturn: {
        int32_t first = baseIndex + n;
        if (callHook != nullptr) SLOW(reportCall(0, "(return)", 0));
        S->stackTop = top;
        if (S->frame - S->frames == entryIndex) return first;
        popFrame(first);
        LOAD();
        break;
      }

      case SETLINEW:
        WORD();
        goto setLine;
      case SETLINE:
        BYTE();
      setLine:
        if (!frame->hasLineSlot) {
          // The line slot opens between the function and its first local.
          int32_t locals = stackIndex(top) - baseIndex;
          SLOW(insertBelowTop(locals));
          frame->hasLineSlot = true;
          baseIndex++;
          base++;
          base[-1].tag = IXO_T_LINE;
        }
        base[-1].line = n;
        if (lineHook != nullptr) SLOW(reportLine(n));
        break;

      case POP:
        BYTE();
        goto pop;
      case POP0:
      case POP1:
        IMPLIED(POP);
      pop:
        top -= n + 1;
        break;
    }
    // Bytes 129 to 255 match no case: no operation.
  }
#undef LOAD
#undef SLOW
#undef RAISES
#undef IMPLIED
#undef BYTE
#undef WORD
}
