#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/frontend/codegen.h"
#include "core/object/collector.h"
#include "core/object/istring.h"
#include "core/object/proto.h"
#include "core/object/reference.h"
#include "core/object/table.h"
#include "core/runtime/auxlib.h"
#include "core/runtime/call.h"
#include "core/runtime/hostapi.h"
#include "core/runtime/run.h"
#include "core/runtime/state.h"
#include "tests/support.h"

namespace {

// Host functions take no parameters, so each test hands its bodies over
// through these slots; the distinct trampolines are distinct functions.
constexpr int kHosts = 4;
std::function<void()> bodies[kHosts];
template <int I>
void host() {
  bodies[I]();
}
const HostFunction hosts[kHosts] = {host<0>, host<1>, host<2>, host<3>};

std::vector<std::string> reported;
void recordError() {
  const char* message = getString(getParam(1));
  reported.push_back(message != nullptr ? message : "<none>");
}

int32_t top() { return stackIndex(currentState->stackTop); }
const Value& global(const char* name) { return internString(name)->globalValue; }
float globalNumber(const char* name) {
  const Value& v = global(name);
  EXPECT_EQ(v.tag, IXO_T_NUMBER) << name;
  return v.number;
}

// Errors reach the test through a recording error method.
class HostTest : public StateTest {
 protected:
  void SetUp() override {
    StateTest::SetUp();
    reported.clear();
    currentState->errorMethod = makeHostFunction(recordError);
    // The pragma's switch is process-wide: each test starts without debug information.
    savedDebugInfo = generateDebugInfo;
    generateDebugInfo = false;
  }
  void TearDown() override {
    StateTest::TearDown();
    for (auto& b : bodies) b = nullptr;
    generateDebugInfo = savedDebugInfo;
  }
  bool savedDebugInfo = false;
  // Makes host function i the global `name`, running body.
  static HostFunction define(int i, const char* name, std::function<void()> body) {
    bodies[i] = std::move(body);
    registerFunction(name, hosts[i]);
    return hosts[i];
  }
};

}  // namespace

TEST_F(HostTest, ObjectNumbersAndParameters) {
  bool ran = false;
  define(0, "probe", [&] {
    ran = true;
    IxoObject self = stackedFunction(0);
    ASSERT_NE(self, 0);
    EXPECT_EQ(tagOf(self), IXO_T_CFUNCTION);  // its running mark reads as a function
    EXPECT_EQ(getCFunction(self), hosts[0]);
    EXPECT_EQ(tagOf(stackedFunction(1)), IXO_T_FUNCTION);  // the main chunk
    EXPECT_EQ(stackedFunction(2), 0);
    EXPECT_EQ(currentState->window.countIn, 4);
    for (int32_t n = 1; n <= 4; n++) EXPECT_EQ(getParam(n), self + n);
    EXPECT_EQ(getParam(0), 0);
    EXPECT_EQ(getParam(5), 0);
    EXPECT_EQ(getParam(-1), 0);
    EXPECT_TRUE(isNumber(getParam(1)));
    EXPECT_EQ(getNumber(getParam(1)), 10);
    EXPECT_STREQ(getString(getParam(2)), "x");
    EXPECT_TRUE(isNil(getParam(3)));
    EXPECT_TRUE(isNil(0));
    EXPECT_TRUE(isTable(getParam(4)));
    EXPECT_FALSE(isTable(0));
    EXPECT_EQ(tagOf(0), IXO_T_NIL);

    // Obtained objects come after the arguments; a pushed value moves above them.
    pushNumber(1);
    IxoObject t = createTable();
    EXPECT_EQ(t, self + 5);
    IxoObject g = getGlobalObject("probe");
    EXPECT_EQ(g, t + 1);
    EXPECT_TRUE(isTable(t));
    EXPECT_TRUE(isCFunction(g));
    EXPECT_EQ(getCFunction(g), hosts[0]);
    EXPECT_EQ(currentState->window.base, g);
    EXPECT_EQ(top(), g + 1);
    EXPECT_EQ(getNumber(getParam(1)), 10);
    // The running function pushed as a value is a plain function again.
    pushObject(self);
  });
  ASSERT_EQ(doString("r1, r2, r3 = probe(10, \"x\", nil, {})"), 0);
  EXPECT_TRUE(ran);
  EXPECT_TRUE(reported.empty());
  EXPECT_EQ(globalNumber("r1"), 1);
  EXPECT_EQ(global("r2").tag, IXO_T_CFUNCTION);
  EXPECT_EQ(global("r2").host, hosts[0]);
  EXPECT_EQ(global("r3").tag, IXO_T_NIL);
}

