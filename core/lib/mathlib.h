// The math library: the C library's mathematics in degrees, a random number
// generator, PI, and the "pow" tag method that gives ^ its meaning on numbers.
#pragma once

// Registers the functions as globals (opening the state first), sets
// _TRIGMODE and PI, and installs the "pow" method of numbers.
void openMathLibrary();
