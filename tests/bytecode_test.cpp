/*
 * Checks the chunk format byte by byte: how code decodes, what the writer produces, what the
 * loader accepts or rejects, and whether a tree survives being written and read back. Prototypes
 * are built by hand or compiled from source, turned into a string by dumpToString, and read
 * through an InputStream by repeated loadChunk calls, which return null once the input ends
 * between chunks. Expected bytes are assembled by small helpers here instead of being taken from
 * the writer, so both sides are held to the format and not just to each other. Within a test both
 * sides use the same interned strings, so strings are compared by pointer.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "compiler/dump.h"
#include "compiler/print.h"
#include "core/frontend/codegen.h"
#include "core/frontend/parser.h"
#include "core/bytecode/chunk.h"
#include "core/bytecode/opcode.h"
#include "core/bytecode/undump.h"
#include "core/frontend/stream.h"
#include "tests/proto_support.h"
#include "tests/support.h"

// ---------------------------------------------------------------- decoding

namespace {

// The code is a whole block including its two leading bytes, and position is a byte offset into
// it, which may lie outside the block on purpose.
struct DecodeCase {
  std::vector<uint8_t> code;
  int32_t position;
  DecodedInstruction expected;
};

}  // namespace

TEST_F(StateTest, DecodesEveryOperandShape) {
  // Offsets 0 and 1 are decoded by position, not by opcode: 4 is STACK 4, and the next byte is
  // ARGS 63 for 63 but VARARGS 3 for 67, which is 67 - 64. Ordinary instructions therefore start
  // at offset 2. Word operands inside code have the low byte first, so 0x2C, 0x01 is 300, while
  // counts and lengths in a chunk file have the high byte first.
  const DecodeCase cases[] = {
      {{4, 67, 0}, 0, {"STACK", 1, kOpStack, kOpStack, 4, 0}},
      {{4, 67, 0}, 1, {"VARARGS", 1, kOpVarargs, kOpVarargs, 3, 0}},
      {{4, 63, 0}, 1, {"ARGS", 1, kOpArgs, kOpArgs, 63, 0}},
      {{4, 0, 14, 0}, 2, {"PUSHCONSTANT5", 1, PUSHCONSTANT5, PUSHCONSTANT, 5, 0}},
      {{4, 0, 17, 0x2C, 0x01, 0}, 2, {"PUSHCONSTANTW", 3, PUSHCONSTANTW, PUSHCONSTANT, 300, 0}},
      {{4, 0, 88, 0x02, 0x00, 10, 0}, 2, {"SETLISTW", 4, SETLISTW, SETLIST, 2, 10}},
      {{4, 0, 86, 3, 7, 0}, 2, {"SETLIST", 3, SETLIST, SETLIST, 3, 7}},
      {{4, 0, 87, 9, 0}, 2, {"SETLIST0", 2, SETLIST0, SETLIST, 9, 0}},
      {{4, 0, 120, 255, 2, 0}, 2, {"CALLFUNC", 3, CALLFUNC, CALLFUNC, 255, 2}},
      {{4, 0, 122, 3, 0}, 2, {"CALLFUNC1", 2, CALLFUNC1, CALLFUNC, 3, 0}},
      {{4, 0, 117, 5, 0}, 2, {"CLOSURE", 2, CLOSURE, CLOSURE, 5, 0}},
      {{4, 0, 119, 0}, 2, {"CLOSURE1", 1, CLOSURE1, CLOSURE, 1, 0}},
      {{4, 0, 97, 0}, 2, {"ADDOP", 1, ADDOP, ADDOP, -1, 0}},
      {{4, 0, 200, 0}, 2, {"NOP", 1, kOpNop, kOpNop, -1, 0}},
      // Cut off by the end of the block: one byte, so walks still advance.
      {{4, 0, 17, 0x2C}, 2, {"NOP", 1, kOpNop, kOpNop, -1, 0}},
      {{4, 0, 88, 1, 0}, 2, {"NOP", 1, kOpNop, kOpNop, -1, 0}},
      {{4, 0, 0}, 3, {"NOP", 1, kOpNop, kOpNop, -1, 0}},
      {{4, 0, 0}, -1, {"NOP", 1, kOpNop, kOpNop, -1, 0}},
  };
  for (const DecodeCase& c : cases) {
    const DecodedInstruction& e = c.expected;
    // Several rows expect NOP, so the trace needs the position as well as the name.
    SCOPED_TRACE(std::string(e.name) + " at " + std::to_string(c.position));
    FunctionProto* f = buildProto(c.code);
    // Each field is compared below, so the decoder has to fill in the operands an instruction
    // lacks too: -1 for a missing first operand and 0 for a missing second one.
    DecodedInstruction d;
    EXPECT_EQ(decodeInstruction(f, c.position, &d), e.size);
    EXPECT_STREQ(d.name, e.name);
    EXPECT_EQ(d.size, e.size);
    EXPECT_EQ(d.opcode, e.opcode);
    EXPECT_EQ(d.family, e.family);
    EXPECT_EQ(d.operand, e.operand);
    EXPECT_EQ(d.operand2, e.operand2);
  }
}

TEST_F(StateTest, CodeSizeStopsAtEndcodeOrAtTheBlock) {
  // The size includes the two leading bytes and ENDCODE. The zero at offset 1 is the argument
  // count and must not be taken for the end, hence 3 and not 2.
  EXPECT_EQ(codeSize(buildProto({2, 0, 0})), 3);
  EXPECT_EQ(codeSize(buildProto({2, 0, 9, 0, 127, 0})), 4);  // bytes after ENDCODE are not counted
  EXPECT_EQ(codeSize(buildProto({2, 0, 9, 7})), 4);          // no ENDCODE, last instruction cut off
  EXPECT_EQ(codeSize(buildProto({})), 0);
}

TEST(OpcodeTable, FamiliesGiveTheCanonicalEncodings) {
  // GETGLOBAL 7 is the short form 38, 8 the byte form, 300 the word form 39.
  EXPECT_EQ(shortFormCount(GETGLOBAL), 8);
  // A family lies in one run: the byte form, then the short forms for 0 to 7, then the word form.
  // With GETGLOBAL at 30, operand n has the short form 30 + 1 + n, so 7 gives 38, and the word
  // form follows at 39.
  EXPECT_EQ(GETGLOBAL + 7 + 1, 38);
  EXPECT_EQ(wideForm(GETGLOBAL), 39);
  EXPECT_EQ(shortFormCount(PUSHCONSTANT), 8);
  EXPECT_EQ(wideForm(PUSHCONSTANT), PUSHCONSTANTW);
  EXPECT_EQ(shortFormCount(JMP), 0);
  EXPECT_EQ(wideForm(JMP), JMPW);
  // The result -1 means that a family has no word form. That does not depend on short forms: JMP
  // has a word form but no short ones, CLOSURE has two short forms but no word form.
  EXPECT_EQ(wideForm(PUSHLOCAL), -1);
  EXPECT_EQ(shortFormCount(CLOSURE), 2);
  EXPECT_EQ(wideForm(CLOSURE), -1);
  // Each row must sit at the index of its own opcode, so that a code byte can index the table
  // directly.
  for (int op = 0; op < kOpcodeCount; op++) EXPECT_EQ(opcodeTable[op].opcode, op);
}

// ------------------------------------------------------------------ writing

namespace {

// High byte first, as lines, counts and string lengths are stored in a chunk: 300 becomes 0x01,
// 0x2C.
std::string word(int w) { return std::string{char((w >> 8) & 0xFF), char(w & 0xFF)}; }

// The code size takes four bytes, high byte first. The argument is unsigned so that the loader
// tests can also ask for 0xFFFFFFFF.
std::string size32(uint32_t n) {
  return std::string{char(n >> 24), char((n >> 16) & 0xFF), char((n >> 8) & 0xFF), char(n & 0xFF)};
}

// Taking int values lets a list hold bytes such as 0xBF, which would be a narrowing error in a
// list of char where char is signed.
std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s += char(b);
  return s;
}

// A stored string: length word (with the NUL), then the masked bytes.
std::string stored(const std::string& text) {
  // The length counts the closing NUL, so "x" is stored with length 2. That NUL is masked like the
  // other bytes, and zero XOR the mask is the mask itself.
  std::string s = word(int(text.size()) + 1);
  for (char c : text) s += char(uint8_t(c) ^ stringMask);
  s += char(stringMask);
  return s;
}

// Ten bytes: the mark, three signature letters, the version, the size and format of numbers, and
// three test bytes. The parameters let the loader tests spoil one field at a time.
std::string chunkHeader(int version = 0x31, int size = 4, int format = 'F') {
  return bytes({0x1B, 'I', 'x', 'o', version, size, format, 0x0A, 0xBF, 0x17});
}

// A function record with the code STACK 2, ARGS 0, ENDCODE and the given
// constant and sub-function sections.
std::string record(const std::string& constants = word(0), const std::string& subs = "$",
                   const std::string& locals = word(0)) {
  // The bytes run line, name, code size, code, constants, locals, sub-functions. Locals come
  // before sub-functions here although the parameters are in the other order. The second zero word
  // stands for a function without a name.
  return word(0) + word(0) + size32(3) + bytes({2, 0, 0}) + constants + locals + subs;
}

}  // namespace

TEST_F(StateTest, WritesTheRecordLayout) {
  FunctionProto* inner = buildProto({1, 1, 0}, {}, {}, 3, "m.ixo", false);
  // The 0xEE after ENDCODE must not reach the file: the block has seven bytes and the written size
  // is 6.
  FunctionProto* main = buildProto({3, 0, 9, 10, 11, 0, 0xEE}, {str("x"), makeNumber(2.5f), makeProto(inner)}, {},
                                   0, "m.ixo", false);
  // A function constant leaves just an "F" in the constant table. Its record follows after the
  // locals, introduced by "#" and the constant's index, here 2, and "$" closes the list of each
  // function. Numbers are stored low byte first: 2.5 is 0x40200000 and becomes 00 00 20 40.
  std::string expected = chunkHeader() + word(0) + stored("m.ixo") + size32(6) + bytes({3, 0, 9, 10, 11, 0}) +
                         word(3) + "S" + stored("x") + "N" + bytes({0x00, 0x00, 0x20, 0x40}) + "F" + word(0) +
                         "#" + word(2) + word(3) + stored("m.ixo") + size32(3) + bytes({1, 1, 0}) + word(0) +
                         word(0) + "$" + "$";
  EXPECT_EQ(dumpToString({main}), expected);
}

TEST_F(StateTest, WritesNumbersNamesAndLocalRecords) {
  FunctionProto* f = buildProto({2, 0, 0}, {makeNumber(1.0f), makeNil()}, {{"a", 1}, {nullptr, 4}}, 0, "abcde");
  std::string chunk = dumpToString({f});
  // The name starts after the ten header bytes and the two of the line. It takes 8 bytes: the
  // length word, five letters and the NUL.
  std::string name = chunk.substr(12, 8);
  EXPECT_EQ(name, bytes({0x00, 0x06, 'a' ^ 0xFF, 'b' ^ 0xFF, 'c' ^ 0xFF, 'd' ^ 0xFF, 'e' ^ 0xFF, 0xFF}));
  // Skips header, line and name (20 bytes), the code size (4) and the code (3), which leaves
  // constants, locals and the closing "$". Nil is the single byte 7 with no value after it. The
  // local count 2 leaves out the terminator, and a record without a name gets a zero length.
  std::string tail = chunk.substr(20 + 4 + 3);
  EXPECT_EQ(tail, word(2) + "N" + bytes({0x00, 0x00, 0x80, 0x3F}) + bytes({0x07}) + word(2) + word(1) + stored("a") +
                      word(4) + word(0) + "$");
}

TEST_F(StateTest, WriterFailuresAndWarning) {
  FILE* sink = std::fopen("/dev/null", "wb");
  ASSERT_NE(sink, nullptr);
  // The null pointer does no harm because the message needs just the tag and the index of the
  // constant.
  Value table;
  table.tag = IXO_T_TABLE;
  table.pointer = nullptr;
  EXPECT_EQ(raisedMessage([&] { dumpChunk(buildProto({2, 0, 0}, {makeNumber(1), table}), sink); }),
            "cannot dump constant #1: type=-3 [table]");

  // The length word holds at most 65535 including the NUL. So 65534 characters just fit, while
  // 65535 need 65536 and must raise an error. The switch from 'a' to 'b' after 32 characters shows
  // where the message cuts the text.
  std::string longest(65534, 'q');
  std::string tooLong = std::string(32, 'a') + std::string(65535 - 32, 'b');
  EXPECT_EQ(raisedMessage([&] { dumpChunk(buildProto({2, 0, 0}, {str(tooLong.c_str())}), sink); }),
            "string too long (65536 bytes): \"" + std::string(32, 'a') + "...\"");
  std::fclose(sink);
  std::string chunk = dumpToString({buildProto({2, 0, 0}, {str(longest.c_str())}, {}, 0, nullptr)});
  // A null name takes just its zero word, so the constants start at 10 + 2 + 2 + 4 + 3 = 21.
  EXPECT_EQ(chunk.substr(10 + 2 + 2 + 4 + 3, 5), word(1) + "S" + bytes({0xFF, 0xFF}));
  EXPECT_EQ(chunk.size(), size_t(10 + 2 + 2 + 4 + 3 + 3 + 2 + 65535 + 2 + 1));

  // The code is longer than a 16-bit size can express. The walk has to pass all the 127 bytes and
  // stop at the last zero for the reported size to be 70000.
  std::vector<uint8_t> big(70000, 127);
  big[0] = 1;
  big[1] = 0;
  big.back() = 0;
  testing::internal::CaptureStderr();
  std::string written = dumpToString({buildProto(big, {}, {}, 7, "big.ixo")});
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ixoc: warning: \"big.ixo\":7 code too long for 16-bit machines (70000 bytes)\n");
  // The warning does not stop the writer, and the full size is still stored in four bytes. The 10
  // before it is the stored name: length word, seven letters and NUL.
  EXPECT_EQ(written.substr(10 + 2 + 10, 4), size32(70000));
}

// ------------------------------------------------------------------ loading

namespace {

// The message loading raises, or "ok" when every chunk loads.
std::string loadMessage(const std::string& file) {
  InputStream stream;
  openBufferStream(&stream, file.data(), int32_t(file.size()), "t.ixo");
  return raisedMessage([&] {
    // A null result means the input ended between two chunks, so an empty file counts as loaded.
    // An end inside a chunk raises instead.
    while (loadChunk(&stream) != nullptr) {
    }
    // raisedMessage reports what was thrown, so success is thrown as well and one comparison
    // covers both outcomes.
    throw IxoError("ok");
  });
}

}  // namespace

TEST_F(StateTest, LoaderMessages) {
  const std::string good = chunkHeader() + record();
  // Constant 0 is a string and constant 1 a function still to be filled, so index 1 is the valid
  // target, 0 has the wrong type and 2 is past the end.
  const std::string protoConst = word(2) + "S" + stored("s") + "F";
  // Type bytes are negated tags, so byte 9 is reported as type=-9; the letters S, N and F have the
  // numeric equals 2, 1 and 4. The number signature joins format and size: 'F' is 0x46, and with
  // size 4 this gives 0x4604. The rows with huge counts hold far less data than they announce and
  // must end in the ordinary end-of-file message.
  const struct {
    const char* what;
    std::string file;
    const char* message;
  } cases[] = {
      {"empty file", "", "ok"},
      {"one chunk", good, "ok"},
      {"two chunks", good + good, "ok"},
      {"any test bytes", chunkHeader().substr(0, 7) + "xyz" + record(), "ok"},
      {"old type bytes", chunkHeader() + record(word(3) + bytes({2}) + stored("s") + bytes({1, 0, 0, 0, 0, 4}),
                                                "#" + word(2) + record() + "$"),
       "ok"},
      {"not a chunk", "\x1CIxo", "t.ixo is not a Ixo binary file"},
      {"chunk after garbage", good + "x", "t.ixo is not a Ixo binary file"},
      {"only the mark", "\x1B", "unexpected end of file in t.ixo"},
      {"bad signature", "\x1BIxO", "bad signature in t.ixo"},
      {"first signature byte", "\x1BX", "bad signature in t.ixo"},
      {"too new", chunkHeader(0x32), "t.ixo too new: version=0x32; expected at most 0x31"},
      {"too old", chunkHeader(0x30), "t.ixo too old: version=0x30; expected at least 0x31"},
      {"number size", chunkHeader(0x31, 8), "unknown number signature in t.ixo: read 0x4608; expected 0x4604"},
      {"number format", chunkHeader(0x31, 4, 'D'), "unknown number signature in t.ixo: read 0x4404; expected 0x4604"},
      {"constant type 9", chunkHeader() + record(word(1) + bytes({9})), "bad constant #0 in t.ixo: type=-9 [mark]"},
      {"constant type 0", chunkHeader() + record(word(2) + bytes({7, 0})),
       "bad constant #1 in t.ixo: type=0 [userdata]"},
      {"constant type 13", chunkHeader() + record(word(1) + bytes({13})), "bad constant #0 in t.ixo: type=-13 [?]"},
      {"string constant with no string", chunkHeader() + record(word(1) + "S" + word(0)),
       "bad constant #0 in t.ixo: type=-2 [string]"},
      {"function into a string", chunkHeader() + record(protoConst, "#" + word(0) + record() + "$"),
       "trying to load function into nonfunction constant (type=-2)"},
      {"index past the table", chunkHeader() + record(protoConst, "#" + word(2) + record() + "$"),
       "bad subfunction index 2 in t.ixo"},
      {"index with no table", chunkHeader() + record(word(0), "#" + word(0)), "bad subfunction index 0 in t.ixo"},
      {"missing subfunction", chunkHeader() + record(protoConst, "$"), "missing subfunction #1 in t.ixo"},
      {"bad list byte", chunkHeader() + record(word(0), "x"), "invalid subfunction type x"},
      {"huge code size", chunkHeader() + word(0) + word(0) + size32(0xFFFFFFFF) + bytes({2, 0, 0}),
       "unexpected end of file in t.ixo"},
      {"huge constant count", chunkHeader() + word(0) + word(0) + size32(3) + bytes({2, 0, 0}) + word(0xFFFF) + "N",
       "unexpected end of file in t.ixo"},
      {"huge local count", chunkHeader() + record(word(0), "$", word(0xFFFF) + word(1)),
       "unexpected end of file in t.ixo"},
      {"string past the end", chunkHeader() + word(0) + word(0xFFFF) + "abc", "unexpected end of file in t.ixo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(loadMessage(c.file), c.message);
  }
}

TEST_F(StateTest, EveryTruncationIsAnUnexpectedEnd) {
  FunctionProto* inner = buildProto({1, 1, 22, 0}, {makeNumber(3)}, {{"p", 2}}, 2, "cut.ixo");
  // The tree mixes strings, a number, nil, a nested function and locals with and without names, so
  // the cuts fall inside many kinds of field.
  FunctionProto* main = buildProto({2, 0, 9, 10, 0}, {str("name"), makeProto(inner), makeNil()},
                                   {{"a", 1}, {nullptr, 3}}, 0, "cut.ixo");
  std::string file = dumpToString({main});
  ASSERT_EQ(loadMessage(file), "ok");
  // Starts at 1 because the empty prefix is a valid file with no chunks, and stops short of the
  // full size, which was checked above.
  for (size_t n = 1; n < file.size(); n++) {
    SCOPED_TRACE(n);
    EXPECT_EQ(loadMessage(file.substr(0, n)), "unexpected end of file in t.ixo");
  }
}

TEST_F(StateTest, NestingIsBounded) {
  // Each level holds one prototype constant filled by the next level.
  auto nested = [](int levels) {
    // The records nest, so the closing "$" of each level has to come after everything inside it;
    // the two halves are collected separately and joined around the innermost record.
    std::string open, close;
    for (int i = 0; i < levels; i++) {
      open += word(1) + word(0) + size32(3) + bytes({1, 0, 0}) + word(1) + "F" + word(0) + "#" + word(0);
      close += "$";
    }
    return chunkHeader() + open + record() + close;
  };
  // With the innermost record, 199 levels make 200 functions, the most that are accepted. The last
  // case shows that the depth reached by the loader is bounded and does not follow the input.
  EXPECT_EQ(loadMessage(nested(199)), "ok");
  EXPECT_EQ(loadMessage(nested(200)), "too many nested functions in t.ixo");
  EXPECT_EQ(loadMessage(nested(20000)), "too many nested functions in t.ixo");
}

TEST_F(StateTest, LoadsStringsAndLargeCodeFromAFile) {
  std::vector<uint8_t> code(200000, 0xFF);
  code[0] = 9;
  code[1] = 66;
  code[150000] = 0;  // the writer stops here
  FunctionProto* f = buildProto(code, {str("")}, {}, 0, "file.ixo");
  // The code exceeds 16 bits, so writing it warns; the text is captured to keep it out of the test
  // output.
  testing::internal::CaptureStderr();
  std::string chunk = dumpToString({f});
  testing::internal::GetCapturedStderr();
  // A stored name of length word 1 is the empty string, a zero word none.
  std::string second = chunkHeader() + word(5) + stored("") + size32(3) + bytes({2, 0, 0}) + word(0) +
                       word(1) + word(9) + word(0) + "$";
  FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  std::fwrite(chunk.data(), 1, chunk.size(), file);
  std::fwrite(second.data(), 1, second.size(), file);
  // The third copy is cut at 70000 bytes, well inside its code of 150001 bytes, for the failure
  // checked at the end.
  std::fwrite(chunk.data(), 1, 70000, file);
  std::rewind(file);
  InputStream stream;
  openFileStream(&stream, file, "file.ixo");

  FunctionProto* loaded = loadChunk(&stream);
  ASSERT_EQ(loaded->codeLength, 150001);
  EXPECT_EQ(std::vector<uint8_t>(loaded->code, loaded->code + 150001),
            std::vector<uint8_t>(code.begin(), code.begin() + 150001));
  EXPECT_EQ(loaded->consts[0].string, internString(""));

  FunctionProto* empty = loadChunk(&stream);
  EXPECT_EQ(empty->definedAtLine, 5);
  EXPECT_EQ(empty->sourceName, internString(""));
  ASSERT_NE(empty->localVarInfo, nullptr);
  EXPECT_EQ(empty->localVarInfo[0].line, 9);
  EXPECT_EQ(empty->localVarInfo[0].name, nullptr);
  // The file holds one local record; the loader appends the terminator with line -1.
  EXPECT_EQ(empty->localVarInfo[1].line, -1);

  EXPECT_EQ(raisedMessage([&] { loadChunk(&stream); }), "unexpected end of file in file.ixo");
  std::fclose(file);
}

// --------------------------------------------------------------- round trip

namespace {

// Compares from the top down and calls itself for function constants. A failed ASSERT leaves just
// the current call, so the callers go on with their remaining constants.
void expectSameTree(const FunctionProto* written, const FunctionProto* loaded) {
  EXPECT_EQ(loaded->definedAtLine, written->definedAtLine);
  EXPECT_EQ(loaded->sourceName, written->sourceName);
  // The written block may go on after ENDCODE, so its size is measured. The loaded block must be
  // exactly that long.
  int32_t size = codeSize(written);
  ASSERT_EQ(loaded->codeLength, size);
  EXPECT_EQ(std::vector<uint8_t>(loaded->code, loaded->code + size),
            std::vector<uint8_t>(written->code, written->code + size));
  ASSERT_EQ(loaded->nconsts, written->nconsts);
  for (int32_t i = 0; i < written->nconsts; i++) {
    SCOPED_TRACE(i);
    const Value& a = written->consts[i];
    const Value& b = loaded->consts[i];
    // The tag has to match first, because it decides which member of the value is read below.
    ASSERT_EQ(b.tag, a.tag);
    if (a.tag == IXO_T_FUNCTION) {
      expectSameTree(a.proto, b.proto);
    } else if (a.tag == IXO_T_NUMBER) {
      EXPECT_EQ(b.number, a.number);
    } else if (a.tag == IXO_T_STRING) {
      EXPECT_EQ(b.string, a.string);  // the same interned object
    }
  }
  // Records up to the terminator; a table of none is stored as no table.
  auto records = [](const FunctionProto* f) {
    std::vector<std::pair<int32_t, InternedString*>> list;
    for (const LocalVarInfo* e = f->localVarInfo; e != nullptr && e->line >= 0; e++) list.push_back({e->line, e->name});
    return list;
  };
  EXPECT_EQ(records(loaded), records(written));
  if (loaded->localVarInfo != nullptr) {
    // The list above stops at any negative line, so this checks that the terminator is exactly -1.
    EXPECT_EQ(loaded->localVarInfo[records(loaded).size()].line, -1);
  }
}

}  // namespace

TEST_F(StateTest, DumpThenLoadGivesTheSameTree) {
  // The length is given explicitly, as the string would otherwise end at the inner NUL. It checks
  // that the stored length is used on both sides.
  std::string withNul("a\0b", 3);
  FunctionProto* leaf = buildProto({1, 65, 22, 0}, {makeNumber(-0.25f)}, {{"x", 4}}, 4, "rt.ixo");
  FunctionProto* middle = buildProto({3, 2, 9, 119, 10, 0}, {makeProto(leaf), str("up")},
                                     {{"a", 2}, {"b", 2}, {"c", 3}, {nullptr, 5}}, 2, "rt.ixo");
  FunctionProto* main = buildProto(
      {4, 0, 9, 10, 11, 12, 13, 0},
      {str("print"), makeNumber(1e8f), makeProto(middle), makeNil(), makeString(internStringLen(withNul.data(), 3)),
       makeProto(buildProto({0, 0, 0}, {}, {}, 9, nullptr, false))},
      {}, 0, "rt.ixo", false);
  FunctionProto* second = buildProto({2, 0, 0}, {str("print")}, {}, 0, "two.ixo");
  std::string file = dumpToString({main, second});

  InputStream stream;
  openBufferStream(&stream, file.data(), int32_t(file.size()), "rt.out");
  FunctionProto* loaded = loadChunk(&stream);
  ASSERT_NE(loaded, nullptr);
  expectSameTree(main, loaded);
  FunctionProto* loadedSecond = loadChunk(&stream);
  ASSERT_NE(loadedSecond, nullptr);
  expectSameTree(second, loadedSecond);
  EXPECT_EQ(loadChunk(&stream), nullptr);
  // Asking again at the end must give null again and not raise an error.
  EXPECT_EQ(loadChunk(&stream), nullptr);
  // Written again, the loaded tree gives the same bytes.
  EXPECT_EQ(dumpToString({loaded, loadedSecond}), file);
}

namespace {

// Replaces addresses by a fixed text, since a prototype and its loaded copy live at different
// places.
std::string maskedListing(const FunctionProto* f) {
  testing::internal::CaptureStdout();
  listProto(f);
  std::fflush(stdout);
  return std::regex_replace(testing::internal::GetCapturedStdout(), std::regex("0x[0-9a-f]+"), "%p");
}

}  // namespace

// What a compiled program lists is what its chunk file lists once loaded.
TEST_F(StateTest, CompiledProgramsSurviveTheRoundTrip) {
  const char* sources[] = {
      "function f(a, ...) local t = {a, \"s\"; n = 1.5}\n"
      "  return function(x) return %t[x] .. %a end\n"
      "end\n"
      "local u = f(1, 2)\n"
      "while u do u = nil end\n",
      "x = 1\n",
      "",
  };
  for (bool debug : {true, false}) {
    bool saved = generateDebugInfo;
    // The flag is global and read while parsing, so it is set around the compile loop and restored
    // before anything is written or loaded.
    generateDebugInfo = debug;
    std::vector<FunctionProto*> compiled;
    for (const char* source : sources) {
      InputStream stream;
      openStringStream(&stream, source, "r.ixo");
      compiled.push_back(parseChunk(&stream));
    }
    generateDebugInfo = saved;
    std::string file = dumpToString({compiled.begin(), compiled.end()});
    InputStream stream;
    openBufferStream(&stream, file.data(), int32_t(file.size()), "r.out");
    // Chunks come back in the order they were written, which pairs each compiled function with its
    // own copy.
    for (FunctionProto* f : compiled) {
      SCOPED_TRACE(debug);
      FunctionProto* loaded = loadChunk(&stream);
      ASSERT_NE(loaded, nullptr);
      expectSameTree(f, loaded);
      EXPECT_EQ(maskedListing(loaded), maskedListing(f));
    }
    EXPECT_EQ(loadChunk(&stream), nullptr);
  }
}
