// The bytecode verifier: proves a loaded prototype tree safe to run, so the
// virtual machine need not check what a static walk can decide.
#pragma once

struct FunctionProto;

// Checks proto and every prototype nested in its constants; raises "bad code
// in chunk `NAME': ..." (NAME the prototype's sourceName) at the first fault.
// Run once per loaded chunk before it executes; the listing and decompiling
// tools show damaged chunks and do not call it.
void verifyProto(const FunctionProto* proto);
