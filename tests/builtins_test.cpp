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

// What one script leaves behind. The two streams are kept apart, so a test can tell printed
// results from error messages, but not how the two were interleaved.
struct ScriptRun {
  // As doBuffer returned it: in the cases below, 0 when the chunk ran to its end and 1 when an
  // error unwound it.
  int status;
  std::string out;
  std::string err;
};

// Runs the source as one chunk with the default error method.
ScriptRun runScript(const std::string& source) {
  // A new state for each script keeps globals, tags and error methods of one case out of the next.
  // Several expected outputs depend on this, such as the first newtag() giving -8. No library is
  // opened on top, so the scripts can use only what openState itself provides.
  openState();
  // Capturing starts after the state is open and ends before it is closed, so only what the script
  // itself causes to be written is compared.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // The length is passed explicitly, so the chunk is not cut at a terminator. "test" is the chunk
  // name.
  int status = doBuffer(source.data(), int32_t(source.size()), "test");
  // Pushes out what is still in the stdio buffers, so that it counts for this script.
  std::fflush(stdout);
  std::fflush(stderr);
  // Initialisers in braces are evaluated from left to right. Each Get call also ends its capture
  // and gives the stream back, which has to happen before the next runScript starts a new one.
  ScriptRun run{status, testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr()};
  closeState();
  return run;
}

// One row of the table below. The pointers refer to string literals, so the copies that ValuesIn
// makes of the rows stay valid for the whole run.
struct ScriptCase {
  // Describes the row and also becomes part of the test's name, through caseName.
  const char* what;
  // A C string, so it ends at the first NUL. A script that needs a NUL writes the escape with a
  // doubled backslash, "\\0", and leaves it to the script's own string syntax to produce the
  // character.
  const char* source;
  // The exact standard output. print puts a TAB after every value, the last one included, so
  // print(1) is expected as "1\t\n".
  const char* out;
  const char* err;  // what the error method printed
  // Checked apart from err, because neither follows from the other: call in 'x' mode prints "ixo
  // error: x" and the chunk still ends with 0, while error() without a message prints nothing and
  // ends with 1.
  int status;       // of running the chunk
};

