// format's own writer of "%f" must give exactly the C library's text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "core/lib/strlib.h"
#include "core/runtime/hostapi.h"
#include "core/runtime/state.h"
#include "tests/support.h"

namespace {

// Formats floats through the script-visible `format` function and compares each text with what
// snprintf gives for the same spec. The fixture opens the string library once per test, and its
// helper wraps every call in a block, so thousands of calls leave nothing on the stack.
class FormatTest : public StateTest {
 protected:
  void SetUp() override {
    StateTest::SetUp();
    openStringLibrary();
  }
  // format(spec, x) called from the host.
  std::string format(const char* spec, float x) {
    beginBlock();
    pushString(spec);
    pushNumber(x);
    EXPECT_EQ(callByName("format"), 0);
    // Object numbers are stack indexes plus one, so this is the first result; its text is copied
    // before endBlock drops it.
    const char* text = getString(currentState->window.firstIn + 1);
    std::string result = text != nullptr ? text : "<none>";
    endBlock();
    return result;
  }
};

TEST_F(FormatTest, FixedMatchesTheCLibrary) {
  const char* specs[] = {"%f",   "%.2f", "%5.2f", "%-8.3f", "%08.1f", "%.0f",
                         "%.9f", "%3f",  "%-.4f", "%012.5f", "%1.1f", "%99.9f"};
  std::vector<float> values = {0.0f,   -0.0f,   0.5f,    1.5f,     2.5f,      -2.5f,   0.125f, 0.375f,
                               1e-10f, -1e-10f, 0.005f,  0.015f,   0.045f,    123.455f, 1e9f,  2147483520.0f,
                               -2147483520.0f,  1.0f / 3, 2.0f / 3, 1e-45f,   3.4e38f, INFINITY, -INFINITY, NAN};
  std::mt19937 random(7);
  for (int i = 0; i < 3000; i++) {
    // Raw bits reach denormals, huge values, infinities and NaNs; the fixed seed repeats the same
    // inputs every run.
    uint32_t bits = random();
    float f;
    std::memcpy(&f, &bits, sizeof f);
    values.push_back(f);
    // Casting before subtracting keeps this signed: 234567 becomes -765.433.
    values.push_back(float(int32_t(random() % 2000000) - 1000000) / 1000.0f);
  }
  for (const char* spec : specs) {
    for (float x : values) {
      // The widest output is 99 characters, from %99.9f.
      char expected[512];
      std::snprintf(expected, sizeof expected, spec, double(x));
      ASSERT_EQ(format(spec, x), expected) << spec << " of " << double(x);
    }
  }
}

}  // namespace
