#include "core/runtime/vm.h"

#include "core/bytecode/opcode.h"
#include "core/limits.h"
#include "core/object/collector.h"
#include "core/object/istring.h"
#include "core/object/proto.h"
#include "core/object/table.h"
#include "core/runtime/call.h"
#include "core/runtime/error.h"
#include "core/runtime/operations.h"
#include "core/runtime/tagmethod.h"
#include "core/runtime/task.h"

// The loop keeps the frame, the code position, the locals base and the
// constants in locals. The stack may move whenever anything runs a script,
// grows the stack or collects, so the base is kept as an index and the
// pointer is recomputed (CALL_OUT) after every such operation. The room for a
// whole function (its declared need plus 5) was secured when its frame was
// pushed, so pushes do not check. Code comes from the compiler or passed the
// loader's verifier: operands, constant indexes, locals and jumps are not
// checked here, except what only the running closure can decide.

// Threaded dispatch (labels as values) where the compiler has it, else the
// switch: measured, a tight loop runs in 17% fewer instructions (and no more
// time) than through the switch.
#ifndef IXO_THREADED_DISPATCH
#ifdef __GNUC__
#define IXO_THREADED_DISPATCH 1
#else
#define IXO_THREADED_DISPATCH 0
#endif
#endif

#ifdef IXO_FUZZ_LIMITS
// The fuzzing build bounds every run; the shipped machine carries no counter.
int64_t instructionBudget = INT64_MAX;

[[noreturn]] static void budgetExhausted() {
  instructionBudget = 0;
  raiseError("instruction budget exhausted");
}
#endif

// A suspension asked for where the machine cannot leave. The request is
// withdrawn first, so that the error method (which runs in this task) is
// not refused in turn.
[[noreturn]] static void cannotYield() {
  currentState->taskStatus = TASK_RUNNING;
  raiseError("Cannot yield through method call");
}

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
#define CALL_OUT(work)                    \
  do {                                    \
    frame->pc = pc;                       \
    S->stackTop = top;                    \
    work;                                 \
    frame = S->frame;                     \
    base = S->stack + baseIndex;          \
    top = S->stackTop;                    \
  } while (0)
// A host function run as a tag method or "gc" method may have asked to
// suspend; only a call instruction can suspend the machine.
#define SLOW(work)                                                             \
  do {                                                                         \
    CALL_OUT(work);                                                            \
    if (S->taskStatus == TASK_READY) CALL_OUT(cannotYield());                  \
  } while (0)
// Work that may raise an error but runs no script and moves nothing.
#define RAISES(work) (frame->pc = pc, S->stackTop = top, work)
// A family's short forms follow its base opcode and imply 0, 1, 2, ...
#define IMPLIED(family) (n = int32_t(op) - (family) - 1)
#define BYTE() (n = *pc++)
#define WORD() (n = word(pc), pc += 2)

#ifdef IXO_FUZZ_LIMITS
#define COUNT_INSTRUCTION() (--instructionBudget < 0 ? RAISES(budgetExhausted()) : void())
#else
#define COUNT_INSTRUCTION() void()
#endif

#if IXO_THREADED_DISPATCH
  // Each handler jumps to the next instruction's handler through this table:
  // no bounds check, and one prediction site per handler. Bytes 129 to 255
  // are no operation. A missing handler is a missing label: a compile error.
  static const void* handlers[256];
  if (handlers[0] == nullptr) {
#define LABEL_ADDRESS(name, size, family, facts) &&L_##name,
    static const void* const known[kOpcodeCount] = {IXO_OPCODES(LABEL_ADDRESS)};
#undef LABEL_ADDRESS
    for (int i = 0; i < 256; i++) handlers[i] = i < kOpcodeCount ? known[i] : &&noOperation;
  }
#define CASE(name) L_##name:
#define NEXT                     \
  do {                           \
    COUNT_INSTRUCTION();         \
    op = Opcode(*pc++);          \
    goto *handlers[op];          \
  } while (0)
#define DISPATCH() \
  NEXT;            \
  noOperation:     \
  NEXT;
#else
  // A switch without a default: the compiler flags an opcode with no case.
  // Bytes 129 to 255 match no case: no operation.
