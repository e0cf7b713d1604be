// Random valid Ixo programs for property tests of the tool chain.
#pragma once

#include <cstdint>
#include <string>

// How much one program holds: statements, nesting of blocks and functions,
// and how often the rare large constructs (long constructors, hundreds of
// constants, lines past 255) appear.
enum class ProgramSize { Small, Medium, Large };

// A program the parser accepts, the same text for the same seed and size.
// It uses every statement, operator and constructor form of the grammar and
// stays inside every limit of the code generator.
std::string generateProgram(uint32_t seed, ProgramSize size);