// A call among call arguments passes one result, so scripts that look at
// several results assign them first; call (f, t, "p") counts them.
const ScriptCase kCases[] = {
    // print and tostring
    {"print writes each text and a TAB, then a newline", "print(1, nil, 'a')", "1\tnil\ta\t\n", "", 0},
    {"print without arguments writes the newline", "print()", "\n", "", 0},
    {"print calls the global tostring", "tostring = function(x) return '<' .. x .. '>' end print(1, 'b')",
     "<1>\t<b>\t\n", "", 0},
    {"print rejects a tostring result that is not a string", "tostring = function(x) return 1 end print(2)", "",
     "ixo error: `tostring' must return a string to `print'\n", 1},
    {"print reads tostring raw",
     "settagmethod(tag(nil), 'getglobal', function(n, v) return function() return 'm' end end)"
     " tostring = nil print(1)",
     "", "ixo error: call expression not a function\n", 1},
    {"tostring of numbers, strings, nil and nothing",
     "print(tostring(1.5), tostring(3), tostring(1e10), tostring(-0.25), tostring('x'), tostring(nil), tostring())",
     "1.5\t3\t1e+10\t-0.25\tx\tnil\tnil\t\n", "", 0},

    // type and tag
    {"type gives the name of the value's own tag and its tag",
     "function show(a, b) print(a, b) end"
     " local a, b = type({}) show(a, b) a, b = type(1) show(a, b) a, b = type('s') show(a, b)"
     " a, b = type(print) show(a, b) a, b = type(function() end) show(a, b) a, b = type(nil) show(a, b)"
     " a, b = type() show(a, b)",
     "table\t-3\t\nnumber\t-1\t\nstring\t-2\t\nfunction\t-5\t\nfunction\t-4\t\nnil\t-7\t\nnil\t-7\t\n", "", 0},
    {"type of a table with a new tag", "t = {} settag(t, newtag()) a, b = type(t) print(a, b)", "table\t-8\t\n",
     "", 0},
    {"type of user data", "a, b = type(dostring('x = 1')) print(a, b)", "userdata\t0\t\n", "", 0},
    {"tag of nothing, a number, a table and nil", "print(tag(), tag(1), tag({}), tag(nil))", "-7\t-1\t-3\t-7\t\n",
     "", 0},

    // tonumber
    {"tonumber in base 10 converts a number or one numeral",
     "print(tonumber(' 12 '), tonumber(5), tonumber('1e2'), tonumber('1 2'), tonumber('12a'), tonumber({}))",
     "12\t5\t100\tnil\tnil\tnil\t\n", "", 0},
    {"tonumber in base 10 returns nothing when it cannot convert",
     "print(call(tonumber, {'x'}, 'p').n, call(tonumber, {}, 'p').n, call(tonumber, {'x', 16}, 'p').n)",
     "0\t0\t1\t\n", "", 0},
    {"tonumber in other bases",
     "print(tonumber('0x1A', 16), tonumber('z', 36), tonumber('7 ', 8), tonumber('-11', 2), tonumber('0x10', 0),"
     " tonumber('010', 0), tonumber(' ff', 16.9))",
     "26\t35\t7\t-3\t16\t8\t255\t\n", "", 0},
    {"tonumber in another base gives nil for no digit or anything left over",
     "print(tonumber('8', 8), tonumber('', 16), tonumber('  ', 16), tonumber('-', 16), tonumber('1g', 16),"
     " tonumber('1\\0002', 16))",
     "nil\tnil\tnil\tnil\tnil\tnil\t\n", "", 0},
    {"tonumber base 37 is out of range", "tonumber('1', 37)", "",
     "ixo error: bad argument #2 to function `tonumber' (base out of range)\n", 1},
    {"tonumber base 1 is out of range", "tonumber('1', 1)", "",
     "ixo error: bad argument #2 to function `tonumber' (base out of range)\n", 1},
    {"tonumber base -1 is out of range", "tonumber('1', -1)", "",
     "ixo error: bad argument #2 to function `tonumber' (base out of range)\n", 1},
    {"tonumber in another base wants a string first", "tonumber({}, 37)", "",
     "ixo error: bad argument #1 to function `tonumber' (string expected)\n", 1},

    // assert and error
    {"assert of nil has an empty message", "assert(nil)", "", "ixo error: assertion failed!  \n", 1},
    {"assert with a message", "assert(nil, 'm')", "", "ixo error: assertion failed!  m\n", 1},
    {"assert with a message that has no string form", "assert(nil, {})", "", "ixo error: assertion failed!  \n",
     1},
    {"assert of a value passes", "assert(1) assert(0, 'm') print(call(assert, {1}, 'p').n)", "0\t\n", "", 0},
    {"assert without arguments fails", "assert()", "", "ixo error: assertion failed!  \n", 1},
    {"error with a message", "error('boom')", "", "ixo error: boom\n", 1},
    {"error with a number and with nil", "print(call(error, {12}, 'x')) error(nil)", "nil\t\n",
     "ixo error: 12\nixo error: (nil)\n", 1},
    {"error without a message only unwinds", "error() print('not here')", "", "", 1},
    {"error with a table only unwinds", "error({})", "", "", 1},

    // call
    {"call stops at the first nil", "function f(...) return arg.n end print(call(f, {1, nil, 3}))", "1\t\n", "",
     0},
    {"call takes the count from n",
     "function f(...) return arg.n .. ' ' .. arg[3] end print(call(f, {1, nil, 3; n = 3}))", "3 3\t\n", "", 0},
    {"call with a negative or text count",
     "function f(...) return arg.n end print(call(f, {1; n = -3}), call(f, {7, 8; n = ' 1 '}))", "0\t1\t\n", "",
     0},
    {"call returns every result", "a, b, c = call(function(a, b) return b, a, 3 end, {1, 2}) print(a, b, c)",
     "2\t1\t3\t\n", "", 0},
    {"call packs the results", "t = call(function() return 1, 2 end, {}, 'p') print(t.n, t[1], t[2])",
     "2\t1\t2\t\n", "", 0},
    {"call packs no results", "t = call(function() end, {}, 'p') print(t.n, t[1])", "0\tnil\t\n", "", 0},
    {"call in x mode returns nil on failure", "print(call(error, {'x'}, 'x'))", "nil\t\n", "ixo error: x\n", 0},
    {"call without x mode lets the failure go on", "call(error, {'x'}) print('not here')", "", "ixo error: x\n",
     1},
    {"call with an error method uses it and puts the old one back",
     "call(error, {'boom'}, 'x', function(m) print('handler', m) end) error('later')", "handler\tboom\t\n",
     "ixo error: later\n", 1},
    {"call with a nil error method is silent", "print(call(error, {'boom'}, 'x', nil)) error('later')", "nil\t\n",
     "ixo error: later\n", 1},
    {"call puts the old error method back when the failure goes on",
     "print(call(call, {error, {'inner'}, '', function(m) print('h', m) end}, 'x')) error('after')",
     "h\tinner\t\nnil\t\n", "ixo error: after\n", 1},
    {"call of a non-function", "print(call(1, {}, 'x'))", "nil\t\n", "ixo error: call expression not a function\n",
     0},
    {"call wants a table", "call(print, 1)", "", "ixo error: bad argument #2 to function `call' (table expected)\n",
     1},
    {"call wants a function value", "call()", "", "ixo error: bad argument #1 to function `call' (value expected)\n",
     1},

    // dostring and dofile
    {"dostring returns the chunk's results", "a, b = dostring('return 1, 2') print(a, b)", "1\t2\t\n", "", 0},
    {"dostring of a chunk that returns nothing gives a value", "if dostring('x = 1') then print(x) end", "1\t\n",
     "", 0},
    {"dostring of a chunk that fails returns nothing",
     "x = dostring('x = ') print(x) print(call(dostring, {'error(\"e\")'}, 'p').n)", "nil\t\n0\t\n",
     "ixo error: <expression> expected;\n  last token read: `<eof>' at line 1 in chunk `(dostring) >> \"x = \"'\n"
     "ixo error: e\n",
     0},
    {"dostring passes the chunk name", "dostring('x = ', 'mine')", "",
     "ixo error: <expression> expected;\n  last token read: `<eof>' at line 1 in chunk `mine'\n", 0},
    {"dostring refuses pre-compiled code", "dostring('\\27abc')", "",
     "ixo error: `dostring' cannot run pre-compiled code\n", 1},
    {"dostring runs text that holds a NUL", "print(dostring('return \"a\\0b\" .. 1'))", "a\t\n", "", 0},
    {"dofile is silent when the file cannot be opened",
     "print(call(dofile, {'/nonexistent/dir/file.ixo'}, 'p').n)", "0\t\n", "", 0},

    // foreach, foreachvar, next, nextvar
    {"foreach visits key and value", "foreach({10, 20}, function(k, v) print(k, v) end)", "1\t10\t\n2\t20\t\n", "",
     0},
    {"foreach stops at the first result that is not nil",
     "print(foreach({5, 6, 7}, function(k, v) if v == 6 then return k end end))", "2\t\n", "", 0},
    {"foreach returns nothing when every result is nil", "print(call(foreach, {{5}, function(k, v) end}, 'p').n)",
     "0\t\n", "", 0},
    {"foreach over 10000 entries",
     "t = {} i = 1 while i <= 10000 do t[i] = i + 0.5 i = i + 1 end"
     " n = 0 bad = 0 foreach(t, function(k, v) n = n + 1 if v ~= k + 0.5 then bad = bad + 1 end end) print(n, bad)",
     "10000\t0\t\n", "", 0},
    {"foreach whose callback grows the table",
     "t = {1, 2, 3} n = 0 foreach(t, function(k, v) n = n + 1 if v < 1000 then t[v + 100] = v + 100 end end)"
     " print(n >= 3)",
     "1\t\n", "", 0},
    {"foreach lets errors through", "foreach({1}, function(k, v) error('in') end) print('not here')", "",
     "ixo error: in\n", 1},
    {"foreach wants a function", "foreach({}, 1)", "",
     "ixo error: bad argument #2 to function `foreach' (function expected)\n", 1},
    {"foreachvar finds a global", "zzz = 5 print(foreachvar(function(n, v) if v == 5 then return n end end))",
     "zzz\t\n", "", 0},
    {"foreachvar survives a callback that drops globals and collects",
     "a1 = 1 a2 = 2 a3 = 3 n = 0"
     " foreachvar(function(name, v) if type(v) == 'number' and name ~= 'n' then n = n + 1 rawsetglobal(name, nil)"
     " collectgarbage() end end) print(n, a1, a2, a3)",
     "3\tnil\tnil\tnil\t\n", "", 0},
    {"nextvar of nil starts at the newest global", "qq = 1 k, v = nextvar(nil) print(k, v)", "qq\t1\t\n", "", 0},
    {"nextvar walks the same globals as foreachvar",
     "m = 0 n = 0 k = nil k = nextvar(nil) while k do n = n + 1 k = nextvar(k) end"
     " foreachvar(function() m = m + 1 end) print(n == m, n > 30)",
     "1\t1\t\n", "", 0},
    {"nextvar skips globals whose value is nil", "b = 1 a = 1 a = nil k, v = nextvar(nil) print(k, v)",
     "b\t1\t\n", "", 0},
    {"nextvar at the end gives nil",
     "k = nextvar(nil) while k do last = k k = nextvar(k) end print(last, nextvar(last))",
     "assert\tnil\t\n", "", 0},
    {"nextvar of a string that never was a global", "nextvar('never_a_global')", "",
     "ixo error: bad argument #1 to function `nextvar' (variable name expected)\n", 1},
    {"nextvar of a number", "nextvar(1)", "",
     "ixo error: bad argument #1 to function `nextvar' (variable name expected)\n", 1},
    {"next walks a table and ends with one nil",
     "t = {5} k, v = next(t, nil) print(k, v) print(next(t, k), call(next, {t, k}, 'p').n)", "1\t5\t\nnil\t1\t\n",
     "", 0},
    {"next of an absent key", "next({}, 1)", "", "ixo error: bad argument #2 to function `next' (key not found)\n",
     1},
    {"next wants a key", "next({})", "", "ixo error: bad argument #2 to function `next' (value expected)\n", 1},

    // globals and tables
    {"setglobal and rawsetglobal return the value", "print(setglobal('g1', 5), g1, rawsetglobal('g2', 6), g2)",
     "5\t5\t6\t6\t\n", "", 0},
    {"getglobal uses the getglobal method, rawgetglobal does not",
     "settagmethod(tag(nil), 'getglobal', function(n, v) return n .. '!' end)"
     " print(getglobal('undefined1'), rawgetglobal('undefined1'))",
     "undefined1!\tnil\t\n", "", 0},
    {"setglobal uses the setglobal method, rawsetglobal does not",
     "settagmethod(tag(nil), 'setglobal', function(n, o, v) rawsetglobal(n, v * 2) end)"
     " setglobal('h1', 5) rawsetglobal('h2', 5) print(h1, h2)",
     "10\t5\t\n", "", 0},
    {"rawgettable skips the index method",
     "tg = newtag() t = {} settag(t, tg) settagmethod(tg, 'index', function() return 7 end)"
     " print(t.x, rawgettable(t, 'x'))",
     "7\tnil\t\n", "", 0},
    {"rawsettable skips the settable method",
     "tg = newtag() t = {} settag(t, tg) settagmethod(tg, 'settable', function() print('method') end)"
     " t.x = 1 rawsettable(t, 'x', 2) print(rawgettable(t, 'x'), call(rawsettable, {t, 'y', 3}, 'p').n)",
     "method\t\n2\t0\t\n", "", 0},
    {"rawgettable on a non-table", "rawgettable(1, 2)", "",
     "ixo error: indexed expression not a table in rawgettable\n", 1},
    {"rawsettable on a non-table", "rawsettable(1, 2, 3)", "", "ixo error: indexed expression not a table\n", 1},

    // tags and tag methods
    {"newtag counts down", "print(newtag(), newtag())", "-8\t-9\t\n", "", 0},
    {"settagmethod returns the previous method",
     "tg = newtag() print(settagmethod(tg, 'add', print)) print(settagmethod(tg, 'add', 1) == print,"
     " gettagmethod(tg, 'add'))",
     "nil\t\n1\t1\t\n", "", 0},
    {"settagmethod checks the method first", "settagmethod()", "",
     "ixo error: bad argument #3 to function `settagmethod' (value expected)\n", 1},
    {"settagmethod checks the event second", "settagmethod('a', {}, 1)", "",
     "ixo error: bad argument #2 to function `settagmethod' (string expected)\n", 1},
    {"settagmethod checks the tag last", "settagmethod('a', 'add', 1)", "",
     "ixo error: bad argument #1 to function `settagmethod' (number expected)\n", 1},
    {"settagmethod refuses an event the tag does not allow", "settagmethod(tag({}), 'gettable', print)", "",
     "ixo error: settagmethod: cannot change tag method `gettable' for tag -3\n", 1},
    {"gettagmethod checks the event first", "gettagmethod()", "",
     "ixo error: bad argument #2 to function `gettagmethod' (string expected)\n", 1},
    {"copytagmethods checks tagfrom first", "copytagmethods()", "",
     "ixo error: bad argument #2 to function `copytagmethods' (number expected)\n", 1},
    {"copytagmethods copies and returns tagto",
     "a = newtag() b = newtag() settagmethod(a, 'add', print)"
     " print(copytagmethods(b, a), gettagmethod(b, 'add') == print)",
     "-9\t1\t\n", "", 0},
    {"settag returns the table", "t = {} print(settag(t, newtag()) == t, tag(t))", "1\t-8\t\n", "", 0},
    {"settag accepts only tables", "settag(1, newtag())", "",
     "ixo error: bad argument #1 to function `settag' (table expected)\n", 1},
    {"settag wants a tag from newtag", "settag({}, -3)", "", "ixo error: tag -3 is not result of `newtag'\n", 1},
    {"seterrormethod returns the previous method",
     "old = seterrormethod(function(m) print('caught', m) end) print(type(old)) error('x')",
     "function\t\ncaught\tx\t\n", "", 1},

    // collectgarbage and the task functions
    {"collectgarbage returns a number", "print(type(collectgarbage()), type(collectgarbage(100)))",
     "number\tnumber\t\n", "", 0},
};

