#include <new>

#include "compiler/driver.h"
#include "core/runtime/error.h"

int main(int argc, char** argv) {
  // The core allocates through reallocBlock; this catches what the C++
  // library allocates, so exhausted memory is reported like any other.
  try {
    return runCompiler(argc, argv);
  } catch (const std::bad_alloc&) {
    raiseError("not enough memory");
  }
}
