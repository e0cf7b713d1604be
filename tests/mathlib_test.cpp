// Opening the math library into a state, seen from the host.
#include <gtest/gtest.h>

#include <string>

#include "core/lib/mathlib.h"
#include "core/runtime/hostapi.h"
#include "core/runtime/run.h"
#include "core/runtime/state.h"
#include "tests/support.h"

namespace {

std::string reported;
// Installed as the error method below; it takes the message as its first parameter and keeps it in
// `reported`, so a test can compare it once doString has returned. A null string is stored as
// empty text, since a std::string can't be assigned from null.
void recordError() {
  const char* message = getString(getParam(1));
  reported = message != nullptr ? message : "";
}

class MathLibraryTest : public StateTest {
 protected:
  // The number a chunk leaves in the global r.
  double run(const std::string& source) {
    // A failing chunk is only noted here and r is still read, so the caller's own check may fail
    // as well.
    EXPECT_EQ(doString(source.c_str()), 0) << source;
    return getNumber(rawGetGlobal("r"));
  }
};

TEST_F(MathLibraryTest, PowerHasNoMeaningUntilTheLibraryIsOpened) {
  reported.clear();
  pushCFunction(recordError);
  setErrorMethod();
  EXPECT_EQ(doString("r = 2 ^ 10"), 1);
  EXPECT_EQ(reported, "undefined operation");
  openMathLibrary();
  EXPECT_EQ(run("r = 2 ^ 10"), 1024);
}

TEST_F(MathLibraryTest, OpeningLeavesNothingOnTheStack) {
  int32_t before = stackIndex(currentState->stackTop);
  // A copy, so the base from before the opening is still there to compare with.
  HostWindow window = currentState->window;
  openMathLibrary();
  EXPECT_EQ(stackIndex(currentState->stackTop), before);
  EXPECT_EQ(currentState->window.base, window.base);
}

TEST_F(MathLibraryTest, RegistersTheFunctionsAndConstants) {
  openMathLibrary();
  for (const char* name : {"abs", "sin", "cos", "tan", "asin", "acos", "atan", "atan2", "ceil", "floor", "mod", "frexp",
                           "ldexp", "sqrt", "log", "log10", "exp", "min", "max", "deg", "rad", "random", "randomseed"})
    EXPECT_TRUE(isCFunction(rawGetGlobal(name))) << name;
  EXPECT_STREQ(getString(rawGetGlobal("_TRIGMODE")), "deg");
  // Script numbers are floats: the constant is rounded to float, about 3.1415927, before widening,
  // as the unrounded double would not compare equal.
  EXPECT_EQ(getNumber(rawGetGlobal("PI")), double(3.141592653589793f));
  // Neither the method nor a pow global is visible by that name.
  EXPECT_TRUE(isNil(rawGetGlobal("math_pow")));
  EXPECT_TRUE(isNil(rawGetGlobal("pow")));
}

}  // namespace