// Has no set-up of its own: runScript opens and closes the state, so nothing is shared between
// cases through the fixture.
class Builtin : public ::testing::TestWithParam<ScriptCase> {};

// Runs one row and compares all three parts of the outcome. For `assert(nil, 'm')` that is empty
// output, "ixo error: assertion failed!  m\n" on standard error, and status 1.
TEST_P(Builtin, Run) {
  const ScriptCase& c = GetParam();
  ScriptRun run = runScript(c.source);
  // These are EXPECT and not ASSERT so that a failing case reports output, messages and status
  // together; often the message explains the wrong output. The source is added because the test's
  // name holds only the description.
  EXPECT_EQ(run.out, c.out) << c.source;
  EXPECT_EQ(run.err, c.err) << c.source;
  EXPECT_EQ(run.status, c.status) << c.source;
}

// Builds the name that GoogleTest shows for a row. Such names must be unique and may hold only
// letters, digits and underscores, so the description cannot be used as it stands. The first row,
// "print writes each text and a TAB, then a newline", becomes
// "0_print_writes_each_text_and_a_TAB__then_a_newline".
std::string caseName(const ::testing::TestParamInfo<ScriptCase>& info) {
  // The index keeps names unique even when two descriptions become the same after the replacement.
  std::string name = std::to_string(info.index) + "_";
  // The cast is needed because isalnum is undefined for negative values other than EOF, and plain
  // char may be signed.
  for (const char* p = info.param.what; *p != '\0'; p++) name += std::isalnum((unsigned char)*p) ? *p : '_';
  return name;
}

