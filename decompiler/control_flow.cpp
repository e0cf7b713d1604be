#include "decompiler/control_flow.h"

#include <algorithm>

#include "core/bytecode/opcode.h"
#include "core/object/proto.h"

namespace {

// A context for the body of an if, while or repeat part.
DecompileContext nestedContext(const DecompileContext& ctx) {
  // The copy shares the stack, the declarations and the body state through pointers. It keeps
  // breakTarget too, so a break inside an if part still finds the loop around it.
  DecompileContext nested = ctx;
  nested.indent += "    ";
  nested.inPart = true;
  // pop closes a do block only while doDepth is above 0, so a part cannot close one opened outside
  // it.
  nested.doDepth = 0;
  return nested;
}

// Writes `before` + the condition on top of the stack + `after` as a line.
void conditionLine(DecompileContext& ctx, const char* before, const char* after, bool untilLine = false) {
  if (ctx.shapesOnly) {  // a walk that writes nothing
    dropShape(ctx);
    return;
  }
  ExprPtr condition = popExpression(ctx);
  const Expression* e = condition.get();
  writeStatement(ctx, before, &e, 1, after, untilLine);
}

}  // namespace

bool isConditionOp(int op) { return isCondition(op); }

bool isExpressionOp(int op) { return isExpression(op); }

std::map<int32_t, int32_t> scanLoopHeads(const DecompileContext& ctx, int32_t start, int32_t limit) {
  std::map<int32_t, int32_t> heads;
  for (int32_t p = start; p < limit;) {
    DecodedInstruction d = instructionAt(ctx, p);
    if (d.family == IFFUPJMP) {
      // The operand counts back from the end of the jump: at 20, with size 2 and operand 12, the
      // head is 10. A later jump to the same head replaces an earlier one.
      int32_t head = p + d.size - d.operand;
      // A head past the jump itself would be reached again and again.
      if (head >= start && head <= p) heads[head] = p;
    }
    if (d.opcode == ENDCODE) break;
    p += d.size;
  }
  return heads;
}

TrailingJump findTrailingJump(const DecompileContext& ctx, int32_t start, int32_t rangeEnd) {
  TrailingJump jump;
  if (start >= rangeEnd) return jump;
  int32_t last = start;
  // Instruction sizes vary, so the last start cannot be found by stepping back from rangeEnd.
  if (ctx.body->code.startsInstruction(start))
    last = ctx.body->code.lastStartBefore(rangeEnd);
  else
    for (int32_t p = start; p < rangeEnd; p += instructionAt(ctx, p).size) last = p;
  DecodedInstruction d = instructionAt(ctx, last);
  if (d.family == JMP) {
    jump.found = true;
    jump.address = last;
    jump.target = rangeEnd + d.operand;
  }
  return jump;
}

int32_t decompileRepeat(DecompileContext& ctx, int32_t head, int32_t jump) {
  const int32_t after = jump + instructionAt(ctx, jump).size;
  writeLine(ctx, "repeat");
  DecompileContext body = nestedContext(ctx);
  body.breakTarget = after;
  // The range stops before the closing jump, so the same loop is not found again at head, while an
  // inner loop sharing that head still is.
  decompileBlock(body, head, jump);
  conditionLine(ctx, "until ", "", true);
  return after;
}

int32_t decompileJump(DecompileContext& ctx, int32_t pc, const DecodedInstruction& d, int32_t limit,
                      bool blockHasEnd) {
  const int32_t after = pc + d.size;
  int32_t target = after + d.operand;
  // Compared before the clamp below, since a loop's exit lies past the limit of the blocks in its
  // body.
  if (target == ctx.breakTarget) {
    writeLine(ctx, "break");
    return after;
  }
  target = std::min(target, limit);
  // The jump enters a while loop at its condition, which ends with the
  // backward jump to the body.
  int32_t condEnd = kNoAddress;
  int32_t p = target;
  const CodeIndex& code = ctx.body->code;
  if (code.startsInstruction(target)) {
    const int32_t whileEnd = code.whileEndFrom(target);
    const int32_t endcode = blockHasEnd ? limit : std::min(limit, code.endcodeFrom(target));
    if (whileEnd < endcode)
      condEnd = whileEnd;
    else if (endcode < limit)
      p = endcode;
    else if (target < limit)
      p = code.nextStart(limit);
  } else {
    while (p < limit) {
      DecodedInstruction e = instructionAt(ctx, p);
      if (e.family == IFTUPJMP) {
        condEnd = p;
        break;
      }
      if (!blockHasEnd && e.opcode == ENDCODE) break;
      p += e.size;
    }
  }
  const bool found = condEnd != kNoAddress;
  if (!found) {
    writeError(ctx, "JMP not in break, while, if/else");
    condEnd = blockHasEnd ? limit : p;
  }
  const int32_t exit = condEnd + instructionAt(ctx, condEnd).size;
  // The condition is walked first although it lies behind the body. With a JMP at 10 of size 2 and
  // operand 20, the body is 12 to 32 and the condition starts at 32.
  decompileBlock(ctx, target, condEnd);
  conditionLine(ctx, "while ", " do");
  DecompileContext body = nestedContext(ctx);
  body.breakTarget = exit;
  // The clamp to limit can put target before after; the body is then empty.
  decompileBlock(body, after, std::max(after, target));
  writeLine(ctx, "end");
  // At function level without a loop the walk goes on at the ENDCODE.
  return found || blockHasEnd ? exit : condEnd;
}

int32_t decompileIf(DecompileContext& ctx, int32_t pc, const DecodedInstruction& d, int32_t limit) {
  const int32_t thenStart = pc + d.size;
  const int32_t elseStart = std::max(thenStart, std::min(thenStart + d.operand, limit));
  DecompileContext part = nestedContext(ctx);
  conditionLine(ctx, "if ", " then");
  // A JMP ending the then part skips the else part, so it is kept out of the walked range and its
  // target gives the end of the whole statement.
  const TrailingJump thenJump = findTrailingJump(ctx, thenStart, elseStart);
  decompileBlock(part, thenStart, thenJump.found ? thenJump.address : elseStart);
  int32_t at = elseStart;
  if (!thenJump.found) {
    writeLine(ctx, "end");
    return at;
  }
  int32_t end = std::max(at, std::min(thenJump.target, limit));
  for (;;) {
    // An else part that is one more condition and then part, ending at the
    // same place, is an elseif.
    int32_t p = at;
    DecodedInstruction test = instructionAt(ctx, p);
    // This only looks ahead and leaves the stack alone, so a failed match needs no undoing.
    while (p < end && isConditionOp(test.opcode)) {
      p += test.size;
      test = instructionAt(ctx, p);
    }
    if (p >= end || test.family != IFFJMP) break;
    const int32_t partStart = p + test.size;
    const int32_t partEnd = std::max(partStart, std::min(partStart + test.operand, limit));
    const TrailingJump jump = findTrailingJump(ctx, partStart, partEnd);
    // With end 60, a part from 36 to 50 whose last JMP has operand 10 lands on 60 and is an
    // elseif. Without a JMP, the part itself must stop at 60, which makes it the last one.
    const bool isElseif = jump.found ? std::min(jump.target, limit) == end : partEnd == end;
    if (!isElseif) break;
    decompileBlock(ctx, at, p);
    conditionLine(ctx, "elseif ", " then");
    decompileBlock(part, partStart, jump.found ? jump.address : partEnd);
    at = partEnd;
    if (!jump.found) {
      writeLine(ctx, "end");
      return at;
    }
  }
  writeLine(ctx, "else");
  decompileBlock(part, at, end);
  writeLine(ctx, "end");
  return end;
}
