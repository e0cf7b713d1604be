// Statements, the chunk and the token helpers; expressions are in parser_expr.cpp.
#include "core/frontend/parser.h"

#include <cstdio>
#include <cstring>

#include "core/bytecode/opcode.h"
#include "core/frontend/codegen.h"
#include "core/frontend/lexer.h"
#include "core/frontend/parser_internal.h"
#include "core/object/istring.h"
#include "core/object/proto.h"

SyntaxNestingGuard::SyntaxNestingGuard(SourceScanner* s) : scanner(s) {
  if (s->nestingDepth >= kMaxNesting) lexError(s, "too many nested levels (limit=200)");
  s->nestingDepth++;
}

SyntaxNestingGuard::~SyntaxNestingGuard() { scanner->nestingDepth--; }

[[noreturn]] static void expectedError(SourceScanner* s, int token) {
  char text[20];
  tokenToText(token, text);
  char message[64];
  std::snprintf(message, sizeof message, "`%s' expected", text);
  lexError(s, message);
}

void expectToken(SourceScanner* s, int token) {
  if (s->token != token) expectedError(s, token);
  nextToken(s);
}

void expectClosing(SourceScanner* s, int what, int who, int line) {
  if (s->token != what) {
    if (line == s->line) expectedError(s, what);
    char whatText[20], whoText[20];
    tokenToText(what, whatText);
    tokenToText(who, whoText);
    char message[100];
    std::snprintf(message, sizeof message, "`%s' expected (to close `%s' at line %d)", whatText, whoText, line);
    lexError(s, message);
  }
  emitLineInfo(s);
  nextToken(s);
}

bool acceptToken(SourceScanner* s, int token) {
  if (s->token != token) return false;
  nextToken(s);
  return true;
}

InternedString* currentName(SourceScanner* s) {
  if (s->token != TOKEN_NAME) lexError(s, "`NAME' expected");
  return s->tokenValue.string;
}

InternedString* expectName(SourceScanner* s) {
  InternedString* name = currentName(s);
  nextToken(s);
  return name;
}

static bool statement(SourceScanner* s);
static void returnStatement(SourceScanner* s);

// chunk = {statement [";"]} [return]
void chunkBody(SourceScanner* s) {
  while (statement(s)) acceptToken(s, ';');
  if (s->token == TOKEN_RETURN) returnStatement(s);
}

// block = chunk, whose locals end with it
static void block(SourceScanner* s) {
  SyntaxNestingGuard level(s);
  int previous = s->function->localCount;
  chunkBody(s);
  endBlockScope(s, previous);
}

// return = "return" [exprlist] [";"]
static void returnStatement(SourceScanner* s) {
  emitLineInfo(s);
  nextToken(s);
  ExprList list = optionalExpressionList(s);
  closeCall(s, list.openCall, MULT_RESULTS);
  FunctionState* fs = s->function;
  emitOpArg(s, RETCODE, fs->localCount, 0);
  fs->stackSize = fs->localCount;
  acceptToken(s, ';');
}

struct IfBranch {
  int32_t conditionJump;  // IFFJMP placeholder
  int32_t exitJump;       // JMP placeholder at the end of the then-part
};

struct PendingJump {
  int32_t position;
  int op;
  int32_t arg;
};

// The bytes a filled jump adds to its two-byte placeholder: 1 for a word form.
static int widening(const PendingJump& jump) { return canonicalSize(jump.op, jump.arg) - 2; }