TEST_F(HostTest, ArgumentChecksNameTheFunction) {
  struct Case {
    std::function<void()> check;
    const char* message;
  };
  const Case cases[] = {
      {[] { checkAny(3); }, "bad argument #3 to function `probe' (value expected)"},
      {[] { checkNumber(2); }, "bad argument #2 to function `probe' (number expected)"},
      {[] { checkString(1, nullptr); }, "bad argument #1 to function `probe' (string expected)"},
      {[] { checkTable(2); }, "bad argument #2 to function `probe' (table expected)"},
      {[] { checkFunction(2); }, "bad argument #2 to function `probe' (function expected)"},
      {[] { optNumber(2, 1); }, "bad argument #2 to function `probe' (number expected)"},
      {[] { argError(7, nullptr); }, "bad argument #7 to function `probe'"},
  };
  for (const Case& c : cases) {
    reported.clear();
    bool after = false;
    define(0, "probe", [&] {
      c.check();
      after = true;
    });
    EXPECT_EQ(doString("probe({}, \"abc\")"), 1) << c.message;
    EXPECT_FALSE(after) << c.message;
    EXPECT_EQ(reported, std::vector<std::string>{c.message});
  }

  // What passes, with two arguments.
  reported.clear();
  bool ran = false;
  define(2, "tab", [] {});
  define(1, "fine", [&] {
    ran = true;
    EXPECT_EQ(getParam(3), 0);
    EXPECT_EQ(checkAny(2), getParam(2));
    EXPECT_EQ(checkFunction(1), getParam(1));
    size_t length = 0;
    EXPECT_STREQ(checkString(2, &length), "12");
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(checkNumber(2), 12);  // a numeric string passes
    EXPECT_EQ(optNumber(3, 7.5), 7.5);
    EXPECT_STREQ(optString(3, "d"), "d");
  });
  EXPECT_EQ(doString("fine(tab, \"12\")"), 0);
  EXPECT_TRUE(ran);
  EXPECT_TRUE(reported.empty());
}

TEST_F(HostTest, GetStringConvertsInPlace) {
  struct Case {
    int32_t arg;
    const char* text;
  };
  // Integral values in the 32-bit range print with %d, the others with %g.
  const Case cases[] = {{1, "12"}, {2, "12.5"}, {3, "1e+10"}, {4, "(nil)"}, {5, "0.1"}, {6, "0"}, {7, "-3"}};
  bool ran = false;
  define(0, "probe", [&] {
    ran = true;
    for (const Case& c : cases) {
      IxoObject o = getParam(c.arg);
      EXPECT_NE(tagOf(o), IXO_T_STRING) << c.text;
      EXPECT_STREQ(getString(o), c.text);
      EXPECT_EQ(tagOf(o), IXO_T_STRING) << c.text;
      EXPECT_TRUE(isString(o)) << c.text;
      EXPECT_EQ(getStringLength(o), int32_t(std::strlen(c.text)));
    }
    // Neither 0 nor a table read as text, and the table stays a table.
    EXPECT_EQ(getString(0), nullptr);
    EXPECT_EQ(getStringLength(0), 0);
    EXPECT_EQ(getString(getParam(8)), nullptr);
    EXPECT_EQ(getStringLength(getParam(8)), 0);
    EXPECT_TRUE(isTable(getParam(8)));
    EXPECT_FALSE(isString(getParam(8)));
    // The converted text is what the script sees afterwards.
    pushObject(getParam(1));
  });
  ASSERT_EQ(doString("r = probe(12, 12.5, 10000000000, nil, 0.1, -0, -3, {})"), 0);
  EXPECT_TRUE(ran);
  ASSERT_EQ(global("r").tag, IXO_T_STRING);
  EXPECT_STREQ(global("r").string->text(), "12");
}

TEST_F(HostTest, GetNumberConvertsNumericStrings) {
  struct Case {
    const char* text;
    double number;
    bool converts;
  };
  const Case cases[] = {
      {" 12 ", 12, true}, {"12a", 0, false},    {"", 0, false},        {"1e2", 100, true},
      {"\t-3.5\n", -3.5, true}, {"12 3", 0, false}, {"  ", 0, false}, {"0.1", double(0.1f), true},
  };
  // Each of getNumber and isNumber converts on its own.
  for (const Case& c : cases) {
    pushString(c.text);
    IxoObject read = pop();
    pushString(c.text);
    IxoObject tested = pop();
    EXPECT_EQ(getNumber(read), c.number) << '"' << c.text << '"';
    EXPECT_EQ(tagOf(read), c.converts ? IXO_T_NUMBER : IXO_T_STRING) << '"' << c.text << '"';
    EXPECT_EQ(isNumber(tested), c.converts) << '"' << c.text << '"';
    EXPECT_EQ(tagOf(tested), c.converts ? IXO_T_NUMBER : IXO_T_STRING) << '"' << c.text << '"';
    EXPECT_EQ(getNumber(tested), c.number) << '"' << c.text << '"';
  }
  EXPECT_EQ(getNumber(0), 0);
  EXPECT_FALSE(isNumber(0));
  EXPECT_EQ(getNumber(createTable()), 0);
}

