// Interned strings, user-data records and the global variables they carry.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/object/value.h"

// One object per distinct byte sequence; the same record, with constIndex -1,
// is the unique record of a (host pointer, user tag) pair. The characters,
// NUL-terminated, follow the record in the same allocation.
struct InternedString {
  GcHeader gc;         // next: global-variable list (self when in none)
  uint32_t hash;       // string: hash of the bytes; user data: the pointer value
  int32_t constIndex;  // -1: user data; else the code generator's constant hint
  Value globalValue;   // user data: tag holds userTag, payload holds hostPointer
  int32_t length;
  bool inBlock;  // its room is a slot of the string blocks, not an allocation of its own

  char* text() { return reinterpret_cast<char*>(this + 1); }
  const char* text() const { return reinterpret_cast<const char*>(this + 1); }
  bool isUserData() const { return constIndex < 0; }
  int32_t userTag() const { return globalValue.tag; }
  void* hostPointer() const { return globalValue.pointer; }
};

// constIndex of a user-data record whose "gc" method has run.
constexpr int32_t kFinalizedUserData = -2;

// Reserved words keep their token code (260..275) in gc.marked.
constexpr int32_t kFixedMark = 2;

struct StringBucket {
  int32_t size;
  int32_t inUse;  // slots not empty, deleted markers included
  InternedString** slots;
  uint64_t sizeReciprocal;  // 2^64 / size rounded up: a remainder without a division
};

constexpr int kStringBuckets = 61;

// Stands in a slot whose string was collected, so probe chains stay unbroken.
extern InternedString deletedString;

// One byte more of a string's hash. Readers that hash as they scan (the
// lexer) step with it, so that their hashes are hashBytes' own.
constexpr uint32_t hashStep(uint32_t h, uint8_t byte) { return (h * 31) ^ byte; }
uint32_t hashBytes(const char* bytes, size_t length);

void initStringTable();
// Keeps a cache of recent strings in front of the buckets from now on, for a
// compiler, which looks up the same names again and again.
void keepRecentStrings();
// From now on new strings take their room from large blocks, a free list
// for each size, rather than an allocation each: for a compiler, which makes
// one string for every new name and literal and frees them by the thousand.
// The blocks are freed with the table.
void keepStringsInBlocks();
InternedString* internStringLen(const char* bytes, size_t length);
// The same, for a caller that has computed hashBytes(bytes, length) already.
InternedString* internHashedString(const char* bytes, size_t length, uint32_t hash);
InternedString* internString(const char* text);
// Interns and fixes the string so it is never collected.
InternedString* internFixedString(const char* text);
// userTag -1: any tag when looking up, 0 when creating.
InternedString* internUserData(void* hostPointer, int32_t userTag);

bool isGlobalDefined(const char* name);
void setGlobalValue(InternedString* name, const Value& value);
// Characters of the first global (in list order) whose value satisfies pred.
const char* findGlobalName(bool (*pred)(const Value&));

// For the collector: unlinks unmarked strings into a list, frees such a list.
// Strings in the blocks (keepStringsInBlocks) are freed by the sweep itself;
// a list never holds one.
InternedString* sweepStrings();
void freeStringList(InternedString* list);
// For closing the state.
InternedString* collectUserData();
void freeAllStrings();
