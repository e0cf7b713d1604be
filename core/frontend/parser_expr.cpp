// Expressions, calls and table constructors.
#include <array>

#include "core/bytecode/opcode.h"
#include "core/frontend/codegen.h"
#include "core/frontend/lexer.h"
#include "core/frontend/operators.h"
#include "core/frontend/parser_internal.h"
#include "core/object/istring.h"

struct OperatorStack {
  int ops[kMaxPendingOperators];
  int count;
};

// Constructor part kinds; an empty part takes the token that ended it.
constexpr int kListPart = -1;
constexpr int kRecordPart = -2;

struct ConstructorPart {
  int32_t count;
  int kind;
};

// binaryOperatorIndex of every token, read off the operator table once: it is
// asked after every operand.
static constexpr std::array<int8_t, TOKEN_EOF + 1> makeBinaryOperatorIndexes() {
  std::array<int8_t, TOKEN_EOF + 1> indexes{};
  for (int token = 0; token <= TOKEN_EOF; token++) indexes[size_t(token)] = int8_t(binaryOperatorIndex(token));
  return indexes;
}
static constexpr std::array<int8_t, TOKEN_EOF + 1> kBinaryOperatorIndexes = makeBinaryOperatorIndexes();

static int binaryOperatorOf(int token) {
  return token >= 0 && token <= TOKEN_EOF ? kBinaryOperatorIndexes[size_t(token)] : -1;
}

static ExprRef simpleExpression(SourceScanner* s);
static void tableConstructor(SourceScanner* s);

// Tokens that may follow a complete single expression.
static bool followsExpression(int token) {
  switch (token) {
    case TOKEN_ELSE: case TOKEN_ELSEIF: case TOKEN_THEN: case TOKEN_IF: case TOKEN_WHILE:
    case TOKEN_REPEAT: case TOKEN_DO: case TOKEN_NAME: case TOKEN_LOCAL: case TOKEN_FUNCTION:
    case TOKEN_END: case TOKEN_UNTIL: case TOKEN_RETURN: case ')': case ']': case '}':
    case ';': case TOKEN_EOF: case ',':
      return true;
    default:
      return false;
  }
}

// Tokens before which a possibly empty expression list is empty.
static bool endsExpressionList(int token) {
  switch (token) {
    case TOKEN_ELSE: case TOKEN_ELSEIF: case TOKEN_END: case TOKEN_UNTIL: case TOKEN_EOF:
    case ';': case ')':
      return true;
    default:
      return false;
  }
}

static void pushOperator(SourceScanner* s, OperatorStack* stack, int op) {
  if (stack->count == kMaxPendingOperators) lexError(s, "expression too complex");
  stack->ops[stack->count++] = op;
}

// Emits the pending operators of at least the given priority.
static void popOperators(SourceScanner* s, OperatorStack* stack, int priority) {
  while (stack->count > 0 && operatorTable[stack->ops[stack->count - 1]].priority >= priority) {
    const OperatorEntry& op = operatorTable[stack->ops[--stack->count]];
    emitOp(s, op.opcode, op.kind == OperatorKind::Prefix ? 0 : -1);
  }
}

// arith = prefix {binop prefix}, prefix = {"not" | "-"} simple
// A right-associative operator ("^") pops only higher priorities. One loop
// with one call of simpleExpression, so that it inlines here.
static ExprRef arithmeticExpression(SourceScanner* s) {
  OperatorStack stack;
  stack.count = 0;
  for (;;) {
    while (s->token == TOKEN_NOT || s->token == '-') {
      pushOperator(s, &stack, s->token == TOKEN_NOT ? kNotOperator : kNegateOperator);
      nextToken(s);
    }
    ExprRef v = simpleExpression(s);
    int op = binaryOperatorOf(s->token);
    if (op < 0) {
      if (stack.count > 0) {
        pushValue(s, v);
        popOperators(s, &stack, 0);
      }
      return v;
    }
    pushValue(s, v);
    popOperators(s, &stack, operatorTable[op].priority + (operatorTable[op].rightAssoc ? 1 : 0));
    pushOperator(s, &stack, op);
    nextToken(s);
  }
}

