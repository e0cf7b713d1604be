// The decompiler: prints a loaded prototype back as Ixo source.
#pragma once

#include <cstdio>
#include <iosfwd>
#include <memory>
#include <string>

struct FunctionProto;
class Expression;

// The source name of local slot `slot` (parameters first) from the
// prototype's local records, or a generated one: arg1, arg2, ... for the
// parameters, arg for the extra arguments of a vararg function, then local1,
// local2, ...
std::string localName(const FunctionProto* proto, int slot);

// Writes every statement of the prototype's body to `out`, each line prefixed
// by `indent`. `upvalues` are the values a closure of it captures (none and 0
// for a main chunk). Numbers are written with 9 significant digits; the
// setting stays on `out`.
void printFunctionBody(const std::string& indent, const std::unique_ptr<Expression>* upvalues,
                       int nupvalues, std::ostream& out, const FunctionProto* proto);
// The same into a C stream, without the C++ streams.
void printFunctionBody(const std::string& indent, const std::unique_ptr<Expression>* upvalues,
                       int nupvalues, std::FILE* out, const FunctionProto* proto);

// The source text of a main prototype, as deixo prints it.
std::string decompileToString(const FunctionProto* mainProto);