// Inside a host function called with two arguments, each block obtains a
// table and pushes a number; ending it drops what the block added and
// restores the window saved at its start, arguments included.
TEST_F(HostTest, BlocksNestTenDeep) {
  bool ran = false;
  define(0, "blocks", [&] {
    ran = true;
    HostWindow saved[10];
    for (int i = 0; i < 10; i++) {
      saved[i] = currentState->window;
      beginBlock();
      createTable();
      pushNumber(i);
    }
    EXPECT_EQ(raisedMessage([] { beginBlock(); }), "too many nested blocks");
    for (int i = 9; i >= 0; i--) {
      pushString("dropped");
      endBlock();
      const HostWindow& w = currentState->window;
      EXPECT_EQ(w.base, saved[i].base);
      EXPECT_EQ(w.firstIn, saved[i].firstIn);
      EXPECT_EQ(w.countIn, saved[i].countIn);
      EXPECT_EQ(top(), w.base);
      EXPECT_EQ(getNumber(getParam(2)), 6);
      // The tables of the enclosing blocks stay.
      EXPECT_EQ(w.base, saved[0].base + i);
      for (int32_t o = saved[0].base + 1; o <= w.base; o++) EXPECT_TRUE(isTable(o)) << "object " << o;
    }
    EXPECT_EQ(raisedMessage([] { endBlock(); }), "API error - wrong number of arguments in C2ixo stack");
    pushNumber(7);
  });
  ASSERT_EQ(doString("r = blocks(5, 6)"), 0);
  EXPECT_TRUE(ran);
  EXPECT_EQ(globalNumber("r"), 7);
}

// Misuse of the interface, each from an empty window.
TEST_F(HostTest, ApiMisuseMessages) {
  struct Case {
    std::function<void()> misuse;
    const char* message;
  };
  const char* wrongCount = "API error - wrong number of arguments in C2ixo stack";
  const Case cases[] = {
      {[] { pushCClosure(nullptr, 0); }, "API error - attempt to push a NULL Cfunction"},
      {[] { pushCFunction(nullptr); }, "API error - attempt to push a NULL Cfunction"},
      {[] { pushNumber(1), pushNumber(2), pushCClosure(hosts[0], 3); }, wrongCount},
      {[] { pushObject(0); }, "API error - attempt to push a NOOBJECT"},
      {[] { pushRef(12345); }, "API error - attempt to push a NOOBJECT"},
      {[] { pop(); }, wrongCount},
      {[] { setGlobalByName("g"); }, wrongCount},
      {[] { rawSetGlobal("g"); }, wrongCount},
      {[] { pushNumber(1), getTableObject(); }, wrongCount},
      {[] { pushNumber(1), pushNumber(2), setTableTop(); }, wrongCount},
      {[] { pushNumber(1), pushNumber(2), rawSetTable(); }, wrongCount},
      {[] { ref(true); }, wrongCount},
      {[] { setErrorMethod(); }, wrongCount},
      {[] { setLocal(1, 1); }, wrongCount},
      {[] { pushNumber(1), pushNumber(2), rawGetTable(); }, "indexed expression not a table in rawgettable"},
      {[] { pushNumber(1), funcinfo(pop(), nullptr, nullptr); }, "API - `funcinfo' called with a non-function value"},
  };
  for (const Case& c : cases) {
    beginBlock();
    EXPECT_EQ(raisedMessage(c.misuse), c.message);
    endBlock();
  }
  EXPECT_EQ(top(), 0);
  // A value that became an object is no longer a pushed value.
  pushNumber(1);
  IxoObject o = pop();
  EXPECT_EQ(getNumber(o), 1);
  EXPECT_EQ(raisedMessage([] { pop(); }), wrongCount);
}

