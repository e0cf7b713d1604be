// Random valid Ixo programs for property tests of the tool chain.
#pragma once

#include <cstdint>
#include <string>

// How much one program holds: statements, nesting of blocks and functions,
// and how often the rare large constructs (long constructors, hundreds of
// constants, lines past 255, chains of hundreds of operators or suffixes)
// appear.
enum class ProgramSize { Small, Medium, Large };

// A program the parser accepts, the same text for the same seed and size.
// It uses every statement, operator and constructor form of the grammar and
// stays inside every limit of the code generator.
std::string generateProgram(uint32_t seed, ProgramSize size);

// A program of the same grammar that ends and shows what it computes, for
// tests that run programs: every loop is bounded by a counter of its own,
// every function body first draws on a global call budget, and print
// statements show locals, upvalues, fields, several results and extra
// arguments. Most statements of the main function run inside protected
// calls, so that a runtime error ends only its part of the program; tag
// methods set at its start give most operations on unsuitable values a
// result; tasks it starts run after it and give up their turns now and
// then. Tables, functions and tasks print as their type and the order in
// which they were first printed, since their addresses and numbers differ
// between runs.
std::string generateTerminatingProgram(uint32_t seed, ProgramSize size);
