// Tagged values, type tags and the header shared by every collectable object.
#pragma once

#include <cstdint>

struct InternedString;
struct Table;
struct FunctionProto;
struct Closure;

// A host function: it finds its arguments through the state's HostWindow.
using HostFunction = void (*)();

// Type tags. Their numbers are part of the contract: they appear in messages,
// in chunk files and as rows of the tag-method table.
enum ValueType : int32_t {
  IXO_T_USERDATA = 0,
  IXO_T_NUMBER = -1,
  IXO_T_STRING = -2,
  IXO_T_TABLE = -3,
  IXO_T_FUNCTION = -4,
  IXO_T_CFUNCTION = -5,
  IXO_T_TASK = -6,
  IXO_T_NIL = -7,
  IXO_T_CLOSURE = -8,
  IXO_T_CLOSUREMARK = -9,
  IXO_T_FUNCTIONMARK = -10,
  IXO_T_CFUNCTIONMARK = -11,
  IXO_T_LINE = -12,
};

constexpr int32_t kLowestTypeTag = IXO_T_LINE;

// A tag and its payload. On a 64-bit host the pointer makes this 16 bytes;
// nothing persistent depends on the in-memory size.
struct Value {
  int32_t tag;
  union {
    float number;          // IXO_T_NUMBER
    int32_t taskNumber;    // IXO_T_TASK: an integer, so numbers are never reused
    int32_t line;          // IXO_T_LINE
    InternedString* string;  // IXO_T_STRING, IXO_T_USERDATA
    Table* table;
    FunctionProto* proto;  // IXO_T_FUNCTION, IXO_T_FUNCTIONMARK
    Closure* closure;      // IXO_T_CLOSURE, IXO_T_CLOSUREMARK
    HostFunction host;     // IXO_T_CFUNCTION, IXO_T_CFUNCTIONMARK
    void* pointer;
  };
};

extern const Value nilValue;

// Out-of-range conversion to float is undefined in C++: round to infinity as
// IEEE would from the midpoint beyond FLT_MAX on.
inline float narrowToFloat(double value) {
  constexpr double kFloatOverflow = 3.4028234663852886e38 + 0x1p103;
  if (value >= kFloatOverflow) return __builtin_huge_valf();
  if (value <= -kFloatOverflow) return -__builtin_huge_valf();
  return float(value);
}

inline Value makeNil() { Value v; v.tag = IXO_T_NIL; v.pointer = nullptr; return v; }
inline Value makeNumber(float n) { Value v; v.tag = IXO_T_NUMBER; v.pointer = nullptr; v.number = n; return v; }
inline Value makeString(InternedString* s) { Value v; v.tag = IXO_T_STRING; v.string = s; return v; }
inline Value makeProto(FunctionProto* f) { Value v; v.tag = IXO_T_FUNCTION; v.proto = f; return v; }
inline Value makeHostFunction(HostFunction f) { Value v; v.tag = IXO_T_CFUNCTION; v.host = f; return v; }
inline Value makeTask(int32_t n) { Value v; v.tag = IXO_T_TASK; v.pointer = nullptr; v.taskNumber = n; return v; }
inline Value makeTable(Table* t) { Value v; v.tag = IXO_T_TABLE; v.table = t; return v; }
inline Value makeClosureValue(Closure* c) { Value v; v.tag = IXO_T_CLOSURE; v.closure = c; return v; }

// The first two fields of every collectable object.
struct GcHeader {
  GcHeader* next;
  int32_t marked;  // 0 unmarked, 1 reached, 2 fixed
};

// Name of a tag in -12..0; "?" for anything else.
const char* typeName(int32_t tag);

// Raw equality: no tag methods, marks and lines equal nothing.
bool valuesEqual(const Value& a, const Value& b);

// Puts a new object at the head of one of the state's object lists.
void linkObject(GcHeader* listHead, GcHeader* object);