#define CASE(name) case name:
#define NEXT continue
#define DISPATCH() for (;;) switch (COUNT_INSTRUCTION(), op = Opcode(*pc++))
#endif

  LOAD();
  Opcode op;
  int32_t n;
  DISPATCH() {
      CASE(ENDCODE)
        top = base;
        n = 0;
        goto doReturn;

      CASE(PUSHNIL)
        BYTE();
        goto pushNils;
      CASE(PUSHNIL0)
        IMPLIED(PUSHNIL);
      pushNils:
        for (int32_t i = 0; i <= n; i++) *top++ = nilValue;
        NEXT;

      CASE(PUSHNUMBERW)
        WORD();
        goto pushNumber;
      CASE(PUSHNUMBER)
        BYTE();
        goto pushNumber;
      CASE(PUSHNUMBER0)
      CASE(PUSHNUMBER1)
      CASE(PUSHNUMBER2)
        IMPLIED(PUSHNUMBER);
      pushNumber:
        *top++ = makeNumber(float(n));
        NEXT;

      CASE(PUSHCONSTANTW)
        WORD();
        goto pushConstant;
      CASE(PUSHCONSTANT)
        BYTE();
        goto pushConstant;
      CASE(PUSHCONSTANT0)
      CASE(PUSHCONSTANT1)
      CASE(PUSHCONSTANT2)
      CASE(PUSHCONSTANT3)
      CASE(PUSHCONSTANT4)
      CASE(PUSHCONSTANT5)
      CASE(PUSHCONSTANT6)
      CASE(PUSHCONSTANT7)
        IMPLIED(PUSHCONSTANT);
      pushConstant:
        *top++ = consts[n];
        NEXT;

      CASE(PUSHUPVALUE)
        BYTE();
        goto pushUpvalue;
      CASE(PUSHUPVALUE0)
      CASE(PUSHUPVALUE1)
        IMPLIED(PUSHUPVALUE);
      pushUpvalue: {
        // The one operand only the running closure can check.
        Closure* c = frame->closure;
        if (c == nullptr || n >= c->upvalueCount) SLOW(raiseError("upvalue index out of range"));
        *top++ = c->values()[n + 1];
        NEXT;
      }

      CASE(PUSHLOCAL)
        BYTE();
        goto pushLocal;
      CASE(PUSHLOCAL0)
      CASE(PUSHLOCAL1)
      CASE(PUSHLOCAL2)
      CASE(PUSHLOCAL3)
      CASE(PUSHLOCAL4)
      CASE(PUSHLOCAL5)
      CASE(PUSHLOCAL6)
      CASE(PUSHLOCAL7)
        IMPLIED(PUSHLOCAL);
      pushLocal:
        *top++ = base[n];
        NEXT;

      CASE(GETGLOBALW)
        WORD();
        goto getGlobalN;
      CASE(GETGLOBAL)
        BYTE();
        goto getGlobalN;
      CASE(GETGLOBAL0)
      CASE(GETGLOBAL1)
      CASE(GETGLOBAL2)
      CASE(GETGLOBAL3)
      CASE(GETGLOBAL4)
      CASE(GETGLOBAL5)
      CASE(GETGLOBAL6)
      CASE(GETGLOBAL7)
        IMPLIED(GETGLOBAL);
      getGlobalN: {
        InternedString* name = consts[n].string;
        const Value& v = name->globalValue;
        if (isNil(tagMethod(effectiveTag(v), EVENT_GETGLOBAL)))
          *top++ = v;
        else
          SLOW(getGlobal(name));
        NEXT;
      }

      CASE(GETTABLE)
        if (const Value* v = fastGet(top[-2], top[-1])) {
          top[-2] = *v;
          top--;
        } else {
          SLOW(getTable());
        }
        NEXT;

      CASE(GETDOTTEDW)
        WORD();
        goto getDotted;
      CASE(GETDOTTED)
        BYTE();
        goto getDotted;
      CASE(GETDOTTED0)
      CASE(GETDOTTED1)
      CASE(GETDOTTED2)
      CASE(GETDOTTED3)
      CASE(GETDOTTED4)
      CASE(GETDOTTED5)
      CASE(GETDOTTED6)
      CASE(GETDOTTED7)
        IMPLIED(GETDOTTED);
      getDotted:
        if (const Value* v = fastGet(top[-1], consts[n])) {
          top[-1] = *v;
        } else {
          *top++ = consts[n];
          SLOW(getTable());
        }
        NEXT;

      CASE(PUSHSELFW)
        WORD();
        goto pushSelf;
      CASE(PUSHSELF)
        BYTE();
        goto pushSelf;
      CASE(PUSHSELF0)
      CASE(PUSHSELF1)
      CASE(PUSHSELF2)
      CASE(PUSHSELF3)
      CASE(PUSHSELF4)
      CASE(PUSHSELF5)
      CASE(PUSHSELF6)
      CASE(PUSHSELF7)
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
        NEXT;
      }

      CASE(CREATEARRAYW)
        WORD();
        goto createArray;
      CASE(CREATEARRAY)
        BYTE();
        goto createArray;
      CASE(CREATEARRAY0)
      CASE(CREATEARRAY1)
        IMPLIED(CREATEARRAY);
      createArray:
        SLOW(checkCollection());
        *top++ = makeTable(newTable(n));
        NEXT;

      CASE(SETLOCAL)
        BYTE();
        goto setLocal;
      CASE(SETLOCAL0)
      CASE(SETLOCAL1)
      CASE(SETLOCAL2)
      CASE(SETLOCAL3)
      CASE(SETLOCAL4)
      CASE(SETLOCAL5)
      CASE(SETLOCAL6)
      CASE(SETLOCAL7)
        IMPLIED(SETLOCAL);
      setLocal:
        base[n] = *--top;
        NEXT;

      CASE(SETGLOBALW)
        WORD();
        goto setGlobalN;
      CASE(SETGLOBAL)
        BYTE();
        goto setGlobalN;
      CASE(SETGLOBAL0)
      CASE(SETGLOBAL1)
      CASE(SETGLOBAL2)
      CASE(SETGLOBAL3)
      CASE(SETGLOBAL4)
      CASE(SETGLOBAL5)
      CASE(SETGLOBAL6)
      CASE(SETGLOBAL7)
        IMPLIED(SETGLOBAL);
      setGlobalN: {
        InternedString* name = consts[n].string;
        if (isNil(tagMethod(effectiveTag(name->globalValue), EVENT_SETGLOBAL))) {
          setGlobalValue(name, top[-1]);
          top--;
        } else {
          SLOW(setGlobal(name));
        }
        NEXT;
      }

      CASE(SETTABLE0) {
        Value* t = top - 3;
        if (t->tag == IXO_T_TABLE && isNil(tagMethod(t->table->userTag, EVENT_SETTABLE))) {
          *RAISES(tableSet(t->table, t[1])) = top[-1];  // a NaN or nil key raises
          top -= 3;
        } else {
          int32_t tableSlot = stackIndex(t);
          SLOW(setTable(tableSlot, 1));
        }
        NEXT;
      }
      CASE(SETTABLE) {
        BYTE();
        int32_t tableSlot = stackIndex(top) - 3 - n;
        SLOW(setTable(tableSlot, 2));
        NEXT;
      }

      CASE(SETLIST)
      CASE(SETLIST0)
      CASE(SETLISTW) {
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
        NEXT;
      }

      CASE(SETMAP)
        BYTE();
        goto setMap;
      CASE(SETMAP0)
        IMPLIED(SETMAP);
      setMap: {
        Value* t = top - 2 * (n + 1) - 1;
        if (t->tag != IXO_T_TABLE) SLOW(raiseError("record fields need a table below them"));
        for (int32_t i = 0; i <= n; i++) {
          *RAISES(tableSet(t->table, top[-2])) = top[-1];
          top -= 2;
        }
        NEXT;
      }

      CASE(EQOP)
        top--;
        top[-1] = truth(valuesEqual(top[-1], top[0]));
        NEXT;
      CASE(NEQOP)
        top--;
        top[-1] = truth(!valuesEqual(top[-1], top[0]));
        NEXT;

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
  NEXT;
      CASE(LTOP)
        COMPARE(b > a)
      CASE(LEOP)
        COMPARE(b > a || a == b)
      CASE(GTOP)
        COMPARE(!(b > a || a == b))
      CASE(GEOP)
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
  NEXT;
      CASE(ADDOP)
        ARITHMETIC(a + b, EVENT_ADD)
      CASE(SUBOP)
        ARITHMETIC(a - b, EVENT_SUB)
      CASE(MULTOP)
        ARITHMETIC(a * b, EVENT_MUL)
      CASE(DIVOP)
        ARITHMETIC(a / b, EVENT_DIV)