// logical = arith {("and" | "or") arith}
// The first operand stays as the result when the jump is taken. One call of
// arithmeticExpression, for the same reason.
ExprRef logicalExpression(SourceScanner* s) {
  SyntaxNestingGuard level(s);
  int32_t jump = -1;
  int op = 0;
  for (;;) {
    ExprRef v = arithmeticExpression(s);
    if (jump >= 0) {
      pushValue(s, v);
      patchJump(s, jump, op, s->function->pc);
    }
    if (s->token != TOKEN_AND && s->token != TOKEN_OR) return v;
    op = operatorTable[s->token == TOKEN_AND ? kAndOperator : kOrOperator].opcode;
    pushValue(s, v);
    nextToken(s);
    jump = reserveJumpPop(s);
  }
}

// exp = logical, one value, followed by a token of the follow set
void singleExpression(SourceScanner* s) {
  ExprRef v = logicalExpression(s);
  pushValue(s, v);
  if (!followsExpression(s->token)) lexError(s, "ill formed expression");
}

// exprlist = logical {"," logical}; a call at its end stays open
ExprList expressionList(SourceScanner* s) {
  ExprList list{0, 0};
  for (;;) {
    ExprRef v = logicalExpression(s);
    list.count++;
    if (s->token != ',') {
      if (v.kind == ExprKind::EXPRESSION && v.info > 0)
        list.openCall = v.info;
      else
        pushValue(s, v);
      return list;
    }
    pushValue(s, v);
    nextToken(s);
  }
}

ExprList optionalExpressionList(SourceScanner* s) {
  if (endsExpressionList(s->token)) return {0, 0};
  return expressionList(s);
}

// args = "(" [exprlist] ")" | constructor | STRING
// Returns the position of the call's argument-count byte.
static int32_t callArguments(SourceScanner* s, int selfCount) {
  int arguments = 1;
  switch (s->token) {
    case '(': {
      nextToken(s);
      ExprList list = optionalExpressionList(s);
      closeCall(s, list.openCall, 1);
      arguments = list.count;
      expectToken(s, ')');
      break;
    }
    case '{': tableConstructor(s); break;
    case TOKEN_STRING:
      emitString(s, s->tokenValue.string);
      nextToken(s);
      break;
    default: lexError(s, "function arguments expected");
  }
  return emitCall(s, arguments + selfCount);
}

// varorcall = ("%" NAME | NAME) {"." NAME | "[" exp "]" | ":" NAME args | args}
// Inlined into simpleExpression, where most names are read: a call less for
// every operand that is a name.
[[gnu::always_inline]] static inline ExprRef variableOrCallInline(SourceScanner* s) {
  ExprRef v;
  if (acceptToken(s, '%')) {
    pushUpvalue(s, expectName(s));
    v = {ExprKind::EXPRESSION, 0};
  } else {
    v = resolveName(s, expectName(s), false);
  }
  for (;;) {
    switch (s->token) {
      case '.':
        nextToken(s);
        pushValue(s, v);
        v = {ExprKind::DOTTED, stringConstant(s->function, expectName(s))};
        break;
      case '[':
        nextToken(s);
        pushValue(s, v);
        singleExpression(s);
        expectToken(s, ']');
        v = {ExprKind::INDEXED, 0};
        break;
      case ':': {
        nextToken(s);
        InternedString* method = expectName(s);
        pushValue(s, v);
        emitOpArg(s, PUSHSELF, stringConstant(s->function, method), 1);
        v = {ExprKind::EXPRESSION, callArguments(s, 1)};
        break;
      }
      case '(':
      case TOKEN_STRING:
      case '{':
        pushValue(s, v);
        v = {ExprKind::EXPRESSION, callArguments(s, 0)};
        break;
      default: return v;
    }
  }
}

ExprRef variableOrCall(SourceScanner* s) { return variableOrCallInline(s); }

