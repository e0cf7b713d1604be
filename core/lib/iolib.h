// The I/O and system library: current input and output files, line and
// pattern reading, writing, the date, process exit, and the stack traceback
// that becomes the error method.
#pragma once

// Registers the functions and the file handles as globals (opening the state
// first) and makes print_stack the error method.
void openIoLibrary();
