#include "core/lib/mathlib.h"

#include <cmath>
#include <cstdlib>
#include <iterator>

#include "core/runtime/auxlib.h"
#include "core/runtime/hostapi.h"
#include "core/runtime/operations.h"

constexpr double kRadiansPerDegree = 0.017453292519943295;
constexpr double kDegreesPerRadian = 57.29577951308232;

static void mathAbs() {
  double x = checkNumber(1);
  pushNumber(x < 0 ? -x : x);
}

static void mathSin() { pushNumber(std::sin(checkNumber(1) * kRadiansPerDegree)); }
static void mathCos() { pushNumber(std::cos(checkNumber(1) * kRadiansPerDegree)); }
static void mathTan() { pushNumber(std::tan(checkNumber(1) * kRadiansPerDegree)); }
static void mathAsin() { pushNumber(std::asin(checkNumber(1)) * kDegreesPerRadian); }
static void mathAcos() { pushNumber(std::acos(checkNumber(1)) * kDegreesPerRadian); }
static void mathAtan() { pushNumber(std::atan(checkNumber(1)) * kDegreesPerRadian); }

// Two-argument functions check their second argument first.
static void mathAtan2() {
  double x = checkNumber(2);
  double y = checkNumber(1);
  pushNumber(std::atan2(y, x) * kDegreesPerRadian);
}

static void mathCeil() { pushNumber(std::ceil(checkNumber(1))); }
static void mathFloor() { pushNumber(std::floor(checkNumber(1))); }

static void mathMod() {
  double b = checkNumber(2);
  double a = checkNumber(1);
  pushNumber(std::fmod(a, b));
}

static void mathFrexp() {
  int exponent = 0;
  double mantissa = std::frexp(checkNumber(1), &exponent);
  pushNumber(mantissa);
  pushNumber(exponent);
}

static void mathLdexp() {
  int32_t e = saturatingInteger(checkNumber(2));
  double m = checkNumber(1);
  pushNumber(std::ldexp(m, e));
}

static void mathSqrt() { pushNumber(std::sqrt(checkNumber(1))); }
static void mathLog() { pushNumber(std::log(checkNumber(1))); }
static void mathLog10() { pushNumber(std::log10(checkNumber(1))); }
static void mathExp() { pushNumber(std::exp(checkNumber(1))); }

// Reads arguments up to the first absent one; each replaces the current
// result when `better` prefers it, so the first of equals stays.
template <class Better>
static void extreme(Better better) {
  double result = checkNumber(1);
  for (int32_t i = 2; getParam(i) != 0; i++) {
    double x = checkNumber(i);
    if (better(x, result)) result = x;
  }
  pushNumber(result);
}

static void mathMin() {
  extreme([](double x, double current) { return x < current; });
}
static void mathMax() {
  extreme([](double x, double current) { return x > current; });
}

static void mathDeg() { pushNumber(checkNumber(1) * kDegreesPerRadian); }
static void mathRad() { pushNumber(checkNumber(1) * kRadiansPerDegree); }

// The generator is drawn before the argument is read. The sum is formed in
// double, so a saturated product plus one cannot overflow.
static void mathRandom() {
  double r = double(std::rand() % 32767) / 32767.0;
  double n = optNumber(1, 0);
  if (n == 0)
    pushNumber(r);
  else
    pushNumber(double(saturatingInteger(r * n)) + 1);
}

static void mathRandomseed() { std::srand(unsigned(saturatingInteger(checkNumber(1)))); }

// As the "pow" method it receives (left, right, "pow") and ignores the event.
static void mathPow() {
  double y = checkNumber(2);
  double x = checkNumber(1);
  pushNumber(std::pow(x, y));
}

static const HostFunctionEntry kMathFunctions[] = {
    {"abs", mathAbs},     {"sin", mathSin},       {"cos", mathCos},     {"tan", mathTan},
    {"asin", mathAsin},   {"acos", mathAcos},     {"atan", mathAtan},   {"atan2", mathAtan2},
    {"ceil", mathCeil},   {"floor", mathFloor},   {"mod", mathMod},     {"frexp", mathFrexp},
    {"ldexp", mathLdexp}, {"sqrt", mathSqrt},     {"log", mathLog},     {"log10", mathLog10},
    {"exp", mathExp},     {"min", mathMin},       {"max", mathMax},     {"deg", mathDeg},
    {"rad", mathRad},     {"random", mathRandom}, {"randomseed", mathRandomseed},
};

void openMathLibrary() {
  registerFunctions(kMathFunctions, int32_t(std::size(kMathFunctions)));
  pushString("deg");
  setGlobalByName("_TRIGMODE");
  // The replaced method comes back as an object; the block drops it.
  beginBlock();
  pushCFunction(mathPow);
  setTagMethodObject(IXO_T_NUMBER, "pow");
  endBlock();
  pushNumber(3.141592653589793);
  setGlobalByName("PI");
}