// simple = NUMBER | STRING | "nil" | constructor | "function" body
//        | "(" logical ")" | varorcall
// A parenthesised call stays open.
static ExprRef simpleExpression(SourceScanner* s) {
  emitLineInfo(s);
  switch (s->token) {
    case TOKEN_NUMBER:
      emitNumber(s, s->tokenValue.number);
      nextToken(s);
      break;
    case TOKEN_STRING:
      emitString(s, s->tokenValue.string);
      nextToken(s);
      break;
    case TOKEN_NIL:
      adjustStack(s, -1);
      nextToken(s);
      break;
    case '{': tableConstructor(s); break;
    case TOKEN_FUNCTION: {
      int line = s->line;
      nextToken(s);
      functionBody(s, false, line);
      break;
    }
    case '(': {
      nextToken(s);
      ExprRef v = logicalExpression(s);
      expectToken(s, ')');
      return v;
    }
    case TOKEN_NAME:
    case '%': return variableOrCallInline(s);
    default: lexError(s, "<expression> expected");
  }
  return {ExprKind::EXPRESSION, 0};
}

// item = NAME "=" exp | "[" exp "]" "=" exp
static void recordItem(SourceScanner* s) {
  if (s->token == TOKEN_NAME) {
    emitString(s, s->tokenValue.string);
    nextToken(s);
  } else if (s->token == '[') {
    nextToken(s);
    singleExpression(s);
    expectToken(s, ']');
  } else {
    lexError(s, "NAME or `[' expected");
  }
  expectToken(s, '=');
  singleExpression(s);
}

// The list items after the first, which is pushed; stored 64 at a time.
static ConstructorPart listItems(SourceScanner* s) {
  int32_t n = 1;
  while (acceptToken(s, ',')) {
    if (s->token == ';' || s->token == '}') break;
    singleExpression(s);
    n++;
    if (n % kListBlock == 0) flushList(s, n / kListBlock - 1, kListBlock);
  }
  flushList(s, n / kListBlock, n % kListBlock);
  return {n, kListPart};
}

// The record items after the first, which is pushed; stored 32 at a time.
static ConstructorPart recordItems(SourceScanner* s) {
  int32_t n = 1;
  while (acceptToken(s, ',')) {
    if (s->token == ';' || s->token == '}') break;
    recordItem(s);
    n++;
    if (n % kRecordBlock == 0) flushRecord(s, kRecordBlock);
  }
  flushRecord(s, n % kRecordBlock);
  return {n, kRecordPart};
}

// part = [listitem {"," listitem} [","] | item {"," item} [","]]
static ConstructorPart constructorPart(SourceScanner* s) {
  switch (s->token) {
    case ';':
    case '}': return {0, s->token};
    case TOKEN_NAME: {
      // Only the token after it tells a record key from a list item.
      ExprRef v = logicalExpression(s);
      if (s->token != '=') {
        pushValue(s, v);
        return listItems(s);
      }
      if (v.kind == ExprKind::GLOBAL)
        emitConstant(s, v.info);
      else if (v.kind == ExprKind::LOCAL)
        emitString(s, s->function->localNames[v.info]);
      else
        lexError(s, "`=' unexpected");
      nextToken(s);
      singleExpression(s);
      return recordItems(s);
    }
    case '[':
      recordItem(s);
      return recordItems(s);
    default:
      singleExpression(s);
      return listItems(s);
  }
}

// constructor = "{" part [";" part] "}", the two parts of different kinds
static void tableConstructor(SourceScanner* s) {
  int line = s->line;
  int32_t placeholder = reserveJump(s);
  changeStack(s, 1);
  expectToken(s, '{');
  ConstructorPart first = constructorPart(s);
  int32_t items = first.count;
  if (acceptToken(s, ';')) {
    ConstructorPart second = constructorPart(s);
    if (second.kind == first.kind) lexError(s, "invalid constructor syntax");
    items += second.count;
  }
  expectClosing(s, '}', '{', line);
  patchOpArg(s, placeholder, CREATEARRAY, items);
}