#undef ARITHMETIC
      CASE(POWOP)
        SLOW(arithmetic(EVENT_POW));
        NEXT;

      CASE(CONCOP)
        SLOW(concatenate(); checkCollection());
        NEXT;

      CASE(MINUSOP)
        if (top[-1].tag == IXO_T_NUMBER || toNumber(top - 1) == 0) {
          top[-1].number = -top[-1].number;
        } else {
          *top++ = nilValue;
          SLOW(arithmetic(EVENT_UNM));
        }
        NEXT;

      CASE(NOTOP)
        top[-1] = truth(isNil(top[-1]));
        NEXT;

      CASE(ONTJMPW)
        WORD();
        goto onTrueJump;
      CASE(ONTJMP)
        BYTE();
      onTrueJump:
        if (isNil(top[-1]))
          top--;
        else
          pc += n;
        NEXT;
      CASE(ONFJMPW)
        WORD();
        goto onFalseJump;
      CASE(ONFJMP)
        BYTE();
      onFalseJump:
        if (isNil(top[-1]))
          pc += n;
        else
          top--;
        NEXT;
      CASE(JMPW)
        WORD();
        pc += n;
        NEXT;
      CASE(JMP)
        BYTE();
        pc += n;
        NEXT;
      CASE(IFFJMPW)
        WORD();
        goto ifFalseJump;
      CASE(IFFJMP)
        BYTE();
      ifFalseJump:
        if (isNil(*--top)) pc += n;
        NEXT;
      CASE(IFTUPJMPW)
        WORD();
        goto ifTrueUpJump;
      CASE(IFTUPJMP)
        BYTE();
      ifTrueUpJump:
        if (!isNil(*--top)) pc -= n;
        NEXT;
      CASE(IFFUPJMPW)
        WORD();
        goto ifFalseUpJump;
      CASE(IFFUPJMP)
        BYTE();
      ifFalseUpJump:
        if (isNil(*--top)) pc -= n;
        NEXT;

      CASE(CLOSURE)
        BYTE();
        goto closure;
      CASE(CLOSURE0)
      CASE(CLOSURE1)
        IMPLIED(CLOSURE);
      closure:
        SLOW(makeClosure(n); checkCollection());
        NEXT;

      CASE(CALLFUNC)
      CASE(CALLFUNC0)
      CASE(CALLFUNC1) {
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
          NEXT;
        }
        CALL_OUT(callFunction(firstArg, results));
        if (S->taskStatus != TASK_RUNNING) {
          // The bottom level of a task leaves for the scheduler; a nested
          // one cannot suspend, but a task that stopped itself runs on.
          if (entryIndex == 1) return -1;
          if (S->taskStatus == TASK_READY) CALL_OUT(cannotYield());
        }
        NEXT;
      }

      CASE(RETCODE)
        BYTE();
      doReturn: {
        int32_t first = baseIndex + n;
        if (callHook != nullptr) SLOW(reportCall(0, "(return)", 0));
        S->stackTop = top;
        if (S->frame - S->frames == entryIndex) return first;
        popFrame(first);
        LOAD();
        NEXT;
      }

      CASE(SETLINEW)
        WORD();
        goto setLine;
      CASE(SETLINE)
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
        NEXT;

      CASE(POP)
        BYTE();
        goto pop;
      CASE(POP0)
      CASE(POP1)
        IMPLIED(POP);
      pop:
        top -= n + 1;
        NEXT;
  }
#undef LOAD
#undef CALL_OUT
#undef SLOW
#undef RAISES
#undef CASE
#undef NEXT
#undef DISPATCH
#undef COUNT_INSTRUCTION
#undef IMPLIED
#undef BYTE
#undef WORD
}