// Fills the placeholders of an if chain exactly as patching them one by one,
// innermost first, would; but moves the code once. Patching each widened exit
// jump separately would move the rest of the chain again for every branch,
// quadratic in the length of an elseif chain.
static void patchIfChain(SourceScanner* s, GrowArray<IfBranch>& branches) {
  FunctionState* fs = s->function;
  int32_t last = branches.count - 1;
  // With nothing after it (no else part, or an empty one) the last exit goes.
  bool lastExit = fs->pc != branches[last].exitJump + 2;
  if (!lastExit) fs->pc -= 2;
  int32_t end = fs->pc;
  GrowArray<PendingJump> jumps;
  for (int32_t i = 0; i <= last; i++) {
    jumps.push({branches[i].conditionJump, IFFJMP, 0});
    if (i < last || lastExit) jumps.push({branches[i].exitJump, JMP, 0});
  }
  // A jump's distance depends only on the code behind it, so decide from the
  // back; `grown` counts the widened placeholders behind the one at hand.
  int32_t grown = 0;
  for (int32_t j = jumps.count - 1; j >= 0; j--) {
    PendingJump& jump = jumps[j];
    int32_t arg;
    if (jump.op == JMP)
      arg = end - (jump.position + 2) + grown;
    else if (j + 1 < jumps.count)  // to the else part, just behind the exit jump
      arg = jumps[j + 1].position - jump.position + widening(jumps[j + 1]);
    else
      arg = end - (jump.position + 2);
    if (canonicalSize(jump.op, arg) == 0) lexError(s, "code too long (limit=64K)");
    jump.arg = arg;
    grown += widening(jump);
  }
  ensureCode(s, grown);
  uint8_t* code = fs->proto->code;
  int32_t segmentEnd = end;
  int32_t shift = grown;
  for (int32_t j = jumps.count - 1; j >= 0; j--) {
    int32_t from = jumps[j].position + 2;
    if (shift > 0) std::memmove(code + from + shift, code + from, size_t(segmentEnd - from));
    shift -= widening(jumps[j]);
    encodeOpArg(s, jumps[j].position + shift, jumps[j].op, jumps[j].arg, 0);
    segmentEnd = jumps[j].position;
  }
  fs->pc = end + grown;
}

// if = "if" exp "then" block {"elseif" exp "then" block} ["else" block] "end"
static void ifStatement(SourceScanner* s, int line) {
  GrowArray<IfBranch> branches;
  do {
    nextToken(s);  // "if" or "elseif"
    singleExpression(s);
    int32_t conditionJump = reserveJumpPop(s);
    expectToken(s, TOKEN_THEN);
    block(s);
    branches.push({conditionJump, reserveJump(s)});
  } while (s->token == TOKEN_ELSEIF);
  if (acceptToken(s, TOKEN_ELSE)) block(s);
  patchIfChain(s, branches);
  expectClosing(s, TOKEN_END, TOKEN_IF, line);
}

// while = "while" exp "do" block "end"
static void whileStatement(SourceScanner* s, int line) {
  FunctionState* fs = s->function;
  int32_t start = fs->pc;
  nextToken(s);
  singleExpression(s);
  int32_t placeholder = reserveJumpPop(s);
  int32_t conditionSize = placeholder - start;
  expectToken(s, TOKEN_DO);
  block(s);
  expectClosing(s, TOKEN_END, TOKEN_WHILE, line);
  // The condition moves behind the body: placeholder, body, condition.
  ensureCode(s, conditionSize);
  uint8_t* code = fs->proto->code;
  std::memcpy(code + fs->pc, code + start, size_t(conditionSize));
  std::memmove(code + start, code + placeholder, size_t(fs->pc + conditionSize - placeholder));
  int32_t bodyStart = start + 2 + patchJump(s, start, JMP, fs->pc - conditionSize);
  emitBackJump(s, IFTUPJMP, bodyStart);
}

// repeat = "repeat" block "until" exp
static void repeatStatement(SourceScanner* s, int line) {
  int32_t start = s->function->pc;
  nextToken(s);
  block(s);
  expectClosing(s, TOKEN_UNTIL, TOKEN_REPEAT, line);
  singleExpression(s);
  emitBackJump(s, IFFUPJMP, start);
  changeStack(s, -1);
}

// function = "function" NAME [("." | ":") NAME] body
static void functionStatement(SourceScanner* s, int line) {
  emitLineInfo(s);
  nextToken(s);
  ExprRef target = resolveName(s, expectName(s), false);
  bool self = false;
  if (s->token == ':' || s->token == '.') {
    self = s->token == ':';
    nextToken(s);
    pushValue(s, target);
    emitString(s, expectName(s));
    target = {ExprKind::INDEXED, 0};
  }
  functionBody(s, self, line);
  storeVariable(s, target);
}

// local = "local" NAME {"," NAME} ["=" exprlist]
static void localStatement(SourceScanner* s) {
  emitLineInfo(s);
  nextToken(s);
  int n = 0;
  do {
    declareLocal(s, currentName(s), n++);
    nextToken(s);
  } while (acceptToken(s, ','));
  ExprList list{0, 0};
  if (acceptToken(s, '=')) list = expressionList(s);
  s->function->localCount += n;
  adjustAssignment(s, n, list);
}

