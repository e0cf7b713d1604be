#include "decompiler/first_walk.h"

#include "core/object/proto.h"
#include "decompiler/scope.h"

void firstWalkOnTrees(FunctionScope& scope, BodyState& body, DecompileContext& ctx) {
  scope.beginPass(&body.stack);
  body.writer.setStream(ctx.out);
  decompileBlock(ctx, kBodyStart, kNoAddress);
  body.writer.finish();
  body.surplus.clear();
  body.callBeforePop.reset();
  while (!body.stack.empty()) {
    body.localDecls.insert(body.stack.back()->pos);
    body.stack.pop_back();
  }
}

bool firstWalkOnShapes(FunctionScope& scope, BodyState& body, DecompileContext& ctx) {
  ctx.shapesOnly = true;
  scope.beginPass(&body.stack);
  body.writer.setStream(ctx.out);
  try {
    decompileBlock(ctx, kBodyStart, kNoAddress);
  } catch (const ShapeWalkGaveUp&) {
    body.writer.finish();
    body.shapes.clear();
    body.callShapeBeforePop.reset();
    body.uses.clear();
    body.freeUses = -1;
    body.localDecls = DeclarationPoints(scope.proto->codeLength);
    body.blockPops.clear();
    body.doStarts.clear();
    body.poppedBy.clear();
    ctx.shapesOnly = false;
    return false;
  }
  ctx.shapesOnly = false;
  body.writer.finish();
  body.callShapeBeforePop.reset();
  for (const ValueShape& v : body.shapes) body.localDecls.insert(v.pos);
  body.shapes.clear();
  std::vector<UseLink>().swap(body.uses);
  body.freeUses = -1;
  return true;
}