// A failed call drops the function, its arguments and whatever it left, and
// the calling host function carries on and returns normally.
TEST_F(HostTest, FailedCallObjectReturnsToTheWindowBase) {
  define(1, "hostFails", [] { raiseError("host failure"); });
  ASSERT_EQ(doString("function scriptFails(x) local y = x + {} return y end"), 0);
  struct Case {
    const char* callee;
    const char* message;
  };
  const Case cases[] = {
      {"hostFails", "host failure"},
      {"scriptFails", "unexpected type in arithmetic operation"},
      {"undefinedName", "call expression not a function"},  // an object holding nil
  };
  for (const Case& c : cases) {
    reported.clear();
    bool ran = false;
    define(0, "outer", [&] {
      ran = true;
      IxoObject f = getGlobalObject(c.callee);
      int32_t base = currentState->window.base;
      auto frameIndex = [] { return currentState->frame - currentState->frames; };  // the array may move
      auto frame = frameIndex();
      pushNumber(1);
      pushString("two");
      EXPECT_EQ(callObject(f), 1);
      EXPECT_EQ(currentState->window.base, base);
      EXPECT_EQ(top(), base);
      EXPECT_EQ(frameIndex(), frame);
      EXPECT_EQ(currentState->window.countIn, 0);
      pushNumber(6);
    });
    ASSERT_EQ(doString("r1, r2 = outer()"), 0) << c.callee;
    EXPECT_TRUE(ran);
    EXPECT_EQ(globalNumber("r1"), 6) << c.callee;
    EXPECT_EQ(global("r2").tag, IXO_T_NIL) << c.callee;
    EXPECT_EQ(reported, std::vector<std::string>{c.message});
  }
  // No object: failure at once, nothing touched.
  int32_t before = top();
  pushNumber(1);
  EXPECT_EQ(callObject(0), 1);
  EXPECT_EQ(top(), before + 1);
}

TEST_F(HostTest, ObtainedObjectsAreNotResults) {
  define(0, "probe", [] {
    pushNumber(1);
    createTable();
    pushNumber(2);
    getGlobalObject("probe");
    pushNumber(3);
  });
  ASSERT_EQ(doString("return probe()"), 0);
  const HostWindow& w = currentState->window;
  ASSERT_EQ(w.countIn, 3);
  for (int32_t n = 1; n <= 3; n++) EXPECT_EQ(getNumber(getParam(n)), n);
  EXPECT_EQ(w.base, w.firstIn + 3);
  EXPECT_EQ(top(), w.base);
}

TEST_F(HostTest, CallResultsAreHandedThroughTheWindow) {
  ASSERT_EQ(doString("function two(x, y) return x + y, x * y end"), 0);
  struct Case {
    int32_t resultCount;
    std::vector<float> results;  // NAN: nil
  };
  const Case cases[] = {{MULT_RESULTS, {5, 6}}, {0, {}}, {1, {5}}, {3, {5, 6, NAN}}};
  for (const Case& c : cases) {
    beginBlock();
    IxoObject f = getGlobalObject("two");
    int32_t base = currentState->window.base;
    pushObject(f);
    pushNumber(2);
    pushNumber(3);
    ASSERT_EQ(protectedCall(c.resultCount), 0);
    const HostWindow& w = currentState->window;
    EXPECT_EQ(w.firstIn, base);
    EXPECT_EQ(w.countIn, int32_t(c.results.size()));
    EXPECT_EQ(w.base, base + int32_t(c.results.size()));
    EXPECT_EQ(top(), w.base);
    for (size_t i = 0; i < c.results.size(); i++) {
      IxoObject o = getParam(int32_t(i) + 1);
      if (std::isnan(c.results[i])) EXPECT_TRUE(isNil(o));
      else EXPECT_EQ(getNumber(o), c.results[i]);
    }
    endBlock();
  }

  // callObject hands results the same way.
  beginBlock();
  IxoObject f = getGlobalObject("two");
  int32_t base = currentState->window.base;
  pushNumber(4);
  pushNumber(5);
  ASSERT_EQ(callObject(f), 0);
  EXPECT_EQ(currentState->window.firstIn, base);
  EXPECT_EQ(currentState->window.countIn, 2);
  EXPECT_EQ(getNumber(getParam(1)), 9);
  EXPECT_EQ(getNumber(getParam(2)), 20);
  endBlock();

  // callFunction puts the results where the function was.
  pushObject(getGlobalObject("two"));
  int32_t slot = top() - 1;
  pushNumber(4);
  pushNumber(5);
  EXPECT_EQ(raisedMessage([&] { callFunction(slot + 1, MULT_RESULTS); }), "<no error>");
  ASSERT_EQ(top(), slot + 2);
  EXPECT_EQ(currentState->stack[slot].number, 9);
  EXPECT_EQ(currentState->stack[slot + 1].number, 20);
  pushNumber(7);
  slot = top() - 1;
  EXPECT_EQ(raisedMessage([&] { callFunction(slot + 1, 1); }), "call expression not a function");
}

