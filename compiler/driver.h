// The ixoc driver: command line, the compile pass and the undump pass.
#pragma once

// The settings of one run; options write them strictly in command-line order.
struct CompilerOptions {
  bool compile = true;
  bool undump = false;
  bool list = false;
  bool debugRequested = false;
  bool optimize = false;
  bool parseOnly = false;
  bool verbose = false;
  const char* outputPath = "ixoc.out";
  const char* basePath = nullptr;
};

// Runs ixoc over argv and returns its exit status. Usage errors, files that
// cannot be opened and raised errors end the process with status 1 instead.
int runCompiler(int argc, char** argv);