// ValuesIn takes the number of rows from the array, so a new row needs no other change. Inserting
// one in the middle shifts the index in the names of all later rows, which matters to a test
// filter that spells out a number.
INSTANTIATE_TEST_SUITE_P(Script, Builtin, ::testing::ValuesIn(kCases), caseName);

// Stands apart from the table because addresses differ between runs, so the output can only be
// matched against a pattern.
TEST(BuiltinText, PointersAfterTheirKind) {
  // Covers a table, a built-in function, a script function and user data. The last comes from
  // dostring, which gives a user data value when its chunk returns nothing.
  ScriptRun run = runScript("print(tostring({})) print(tostring(print)) print(tostring(function() end))"
                            " print(tostring(dostring('x = 1')))");
  // regex_match has to cover the whole output, so a missing or an extra line fails too. The user
  // data holds a null pointer, hence "(nil)" and not an address; both forms are the way glibc
  // prints %p.
  EXPECT_TRUE(std::regex_match(run.out, std::regex("table: 0x[0-9a-f]+\t\nfunction: 0x[0-9a-f]+\t\n"
                                                   "function: 0x[0-9a-f]+\t\nuserdata: \\(nil\\)\t\n")))
      << run.out;
}

// Needs a real file, unlike the dofile row of the table, which covers only a path that cannot be
// opened.
TEST(BuiltinFile, DofileReturnsTheResultsOfTheFile) {
  std::string path = testing::TempDir() + "builtins_dofile.ixo";
  FILE* f = std::fopen(path.c_str(), "w");
  // ASSERT ends the test here, since the writes below need an open file.
  ASSERT_NE(f, nullptr);
  std::fputs("return 'from', 'file'\n", f);
  // Closing writes out the buffered text, so this must come before the script opens the file.
  std::fclose(f);
  // The path is placed inside a single-quoted script string, so it must not contain a quote or a
  // backslash.
  ScriptRun run = runScript("a, b = dofile('" + path + "') print(a, b)");
  // This is the check that notices a file dofile could not open: dofile then returns nothing
  // without a message, the script prints two nils, and the status is still 0.
  EXPECT_EQ(run.out, "from\tfile\t\n");
  EXPECT_EQ(run.status, 0);
  // Reached even when the expectations above fail, since EXPECT does not leave the test.
  std::remove(path.c_str());
}

