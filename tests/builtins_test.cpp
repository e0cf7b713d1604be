// The built-in functions, run from scripts in a fresh state each.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "core/lib/builtins.h"
#include "core/object/collector.h"
#include "core/object/istring.h"
#include "core/runtime/run.h"
#include "core/runtime/state.h"

namespace {

struct ScriptRun {
  int status;
  std::string out;
  std::string err;
};

// Runs the source as one chunk with the default error method.
ScriptRun runScript(const std::string& source) {
  openState();
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  int status = doBuffer(source.data(), int32_t(source.size()), "test");
  std::fflush(stdout);
  std::fflush(stderr);
  ScriptRun run{status, testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr()};
  closeState();
  return run;
}

struct ScriptCase {
  const char* what;
  const char* source;
  const char* out;
  const char* err;  // what the error method printed; status 1 when not empty
};

const ScriptCase kCases[] = {
    // print and tostring
    {"print writes each text and a TAB, then a newline", "print(1, nil, 'a')", "1\tnil\ta\t\n", ""},
    {"print without arguments writes the newline", "print()", "\n", ""},
    {"print calls the global tostring", "tostring = function(x) return '<' .. x .. '>' end print(1, 'b')",
     "<1>\t<b>\t\n", ""},
    {"print rejects a tostring result that is not a string", "tostring = function(x) return 1 end print(2)", "",
     "ixo error: `tostring' must return a string to `print'\n"},
    {"tostring of numbers, strings, nil and nothing",
     "print(tostring(1.5), tostring(3), tostring(1e10), tostring(-0.25), tostring('x'), tostring(nil), tostring())",
     "1.5\t3\t1e+10\t-0.25\tx\tnil\tnil\t\n", ""},

    // type and tag
    {"type gives the name of the value's own tag and its tag",
     "print(type({})) print(type(1)) print(type('s')) print(type(print)) print(type(function() end))"
     " print(type(nil)) print(type())",
     "table\t-3\t\nnumber\t-1\t\nstring\t-2\t\nfunction\t-5\t\nfunction\t-4\t\nnil\t-7\t\nnil\t-7\t\n", ""},
    {"type of a table with a new tag", "t = {} settag(t, newtag()) print(type(t))", "table\t-8\t\n", ""},
    {"type of user data", "print(type(dostring('x = 1')))", "userdata\t0\t\n", ""},
    {"tag of nothing, a number and a table", "print(tag(), tag(1), tag({}), tag(nil))", "-7\t-1\t-3\t-7\t\n", ""},

    // tonumber
    {"tonumber in base 10 converts a number or one numeral",
     "print(tonumber(' 12 '), tonumber(5), tonumber('1e2'), tonumber('1 2'), tonumber('12a'), tonumber({}))",
     "12\t5\t100\tnil\tnil\tnil\t\n", ""},
    {"tonumber in base 10 returns nothing when it cannot convert", "print(tonumber('x'))", "\n", ""},
    {"tonumber in other bases",
     "print(tonumber('0x1A', 16), tonumber('z', 36), tonumber('7 ', 8), tonumber('-11', 2), tonumber('0x10', 0),"
     " tonumber('010', 0), tonumber(' ff', 16.9))",
     "26\t35\t7\t-3\t16\t8\t255\t\n", ""},
    {"tonumber in another base gives nil for no digit or anything left over",
     "print(tonumber('8', 8), tonumber('', 16), tonumber('  ', 16), tonumber('-', 16), tonumber('1g', 16),"
     " tonumber('1\\0002', 16))",
     "nil\tnil\tnil\tnil\tnil\tnil\t\n", ""},
    {"tonumber base 37 is out of range", "tonumber('1', 37)", "",
     "ixo error: bad argument #2 to function `tonumber' (base out of range)\n"},
    {"tonumber base 1 is out of range", "tonumber('1', 1)", "",
     "ixo error: bad argument #2 to function `tonumber' (base out of range)\n"},
    {"tonumber base -1 is out of range", "tonumber('1', -1)", "",
     "ixo error: bad argument #2 to function `tonumber' (base out of range)\n"},
    {"tonumber in another base wants a string first", "tonumber({}, 37)", "",
     "ixo error: bad argument #1 to function `tonumber' (string expected)\n"},

    // assert and error
    {"assert of nil has an empty message", "assert(nil)", "", "ixo error: assertion failed!  \n"},
    {"assert with a message", "assert(nil, 'm')", "", "ixo error: assertion failed!  m\n"},
    {"assert with a message that has no string form", "assert(nil, {})", "", "ixo error: assertion failed!  \n"},
    {"assert of a value passes", "assert(1) assert(0, 'm') print('ok')", "ok\t\n", ""},
    {"assert without arguments fails", "assert()", "", "ixo error: assertion failed!  \n"},
    {"error with a message", "error('boom')", "", "ixo error: boom\n"},
    {"error with a number and with nil", "print(call(error, {12}, 'x')) error(nil)", "nil\t\n",
     "ixo error: 12\nixo error: (nil)\n"},
    {"error without a message only unwinds", "error() print('not here')", "", "\x01"},
    {"error with a table only unwinds", "error({})", "", "\x01"},

    // call
    {"call stops at the first nil", "function f(...) return arg.n end print(call(f, {1, nil, 3}))", "1\t\n", ""},
    {"call takes the count from n", "function f(...) return arg.n, arg[3] end print(call(f, {1, nil, 3; n = 3}))",
     "3\t3\t\n", ""},
    {"call with a negative or text count", "function f(...) return arg.n end print(call(f, {1; n = -3}), call(f, {7, 8; n = ' 1 '}))",
     "0\t1\t\n", ""},
    {"call returns every result", "print(call(function(a, b) return b, a, 3 end, {1, 2}))", "2\t1\t3\t\n", ""},
    {"call packs the results", "t = call(function() return 1, 2 end, {}, 'p') print(t.n, t[1], t[2])",
     "2\t1\t2\t\n", ""},
    {"call packs no results", "t = call(function() end, {}, 'p') print(t.n, t[1])", "0\tnil\t\n", ""},
    {"call in x mode returns nil on failure", "print(call(error, {'x'}, 'x'))", "nil\t\n", "ixo error: x\n"},
    {"call without x mode lets the failure go on", "call(error, {'x'}) print('not here')", "", "ixo error: x\n"},
    {"call with an error method uses it and puts the old one back",
     "call(error, {'boom'}, 'x', function(m) print('handler', m) end) error('later')", "handler\tboom\t\n",
     "ixo error: later\n"},
    {"call with a nil error method is silent",
     "print(call(error, {'boom'}, 'x', nil)) error('later')", "nil\t\n", "ixo error: later\n"},
    {"call puts the old error method back when the failure goes on",
     "print(call(call, {error, {'inner'}, '', function(m) print('h', m) end}, 'x')) error('after')",
     "h\tinner\tnil\t\n", "ixo error: after\n"},
    {"call of a non-function", "print(call(1, {}, 'x'))", "nil\t\n", "ixo error: call expression not a function\n"},
    {"call wants a table", "call(print, 1)", "", "ixo error: bad argument #2 to function `call' (table expected)\n"},

    // dostring and dofile
    {"dostring returns the chunk's results", "print(dostring('return 1, 2'))", "1\t2\t\n", ""},
    {"dostring of a chunk that returns nothing gives a value", "if dostring('x = 1') then print(x) end", "1\t\n",
     ""},
    {"dostring of a chunk that fails returns nothing",
     "x = dostring('x = ') print(x) print(dostring('error(\"e\")'))", "nil\t\n\n",
     "ixo error: unexpected symbol;\n  last token read: `(eof)' at line 1 in chunk `(dostring) >> \"x = \"'\n"
     "ixo error: e\n"},
    {"dostring passes the chunk name", "dostring('x = ', 'mine')", "",
     "ixo error: unexpected symbol;\n  last token read: `(eof)' at line 1 in chunk `mine'\n"},
    {"dostring refuses pre-compiled code", "dostring('\\27abc')", "",
     "ixo error: `dostring' cannot run pre-compiled code\n"},
    {"dostring runs text that holds a NUL", "print(dostring('return \"a\\0b\" .. 1'))", "a\t\n", ""},
    {"dofile is silent when the file cannot be opened", "print(dofile('/nonexistent/dir/file.ixo')) print('on')",
     "\non\t\n", ""},

    // foreach, foreachvar, next, nextvar
    {"foreach visits key and value", "foreach({10, 20}, function(k, v) print(k, v) end)", "1\t10\t\n2\t20\t\n", ""},
    {"foreach stops at the first result that is not nil",
     "print(foreach({5, 6, 7}, function(k, v) if v == 6 then return k end end))", "2\t\n", ""},
    {"foreach returns nothing when every result is nil", "print(foreach({5}, function(k, v) end))", "\n", ""},
    {"foreach over 10000 entries",
     "t = {} i = 1 while i <= 10000 do t[i] = i i = i + 1 end"
     " n = 0 s = 0 foreach(t, function(k, v) n = n + 1 s = s + v end) print(n, s)",
     "10000\t50005000\t\n", ""},
    {"foreach whose callback grows the table",
     "t = {1, 2, 3} n = 0 foreach(t, function(k, v) n = n + 1 if v < 1000 then t[v + 100] = v + 100 end end)"
     " print(n >= 3)",
     "1\t\n", ""},
    {"foreach lets errors through", "foreach({1}, function(k, v) error('in') end) print('not here')", "",
     "ixo error: in\n"},
    {"foreach wants a function", "foreach({}, 1)", "",
     "ixo error: bad argument #2 to function `foreach' (function expected)\n"},
    {"foreachvar finds a global", "zzz = 5 print(foreachvar(function(n, v) if v == 5 then return n end end))",
     "zzz\t\n", ""},
    {"foreachvar survives a callback that drops globals and collects",
     "a1 = 1 a2 = 2 a3 = 3 n = 0"
     " foreachvar(function(name, v) if type(v) == 'number' and name ~= 'n' then n = n + 1 rawsetglobal(name, nil)"
     " collectgarbage() end end) print(n, a1, a2, a3)",
     "3\tnil\tnil\tnil\t\n", ""},
    {"nextvar of nil starts at the newest global", "qq = 1 print(nextvar(nil))", "qq\t1\t\n", ""},
    {"nextvar walks the same globals as foreachvar",
     "m = 0 n = 0 k = nil k = nextvar(nil) while k do n = n + 1 k = nextvar(k) end"
     " foreachvar(function() m = m + 1 end) print(n == m, n > 30)",
     "1\t1\t\n", ""},
    {"nextvar skips globals whose value is nil", "b = 1 a = 1 a = nil print(nextvar(nil))", "b\t1\t\n", ""},
    {"nextvar of a string that never was a global", "nextvar('never_a_global')", "",
     "ixo error: bad argument #1 to function `nextvar' (variable name expected)\n"},
    {"nextvar of a number", "nextvar(1)", "",
     "ixo error: bad argument #1 to function `nextvar' (variable name expected)\n"},
    {"next walks a table and ends with one nil", "t = {5} k, v = next(t, nil) print(k, v) print(next(t, k))",
     "1\t5\t\nnil\t\n", ""},
    {"next of an absent key", "next({}, 1)", "", "ixo error: bad argument #2 to function `next' (key not found)\n"},
    {"next wants a key", "next({})", "", "ixo error: bad argument #2 to function `next' (value expected)\n"},

    // globals and tables
    {"setglobal and rawsetglobal return the value", "print(setglobal('g1', 5), g1, rawsetglobal('g2', 6), g2)",
     "5\t5\t6\t6\t\n", ""},
    {"getglobal uses the getglobal method, rawgetglobal does not",
     "settagmethod(tag(nil), 'getglobal', function(n, v) return n .. '!' end)"
     " print(getglobal('undefined1'), rawgetglobal('undefined1'))",
     "undefined1!\tnil\t\n", ""},
    {"setglobal uses the setglobal method, rawsetglobal does not",
     "settagmethod(tag(nil), 'setglobal', function(n, o, v) rawsetglobal(n, v * 2) end)"
     " setglobal('h1', 5) rawsetglobal('h2', 5) print(h1, h2)",
     "10\t5\t\n", ""},
    {"rawgettable skips the index method",
     "tg = newtag() t = {} settag(t, tg) settagmethod(tg, 'index', function() return 7 end)"
     " print(t.x, rawgettable(t, 'x'))",
     "7\tnil\t\n", ""},
    {"rawsettable skips the settable method",
     "tg = newtag() t = {} settag(t, tg) settagmethod(tg, 'settable', function() print('method') end)"
     " t.x = 1 rawsettable(t, 'x', 2) print(rawgettable(t, 'x'))",
     "method\t\n2\t\n", ""},
    {"rawgettable on a non-table", "rawgettable(1, 2)", "",
     "ixo error: indexed expression not a table in rawgettable\n"},
    {"rawsettable on a non-table", "rawsettable(1, 2, 3)", "", "ixo error: indexed expression not a table\n"},

    // tags and tag methods
    {"newtag counts down", "print(newtag(), newtag())", "-8\t-9\t\n", ""},
    {"settagmethod returns the previous method",
     "tg = newtag() print(settagmethod(tg, 'add', print)) print(settagmethod(tg, 'add', 1) == print,"
     " gettagmethod(tg, 'add'))",
     "nil\t\n1\t1\t\n", ""},
    {"settagmethod checks the method first", "settagmethod()", "",
     "ixo error: bad argument #3 to function `settagmethod' (value expected)\n"},
    {"settagmethod checks the event second", "settagmethod('a', {}, 1)", "",
     "ixo error: bad argument #2 to function `settagmethod' (string expected)\n"},
    {"settagmethod checks the tag last", "settagmethod('a', 'add', 1)", "",
     "ixo error: bad argument #1 to function `settagmethod' (number expected)\n"},
    {"gettagmethod checks the event first", "gettagmethod()", "",
     "ixo error: bad argument #2 to function `gettagmethod' (string expected)\n"},
    {"copytagmethods checks tagfrom first", "copytagmethods()", "",
     "ixo error: bad argument #2 to function `copytagmethods' (number expected)\n"},
    {"copytagmethods copies and returns tagto",
     "a = newtag() b = newtag() settagmethod(a, 'add', print) print(copytagmethods(b, a), gettagmethod(b, 'add') == print)",
     "-9\t1\t\n", ""},
    {"settag returns the table", "t = {} print(settag(t, newtag()) == t, tag(t))", "1\t-8\t\n", ""},
    {"settag accepts only tables", "settag(1, newtag())", "",
     "ixo error: bad argument #1 to function `settag' (table expected)\n"},
    {"seterrormethod returns the previous method",
     "old = seterrormethod(function(m) print('caught', m) end) print(type(old)) error('x')", "function\t-5\t\ncaught\tx\t\n",
     "\x01"},

    // collectgarbage and the task functions
    {"collectgarbage returns a number", "print(type(collectgarbage()), type(collectgarbage(100)))", "number\tnumber\t\n",
     ""},
    {"the task functions are not yet available", "start_script()", "",
     "ixo error: built-in function `start_script' is not yet available\n"},
    {"break_here is not yet available", "break_here()", "",
     "ixo error: built-in function `break_here' is not yet available\n"},
};

class Builtin : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(Builtin, Run) {
  const ScriptCase& c = GetParam();
  ScriptRun run = runScript(c.source);
  EXPECT_EQ(run.out, c.out) << c.source;
  // "\x01" stands for a failure that prints nothing.
  bool silentFailure = std::strcmp(c.err, "\x01") == 0;
  EXPECT_EQ(run.err, silentFailure ? "" : c.err) << c.source;
  EXPECT_EQ(run.status, (silentFailure || *c.err != '\0') ? 1 : 0) << c.source;
}

std::string caseName(const ::testing::TestParamInfo<ScriptCase>& info) {
  std::string name = std::to_string(info.index) + "_";
  for (const char* p = info.param.what; *p != '\0'; p++) name += std::isalnum((unsigned char)*p) ? *p : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Script, Builtin, ::testing::ValuesIn(kCases), caseName);

TEST(BuiltinText, PointersAfterTheirKind) {
  ScriptRun run = runScript("print(tostring({})) print(tostring(print)) print(tostring(function() end))"
                            " print(tostring(dostring('x = 1')))");
  EXPECT_TRUE(std::regex_match(run.out, std::regex("table: 0x[0-9a-f]+\t\nfunction: 0x[0-9a-f]+\t\n"
                                                   "function: 0x[0-9a-f]+\t\nuserdata: \\(nil\\)\t\n")))
      << run.out;
}

TEST(BuiltinFile, DofileReturnsTheResultsOfTheFile) {
  std::string path = testing::TempDir() + "builtins_dofile.ixo";
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("return 'from', 'file'\n", f);
  std::fclose(f);
  ScriptRun run = runScript("print(dofile('" + path + "'))");
  EXPECT_EQ(run.out, "from\tfile\t\n");
  EXPECT_EQ(run.status, 0);
  std::remove(path.c_str());
}

// Registration: every name of the table, in table order, each an ordinary
// string that a collection frees once the global is dropped.
TEST(BuiltinRegistration, TableOrderAndCollectableNames) {
  openState();
  std::vector<std::string> listed;
  for (GcHeader* h = currentState->globalList.next; h != nullptr; h = h->next)
    listed.insert(listed.begin(), reinterpret_cast<InternedString*>(h)->text());
  ASSERT_EQ(listed.size(), size_t(kBuiltinCount) + 1);
  for (int i = 0; i < kBuiltinCount; i++) EXPECT_EQ(listed[i], kBuiltins[i].name);
  EXPECT_EQ(listed.back(), "_VERSION");

  InternedString* name = internString("print");
  EXPECT_EQ(name->gc.marked, 0);
  setGlobalValue(name, makeNil());
  collectGarbage(0);
  InternedString* again = internString("print");
  EXPECT_EQ(again->gc.next, &again->gc);  // a new string, in no global list
  EXPECT_EQ(again->globalValue.tag, IXO_T_NIL);
  closeState();
}

}  // namespace