// assignment = {"," varorcall} "=" exprlist, after the first target.
// Stores from the last target back to the first; returns how many table and
// key values the stores left on the stack.
static int assignment(SourceScanner* s, ExprRef target) {
  GrowArray<ExprRef> targets;
  for (;;) {
    if (target.kind == ExprKind::DOTTED) {
      emitConstant(s, target.info);
      target = {ExprKind::INDEXED, 0};
    }
    targets.push(target);
    if (!acceptToken(s, ',')) break;
    target = variableOrCall(s);
    if (target.kind == ExprKind::EXPRESSION) lexError(s, "syntax error");
  }
  expectToken(s, '=');
  ExprList list = expressionList(s);
  adjustAssignment(s, targets.count, list);
  int left = 0;
  for (int32_t n = targets.count; n >= 1; n--) {
    const ExprRef& t = targets[n - 1];
    if (t.kind != ExprKind::INDEXED || left + n - 1 == 0) {
      storeVariable(s, t);
    } else {
      emitOpArg(s, SETTABLE, left + n - 1, -1);
      left += 2;
    }
  }
  return left;
}

// exprstat = varorcall [assignment]; a call keeps no results
static void expressionStatement(SourceScanner* s) {
  emitLineInfo(s);
  ExprRef v = variableOrCall(s);
  if (v.kind == ExprKind::EXPRESSION) {
    if (v.info == 0) lexError(s, "syntax error");
    closeCall(s, v.info, 0);
  } else {
    adjustStack(s, assignment(s, v));
  }
}

// statement = if | while | do | repeat | function | local | exprstat
// Returns false, consuming nothing, for a token that ends a statement list.
static bool statement(SourceScanner* s) {
  int line = s->line;
  switch (s->token) {
    case TOKEN_IF: ifStatement(s, line); return true;
    case TOKEN_WHILE: whileStatement(s, line); return true;
    case TOKEN_DO:
      nextToken(s);
      block(s);
      expectClosing(s, TOKEN_END, TOKEN_DO, line);
      return true;
    case TOKEN_REPEAT: repeatStatement(s, line); return true;
    case TOKEN_FUNCTION:
      // Nested functions are only written as function expressions.
      if (s->function->enclosing != nullptr) return false;
      functionStatement(s, line);
      return true;
    case TOKEN_LOCAL: localStatement(s); return true;
    case TOKEN_NAME:
    case '%': expressionStatement(s); return true;
    case TOKEN_RETURN:
    case TOKEN_ELSE:
    case TOKEN_ELSEIF:
    case TOKEN_END:
    case TOKEN_UNTIL:
    case ';':
    case TOKEN_EOF: return false;
    default: lexError(s, "<statement> expected");
  }
}

// params = [NAME {"," NAME} ["," "..."] | "..."]
static void parameters(SourceScanner* s) {
  int n = 0;
  bool extra = false;
  if (acceptToken(s, TOKEN_DOTS)) {
    extra = true;
  } else if (s->token != ')') {
    for (;;) {
      if (s->token != TOKEN_NAME) lexError(s, "NAME or `...' expected");
      declareLocal(s, s->tokenValue.string, n++);
      nextToken(s);
      if (!acceptToken(s, ',')) break;
      if (acceptToken(s, TOKEN_DOTS)) {
        extra = true;
        break;
      }
    }
  }
  setParameters(s, n, extra);
}

// body = "(" params ")" chunk "end", after the "function" token
void functionBody(SourceScanner* s, bool self, int line) {
  SyntaxNestingGuard level(s);
  FunctionState fs;
  openFunction(s, &fs, s->function->proto->sourceName);
  fs.proto->definedAtLine = line;
  expectToken(s, '(');
  if (self) activateLocal(s, internString("self"));
  parameters(s);
  expectToken(s, ')');
  chunkBody(s);
  expectClosing(s, TOKEN_END, TOKEN_FUNCTION, line);
  closeFunction(s);
  pushClosure(s, &fs);
}

FunctionProto* parseChunk(InputStream* stream) {
  SourceScanner scanner;
  FunctionState main;
  initScanner(&scanner, stream);
  openFunction(&scanner, &main, internString(stream->name != nullptr ? stream->name : ""));
  nextToken(&scanner);
  chunkBody(&scanner);
  if (scanner.token != TOKEN_EOF) lexError(&scanner, "<eof> expected");
  closeFunction(&scanner);
  return main.proto;
}