// Registration: every name of the table, in table order, then _VERSION.
TEST(BuiltinRegistration, TableOrder) {
  // No script runs here, so the list holds just what opening the state has registered.
  openState();
  std::vector<std::string> listed;
  // The list runs from the newest global to the oldest, as the nextvar cases also show. Inserting
  // each name at the front turns it round: _VERSION is met first and ends up last, behind the
  // names of the table. The cast from the header holds only while gc is the first member of
  // InternedString.
  for (GcHeader* h = currentState->globalList.next; h != nullptr; h = h->next)
    listed.insert(listed.begin(), reinterpret_cast<InternedString*>(h)->text());
  // The extra one is _VERSION, which is not in kBuiltins. This must be an ASSERT, because the loop
  // below indexes listed up to kBuiltinCount and would read past the end of a shorter list.
  ASSERT_EQ(listed.size(), size_t(kBuiltinCount) + 1);
  for (int i = 0; i < kBuiltinCount; i++) EXPECT_EQ(listed[i], kBuiltins[i].name);
  EXPECT_EQ(listed.back(), "_VERSION");
  closeState();
}

// The names are ordinary strings: a collection frees one once its global is
// dropped, and the name interned again is a new string in no global list.
TEST(BuiltinRegistration, NamesAreCollectable) {
  openState();
  // Interning gives back the string that already exists for this text, so this is the very one the
  // built-in is registered under.
  InternedString* name = internString("print");
  // The name must start out unmarked, like a string the collector is free to take.
  EXPECT_EQ(name->gc.marked, 0);
  // Has to come before the collection, because a global with a value keeps its name alive. After
  // the collection `name` may point to freed memory, so the test does not use it again.
  setGlobalValue(name, makeNil());
  int32_t freed = collectGarbage(0);
  // If nothing was freed, the old string is still there and the checks below would say nothing
  // about a new one. The state is closed first because GTEST_SKIP returns from the test.
  if (freed == 0) {
    closeState();
    GTEST_SKIP() << "the collector frees nothing yet";
  }
  InternedString* again = internString("print");
  // A string in no global list has a next pointer that leads to itself. The test looks at this and
  // not at whether the address changed, since the allocator may hand out the freed block again.
  EXPECT_EQ(again->gc.next, &again->gc);
  // On its own this would not show that the string is new, as the old one was set to nil as well;
  // it counts together with the check above.
  EXPECT_EQ(again->globalValue.tag, IXO_T_NIL);
  closeState();
}

}  // namespace