TEST_F(HostTest, HostClosureReceivesUpvaluesFirst) {
  std::vector<std::string> seen;
  bodies[1] = [&] {
    seen.clear();
    for (int32_t n = 1; n <= currentState->window.countIn; n++) seen.push_back(getString(getParam(n)));
    IxoObject self = stackedFunction(0);
    EXPECT_TRUE(isCFunction(self));
    EXPECT_EQ(getCFunction(self), hosts[1]);
    pushNumber(currentState->window.countIn);
  };
  pushString("u1");
  pushNumber(2);
  int32_t before = top();
  pushCClosure(hosts[1], 2);
  EXPECT_EQ(top(), before - 1);
  IxoObject closure = pop();
  EXPECT_EQ(tagOf(closure), IXO_T_CFUNCTION);
  EXPECT_TRUE(isFunction(closure));
  EXPECT_EQ(getCFunction(closure), hosts[1]);
  pushObject(closure);
  setGlobalByName("cl");
  ASSERT_EQ(doString("n = cl(99)"), 0);
  EXPECT_EQ(seen, (std::vector<std::string>{"u1", "2", "99"}));
  EXPECT_EQ(globalNumber("n"), 3);
  ASSERT_EQ(doString("n = cl()"), 0);
  EXPECT_EQ(seen, (std::vector<std::string>{"u1", "2"}));
  ASSERT_EQ(doString("n = cl(1, 2, 3)"), 0);
  EXPECT_EQ(seen, (std::vector<std::string>{"u1", "2", "1", "2", "3"}));
  // getString converted the copies on the stack, not the closure's own values.
  ASSERT_EQ(global("cl").tag, IXO_T_CLOSURE);
  EXPECT_EQ(global("cl").closure->values()[2].tag, IXO_T_NUMBER);
}

TEST_F(HostTest, ReferencesReuseTheLowestFreeEntry) {
  int32_t r[5];
  for (int i = 0; i < 5; i++) r[i] = makeReference(makeNumber(float(i)), i % 2 == 0);
  for (int i = 1; i < 5; i++) EXPECT_EQ(r[i], r[0] + i);
  EXPECT_EQ(makeReference(makeNil(), true), -1);
  EXPECT_EQ(getReference(-1), &nilValue);
  releaseReference(r[3]);
  releaseReference(r[1]);
  EXPECT_EQ(getReference(r[1]), nullptr);
  EXPECT_EQ(getReference(r[3]), nullptr);
  EXPECT_EQ(getReference(r[2])->number, 2);
  EXPECT_EQ(makeReference(makeNumber(10), false), r[1]);
  EXPECT_EQ(makeReference(makeNumber(11), true), r[3]);
  EXPECT_EQ(makeReference(makeNumber(12), true), r[4] + 1);
  EXPECT_EQ(getReference(r[1])->number, 10);
  EXPECT_EQ(getReference(r[3])->number, 11);
  for (int32_t bad : {-2, -1000, r[4] + 1000000, currentState->refTableSize}) {
    EXPECT_EQ(getReference(bad), nullptr) << bad;
    releaseReference(bad);  // ignored
  }
  // Growing past the first block keeps the entries.
  std::vector<int32_t> many;
  for (int i = 0; i < 100; i++) many.push_back(makeReference(makeNumber(float(1000 + i)), true));
  for (int i = 0; i < 100; i++) EXPECT_EQ(getReference(many[size_t(i)])->number, float(1000 + i));
  EXPECT_EQ(getReference(r[2])->number, 2);

  // The same through the host API.
  pushNumber(7);
  int32_t viaApi = ref(false);
  EXPECT_EQ(top(), 0);
  EXPECT_EQ(getNumber(getRef(viaApi)), 7);
  unref(viaApi);
  EXPECT_EQ(getRef(viaApi), 0);
  pushNil();
  EXPECT_EQ(ref(true), -1);
  EXPECT_TRUE(isNil(getRef(-1)));
}

// The collector does not mark and sweep yet: enable this with it.
TEST_F(HostTest, DISABLED_HeldReferencesDoNotKeepObjectsAlive) {
  int32_t held = makeReference(makeTable(newTable(0)), false);
  int32_t locked = makeReference(makeTable(newTable(0)), true);
  int32_t number = makeReference(makeNumber(3), false);
  collectGarbage(0);
  EXPECT_EQ(getReference(held), nullptr);
  ASSERT_NE(getReference(locked), nullptr);
  EXPECT_EQ(getReference(locked)->tag, IXO_T_TABLE);
  *tableSet(getReference(locked)->table, makeNumber(1)) = makeNumber(2);  // still a usable table
  ASSERT_NE(getReference(number), nullptr);
  EXPECT_EQ(getReference(number)->number, 3);
  // A collected entry is not reused until it is released.
  int32_t next = makeReference(makeNumber(4), true);
  EXPECT_NE(next, held);
  releaseReference(held);
  EXPECT_EQ(makeReference(makeNumber(5), true), held);
}

TEST_F(HostTest, ReferenceToAHostClosureIsCallable) {
  std::vector<std::string> seen;
  bodies[2] = [&] {
    seen.clear();
    for (int32_t n = 1; n <= currentState->window.countIn; n++) seen.push_back(getString(getParam(n)));
  };
  pushString("up");
  pushCClosure(hosts[2], 1);
  int32_t r = ref(true);
  EXPECT_EQ(top(), 0);
  collectGarbage(0);  // only the reference keeps the closure and its upvalue
  pushRef(r);
  setGlobalByName("viaRef");
  ASSERT_EQ(doString("viaRef(8)"), 0);
  EXPECT_EQ(seen, (std::vector<std::string>{"up", "8"}));
  IxoObject f = getRef(r);
  pushNumber(9);
  ASSERT_EQ(callObject(f), 0);
  EXPECT_EQ(seen, (std::vector<std::string>{"up", "9"}));
}

TEST_F(HostTest, ObjectNamesOfGlobalsAndTagMethods) {
  struct Name {
    std::string kind;
    std::string name;
  };
  auto nameOf = [](IxoObject o) {
    const char* name = "unset";
    const char* kind = getObjectName(o, &name);
    return Name{kind, name != nullptr ? name : "<none>"};
  };
  Name inGlobal, inMethod, inAnonymous;
  define(0, "named", [&] { inGlobal = nameOf(stackedFunction(0)); });
  bodies[1] = [&] {
    inMethod = nameOf(stackedFunction(0));
    checkString(1, nullptr);  // the table fails, under the method's name
  };
  bodies[2] = [&] { inAnonymous = nameOf(stackedFunction(0)); };
  pushCFunction(hosts[1]);
  EXPECT_TRUE(isNil(setTagMethodObject(IXO_T_TABLE, "add")));
  pushCFunction(hosts[2]);
  IxoObject anonymous = pop();

  ASSERT_EQ(doString("named()"), 0);
  EXPECT_EQ(inGlobal.kind, "global");
  EXPECT_EQ(inGlobal.name, "named");
  EXPECT_EQ(doString("x = {} + 1"), 1);
  EXPECT_EQ(inMethod.kind, "tag-method");
  EXPECT_EQ(inMethod.name, "add");
  EXPECT_EQ(reported, std::vector<std::string>{"bad argument #1 to function `add' (string expected)"});
  ASSERT_EQ(callObject(anonymous), 0);
  EXPECT_EQ(inAnonymous.kind, "");
  EXPECT_EQ(inAnonymous.name, "<none>");

  // From the host: a script function, the error method, no object.
  ASSERT_EQ(doString("function scripted() end"), 0);
  Name n = nameOf(getGlobalObject("scripted"));
  EXPECT_EQ(n.kind, "global");
  EXPECT_EQ(n.name, "scripted");
  pushCFunction(recordError);
  n = nameOf(pop());
  EXPECT_EQ(n.kind, "tag-method");
  EXPECT_EQ(n.name, "error");
  n = nameOf(0);
  EXPECT_EQ(n.kind, "");
  EXPECT_EQ(n.name, "<none>");
}

// Line 1 is the pragma. A local is visible from the line after its
// declaration: c from line 4 on, d from line 6, where look's argument is.
constexpr const char* kDebugChunk =
    "$debug\n"
    "function f(a, b)\n"
    "  local c = a + b\n"
    "  peek()\n"
    "  local d = look(\n"
    "    6)\n"
    "  return c, d\n"
    "end\n"
    "r1, r2 = f(1, 2)\n";

TEST_F(HostTest, LocalsOfADebugFunction) {
  bool peeked = false, looked = false;
  define(0, "peek", [&] {
    peeked = true;
    IxoObject fn = stackedFunction(1);
    ASSERT_NE(fn, 0);
    EXPECT_EQ(currentLine(fn), 4);
    const char* source = nullptr;
    int32_t line = 0;
    funcinfo(fn, &source, &line);
    EXPECT_STREQ(source, "(dostring) >> \"$debug\"");
    EXPECT_EQ(line, 2);
    struct Local {
      int32_t n;
      const char* name;
      float value;
    };
    for (const Local& l : {Local{1, "a", 1}, Local{2, "b", 2}, Local{3, "c", 3}}) {
      const char* name = nullptr;
      IxoObject o = getLocal(fn, l.n, &name);
      ASSERT_NE(o, 0) << l.name;
      EXPECT_EQ(o, fn + l.n + 1);  // past the line slot
      EXPECT_STREQ(name, l.name);
      EXPECT_EQ(getNumber(o), l.value) << l.name;
    }
    // d is not declared yet; there is no local 0 or 50.
    for (int32_t n : {4, 0, -1, 50}) {
      const char* name = "unset";
      EXPECT_EQ(getLocal(fn, n, &name), 0) << n;
      EXPECT_STREQ(name, "unset") << n;
    }
    pushNumber(40);
    EXPECT_EQ(setLocal(fn, 3), 1);
    pushNumber(41);
    EXPECT_EQ(setLocal(fn, 4), 0);
    EXPECT_EQ(top(), currentState->window.base);  // both values were taken
    EXPECT_EQ(getNumber(getLocal(fn, 3, nullptr)), 40);
    // Neither a host function nor no object has locals.
    EXPECT_EQ(getLocal(stackedFunction(0), 1, nullptr), 0);
    EXPECT_EQ(getLocal(0, 1, nullptr), 0);
    pushNumber(1);
    EXPECT_EQ(setLocal(stackedFunction(0), 1), 0);
    EXPECT_EQ(currentLine(stackedFunction(0)), -1);
  });
  define(1, "look", [&] {
    looked = true;
    IxoObject fn = stackedFunction(1);
    EXPECT_EQ(currentLine(fn), 6);
    EXPECT_EQ(getNumber(getLocal(fn, 3, nullptr)), 40);
    // The records name d at line 6, but its slot is where this call's own
    // function sits: not one of f's locals yet.
    ASSERT_EQ(global("f").tag, IXO_T_FUNCTION);
    EXPECT_STREQ(getLocalName(global("f").proto, 4, 6), "d");
    EXPECT_EQ(getLocal(fn, 4, nullptr), 0);
    pushNumber(77);
    EXPECT_EQ(setLocal(fn, 4), 0);
    EXPECT_EQ(tagOf(stackedFunction(0)), IXO_T_CFUNCTION);
    pushNumber(5);
  });
  ASSERT_EQ(doString(kDebugChunk), 0) << (reported.empty() ? "" : reported[0]);
  EXPECT_TRUE(peeked);
  EXPECT_TRUE(looked);
  EXPECT_EQ(globalNumber("r1"), 40);
  EXPECT_EQ(globalNumber("r2"), 5);
}

TEST_F(HostTest, NoLocalsWithoutDebugInformation) {
  bool ran = false;
  define(0, "peek", [&] {
    ran = true;
    IxoObject fn = stackedFunction(1);
    EXPECT_EQ(currentLine(fn), -1);
    EXPECT_EQ(getLocal(fn, 1, nullptr), 0);
    pushNumber(9);
    EXPECT_EQ(setLocal(fn, 1), 0);
  });
  ASSERT_EQ(doString("function g(a) peek() return a end\nr = g(3)"), 0);
  EXPECT_TRUE(ran);
  EXPECT_EQ(globalNumber("r"), 3);
}

// Values piling up through the host API, with few functions active.
TEST_F(HostTest, HostPushesOverflowTheStack) {
  int32_t pushed = 0;
  define(0, "pile", [&] {
    pushed = 0;
    for (;;) {
      pushNumber(pushed);
      pushed++;
    }
  });
  ASSERT_EQ(doString("pile()"), 1);
  EXPECT_EQ(reported, std::vector<std::string>{"Ixo2C - C2Ixo overflow"});
  EXPECT_GT(pushed, 5900);
  EXPECT_EQ(top(), currentState->window.base);

  // The same from the host with no function active.
  reported.clear();
  EXPECT_EQ(raisedMessage([] {
              for (;;) pushString("x");
            }),
            "Ixo2C - C2Ixo overflow");
  adjustTop(0);
  ASSERT_EQ(doString("x = 1"), 0);
}

// Which message depends on whether more than 100 functions are active: the
// main chunk, n + 1 calls of `down` and `pile` itself.
TEST_F(HostTest, OverflowMessageCountsActiveFunctions) {
  define(0, "pile", [] {
    for (;;) pushNil();
  });
  ASSERT_EQ(doString("function down(n) if n > 0 then down(n - 1) else pile() end end"), 0);
  struct Case {
    int levels;
    const char* message;
  };
  const Case cases[] = {{0, "Ixo2C - C2Ixo overflow"},
                        {97, "Ixo2C - C2Ixo overflow"},  // 100 active
                        {98, "stack size overflow"},     // 101 active
                        {300, "stack size overflow"}};
  for (const Case& c : cases) {
    reported.clear();
    EXPECT_EQ(doString(("down(" + std::to_string(c.levels) + ")").c_str()), 1);
    EXPECT_EQ(reported, std::vector<std::string>{c.message}) << c.levels << " levels";
  }
}

// The limit is on the slots in use, like the one on recursion: an overflow
// comes before 6000 values are in use, every caught one at the same count,
// and catching them again and again does not grow the stack.
TEST_F(HostTest, HostPushOverflowRecursAtTheSameCount) {
  std::vector<int32_t> counts;
  for (int run = 0; run < 20; run++) {
    int32_t count = 0;
    EXPECT_EQ(raisedMessage([&] {
                for (;;) {
                  pushNil();
                  count++;
                }
              }),
              "Ixo2C - C2Ixo overflow");
    counts.push_back(count);
    adjustTop(0);
  }
  EXPECT_LE(counts[0], 6000);
  EXPECT_EQ(counts, std::vector<int32_t>(counts.size(), counts[0]));
  EXPECT_LT(currentState->stackLast - currentState->stack, 6000 + 2 * 129);
}

// Unbounded script recursion ends with "stack size overflow", and each later
// overflow comes at the same depth, whether caught by the chunk runner or by
// a host function in the middle of a script.
TEST_F(HostTest, RecursionOverflowsAtTheSameDepth) {
  ASSERT_EQ(doString("function r() depth = depth + 1 r() end"), 0);
  std::vector<float> depths;
  for (int run = 0; run < 3; run++) {
    reported.clear();
    ASSERT_EQ(doString("depth = 0 r()"), 1);
    EXPECT_EQ(reported, std::vector<std::string>{"stack size overflow"});
    depths.push_back(globalNumber("depth"));
  }
  EXPECT_GT(depths[0], 100);
  EXPECT_EQ(depths[1], depths[0]);
  EXPECT_EQ(depths[2], depths[0]);

  std::vector<float> caught;
  define(0, "guard", [&] {
    for (int run = 0; run < 2; run++) {
      beginBlock();  // each run starts from the same top
      pushNumber(0);
      setGlobalByName("depth");
      EXPECT_EQ(callByName("r"), 1);
      EXPECT_EQ(top(), currentState->window.base);
      caught.push_back(globalNumber("depth"));
      endBlock();
    }
    pushNumber(1);
  });
  reported.clear();
  ASSERT_EQ(doString("ok = guard()"), 0);
  EXPECT_EQ(reported, (std::vector<std::string>{"stack size overflow", "stack size overflow"}));
  ASSERT_EQ(caught.size(), 2u);
  EXPECT_EQ(caught[1], caught[0]);
  // Started two frames deeper (the main chunk and guard), so a little less deep.
  EXPECT_LE(caught[0], depths[0]);
  EXPECT_GT(caught[0], depths[0] - 10);
  EXPECT_EQ(globalNumber("ok"), 1);
  ASSERT_EQ(doString("depth = 0 r()"), 1);
  EXPECT_EQ(globalNumber("depth"), depths[0]);
}

TEST_F(HostTest, NilErrorMethodSilencesErrors) {
  ASSERT_EQ(doString("undefinedFunction()"), 1);
  EXPECT_EQ(reported, std::vector<std::string>{"call expression not a function"});
  pushNil();
  IxoObject old = setErrorMethod();
  EXPECT_EQ(top(), currentState->window.base);
  EXPECT_EQ(getCFunction(old), recordError);
  EXPECT_EQ(currentState->errorMethod.tag, IXO_T_NIL);
  reported.clear();
  EXPECT_EQ(doString("undefinedFunction()"), 1);
  EXPECT_EQ(doString("x = "), 1);  // a syntax error is silent too
  EXPECT_TRUE(reported.empty());
  // Putting the old method back reports again; the nil one comes back as an object.
  pushObject(old);
  EXPECT_TRUE(isNil(setErrorMethod()));
  EXPECT_EQ(doString("undefinedFunction()"), 1);
  EXPECT_EQ(reported, std::vector<std::string>{"call expression not a function"});
}
