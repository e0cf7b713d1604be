#include "core/object/istring.h"

#include <array>
#include <cstring>

#include "core/object/memory.h"
#include "core/runtime/state.h"

// Under AddressSanitizer the rooms of the string blocks not in use are
// poisoned, so that a string used after the sweep freed it is caught rather
// than read from a room given to another.
#if defined(__SANITIZE_ADDRESS__)
#define IXO_POISON_ROOMS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define IXO_POISON_ROOMS 1
#endif
#endif
#ifdef IXO_POISON_ROOMS
#include <sanitizer/asan_interface.h>
#define POISON_ROOM(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define UNPOISON_ROOM(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define POISON_ROOM(p, n) ((void)(p), (void)(n))
#define UNPOISON_ROOM(p, n) ((void)(p), (void)(n))
#endif

InternedString deletedString = {{nullptr, kFixedMark}, 0, 0, {IXO_T_NIL, {0}}, 0, false};

uint32_t hashBytes(const char* bytes, size_t length) {
  uint32_t h = 0;
  for (size_t i = 0; i < length; i++) h = hashStep(h, static_cast<uint8_t>(bytes[i]));
  return h;
}

// The buckets, and for a compiler a cache of the strings found or added
// lately, one per hash: most names are looked up again soon, and the cache
// reaches them without the bucket's remainder and slot. It holds live
// strings only and changes nothing in the buckets, so the order they are
// walked in stays. Each entry keeps its string's hash and length beside it,
// in the same cache line, so an entry of another string is passed over
// without touching that string. A running
// program makes mostly new strings, for which the cache would only be more
// memory to go through: it has none.
constexpr int kRecentBits = 12;
struct RecentEntry {
  uint32_t hash;
  int32_t length;
  InternedString* string;
};
struct RecentStrings {
  RecentEntry entries[1 << kRecentBits];
};

// Rooms of up to kLargestInBlock bytes, in steps of 16, cut from blocks of
// kStringBlockSize; a freed one goes on the free list of its size. Each
// block starts with the link to the one made before it.
constexpr size_t kRoomStep = 16;
constexpr size_t kLargestInBlock = 256;
constexpr size_t kStringBlockSize = size_t(1) << 16;
struct StringBlocks {
  void* freeRooms[kLargestInBlock / kRoomStep + 1];
  char* next;  // the rest of the newest block
  char* end;
  void* newest;
};

struct StringTable {
  StringBucket buckets[kStringBuckets];
  RecentStrings* recent;  // none unless keepRecentStrings was called
  StringBlocks* blocks;   // none unless keepStringsInBlocks was called
};

static StringTable* table() { return static_cast<StringTable*>(currentState->stringTable); }
static StringBucket* buckets() { return table()->buckets; }

static uint32_t recentIndex(uint32_t hash) { return (hash * 2654435761u) >> (32 - kRecentBits); }

static void remember(RecentStrings* recent, InternedString* s) {
  uint32_t i = recentIndex(s->hash);
  recent->entries[i] = {s->hash, s->length, s};
}

// A string leaving the buckets leaves the cache.
static void forget(RecentStrings* recent, InternedString* s) {
  InternedString*& entry = recent->entries[recentIndex(s->hash)].string;
  if (entry == s) entry = nullptr;
}

void initStringTable() {
  auto* t = static_cast<StringTable*>(reallocBlock(nullptr, sizeof(StringTable)));
  for (StringBucket& b : t->buckets) b = {0, 0, nullptr, 0};
  t->recent = nullptr;
  t->blocks = nullptr;
  currentState->stringTable = t;
}

// Only lookups through the cache make strings in the blocks, so the
// runtime's path stays as it is without them: the blocks come with the cache.
void keepStringsInBlocks() {
  keepRecentStrings();
  StringTable* t = table();
  if (t->blocks != nullptr) return;
  auto* blocks = static_cast<StringBlocks*>(reallocBlock(nullptr, sizeof(StringBlocks)));
  *blocks = StringBlocks{};
  t->blocks = blocks;
}

static size_t roomOf(size_t length) { return (sizeof(InternedString) + length + 1 + kRoomStep - 1) / kRoomStep; }

// Room for a string record with `length` characters; sets inBlock. Only
// strings met through the cache of recent strings may take it from the blocks.
template <bool kThroughCache>
static InternedString* newStringRoom(size_t length) {
  StringBlocks* blocks = kThroughCache ? table()->blocks : nullptr;
  size_t bytes = sizeof(InternedString) + length + 1;
  if (blocks == nullptr || bytes > kLargestInBlock) {
    auto* s = static_cast<InternedString*>(reallocBlock(nullptr, bytes));
    s->inBlock = false;
    return s;
  }
  size_t room = roomOf(length);
  size_t size = room * kRoomStep;
  void* p = blocks->freeRooms[room];
  if (p != nullptr) {
    UNPOISON_ROOM(p, size);
    std::memcpy(&blocks->freeRooms[room], p, sizeof p);
    // The sweep freed the rooms in the order of the table's slots, scattered
    // over the blocks: the next one of this size is fetched now, while the
    // lexer reads on, rather than missed when it is taken.
    __builtin_prefetch(blocks->freeRooms[room], 1);
  } else {
    if (size_t(blocks->end - blocks->next) < size) {
      auto* block = static_cast<char*>(reallocBlock(nullptr, kStringBlockSize));
      std::memcpy(block, &blocks->newest, sizeof blocks->newest);
      POISON_ROOM(block + kRoomStep, kStringBlockSize - kRoomStep);
      blocks->newest = block;
      blocks->next = block + kRoomStep;
      blocks->end = block + kStringBlockSize;
    }
    p = blocks->next;
    blocks->next += size;
    UNPOISON_ROOM(p, size);
  }
  auto* s = static_cast<InternedString*>(p);
  s->inBlock = true;
  return s;
}

// A string's room back on the free list of its size.
static void freeStringRoom(StringBlocks* blocks, InternedString* s) {
  size_t room = roomOf(size_t(s->length));
  void* p = s;
  std::memcpy(p, &blocks->freeRooms[room], sizeof(void*));
  blocks->freeRooms[room] = p;
  POISON_ROOM(p, room * kRoomStep);
}

void keepRecentStrings() {
  StringTable* t = table();
  if (t->recent != nullptr) return;
  auto* recent = static_cast<RecentStrings*>(reallocBlock(nullptr, sizeof(RecentStrings)));
  for (RecentEntry& e : recent->entries) e = {0, 0, nullptr};
  t->recent = recent;
}

// Where a probe walk starts. Names that differ only in their last bytes (k1,
// k2, ...) have neighbouring hashes; taken modulo the size directly they fill
// runs that the linear walk then crosses again and again (about 60 slots per
// insertion for a million such names). Scrambling the start spreads them.
//
// x % size is worked out from the bucket's reciprocal, exact for every 32-bit
// x (the high half of the fraction times the size): every lookup takes this
// remainder, and a division would be the longest step of a short probe.
static uint64_t reciprocalOf(int32_t size) { return ~uint64_t(0) / uint32_t(size) + 1; }

static uint32_t remainder(uint32_t x, const StringBucket* b) {
  uint64_t fraction = b->sizeReciprocal * x;
  uint64_t d = uint32_t(b->size);
  // The high 64 bits of fraction * d, in 32-bit halves so that no 128-bit type is needed.
  uint64_t low = (fraction & 0xFFFFFFFFu) * d;
  return uint32_t(((fraction >> 32) * d + (low >> 32)) >> 32);
}

static uint32_t startSlot(uint32_t hash, const StringBucket* b) { return remainder(hash * 2654435761u, b); }

static bool isLive(const InternedString* s) { return s != nullptr && s != &deletedString; }

// Behind a bucket's slots, in the same block, the hash of each slot's entry
// (stale in a deleted slot): a walk passes over the entries of other hashes,
// and a rehash moves every entry, without touching the records.
static uint32_t* hashesOf(const StringBucket* b) { return reinterpret_cast<uint32_t*>(b->slots + b->size); }

static InternedString** newSlots(int32_t size) {
  auto** slots =
      static_cast<InternedString**>(reallocBlock(nullptr, (sizeof(InternedString*) + sizeof(uint32_t)) * size_t(size)));
  auto* hashes = reinterpret_cast<uint32_t*>(slots + size);
  for (int32_t i = 0; i < size; i++) {
    slots[i] = nullptr;
    hashes[i] = 0;
  }
  return slots;
}

// Puts a string into a bucket that does not hold it and has an empty slot.
static void placeIn(StringBucket* b, InternedString* s, uint32_t hash) {
  uint32_t j = startSlot(hash, b);
  while (b->slots[j] != nullptr)
    if (++j == uint32_t(b->size)) j = 0;
  b->slots[j] = s;
  hashesOf(b)[j] = hash;
  b->inUse++;
}

static void rehash(StringBucket* b) {
  int32_t live = 0;
  for (int32_t i = 0; i < b->size; i++)
    if (isLive(b->slots[i])) live++;
  int32_t newSize = b->size < 2 * live + 2 ? nextTableSize(b->size) : b->size;
  StringBucket resized{newSize, 0, newSlots(newSize), reciprocalOf(newSize)};
  const uint32_t* oldHashes = hashesOf(b);
  for (int32_t i = 0; i < b->size; i++)
    if (isLive(b->slots[i])) placeIn(&resized, b->slots[i], oldHashes[i]);
  reallocBlock(b->slots, 0);
  *b = resized;
}

template <class Word>
static Word loadWord(const char* p) {
  Word w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Names and most literals are short: up to 16 bytes, two overlapping words
// from each end cover them without a loop or a call to the library (and
// without reading past either string).
[[gnu::always_inline]] static inline bool sameBytes(const char* a, const char* b, size_t n) {
  if (n >= 8) {
    if (n > 16) return std::memcmp(a, b, n) == 0;
    return loadWord<uint64_t>(a) == loadWord<uint64_t>(b) &&
           loadWord<uint64_t>(a + n - 8) == loadWord<uint64_t>(b + n - 8);
  }
  if (n >= 4)
    return loadWord<uint32_t>(a) == loadWord<uint32_t>(b) &&
           loadWord<uint32_t>(a + n - 4) == loadWord<uint32_t>(b + n - 4);
  // 0 to 3 bytes: the first, the middle and the last cover them.
  return n == 0 || (a[0] == b[0] && a[n / 2] == b[n / 2] && a[n - 1] == b[n - 1]);
}

// Two thirds full, deleted markers included.
static bool dueForRehash(const StringBucket* b) { return b->inUse * 3 >= b->size * 2; }

// Walks the probe chain of `hash`; returns the matching entry, or the slot a
// new entry must take (the last deleted slot met, else the empty one).
template <class Match>
static InternedString** probe(StringBucket* b, uint32_t hash, Match match, bool* found) {
  if (dueForRehash(b)) rehash(b);
  InternedString** deleted = nullptr;
  const uint32_t* hashes = hashesOf(b);
  uint32_t i = startSlot(hash, b);
  while (b->slots[i] != nullptr) {
    InternedString* s = b->slots[i];
    if (s == &deletedString) {
      deleted = &b->slots[i];
    } else if (hashes[i] == hash && match(s)) {
      *found = true;
      return &b->slots[i];
    }
    if (++i == uint32_t(b->size)) i = 0;
  }
  *found = false;
  if (deleted != nullptr) return deleted;
  b->inUse++;
  return &b->slots[i];
}

InternedString* internStringLen(const char* bytes, size_t length) {
  return internHashedString(bytes, length, hashBytes(bytes, length));
}

[[gnu::always_inline]] static inline bool isStringOf(const InternedString* s, const char* bytes, size_t length, uint32_t h) {
  return s->hash == h && !s->isUserData() && size_t(s->length) == length && sameBytes(s->text(), bytes, length);
}

// The bucket of every first byte (that of the empty string is bucket 0).
static constexpr std::array<uint8_t, 256> makeBucketOfByte() {
  std::array<uint8_t, 256> of{};
  for (int c = 0; c < 256; c++) of[size_t(c)] = uint8_t(c % kStringBuckets);
  return of;
}
static constexpr std::array<uint8_t, 256> kBucketOfByte = makeBucketOfByte();

template <bool kThroughCache>
static InternedString* findOrAddString(StringBucket* b, const char* bytes, size_t length, uint32_t h);

// internHashedString for a table with the cache. A bucket due for its rehash
// takes it now, found or not, as it does without the cache.
[[gnu::noinline]] static InternedString* internWithRecent(RecentStrings* recent, StringBucket* b, const char* bytes,
                                                          size_t length, uint32_t h) {
  if (!dueForRehash(b)) {
    uint32_t i = recentIndex(h);
    const RecentEntry& e = recent->entries[i];
    InternedString* s = e.string;
    // An entry holds a string (never user data) of the hash and length beside it.
    if (e.hash == h && size_t(e.length) == length && s != nullptr && sameBytes(s->text(), bytes, length)) return s;
    uint32_t j = startSlot(h, b);
    s = b->slots[j];
    if (hashesOf(b)[j] == h && isLive(s) && isStringOf(s, bytes, length, h)) {
      remember(recent, s);
      return s;
    }
  }
  InternedString* s = findOrAddString<true>(b, bytes, length, h);
  remember(recent, s);
  return s;
}

[[gnu::noinline]] static InternedString* internInBuckets(StringBucket* b, const char* bytes, size_t length,
                                                         uint32_t h) {
  // Most lookups find their string in the first slot of the walk. The walk
  // itself (and a rehash it may start with) stays out of line.
  if (!dueForRehash(b)) {
    uint32_t j = startSlot(h, b);
    InternedString* s = b->slots[j];
    if (hashesOf(b)[j] == h && isLive(s) && isStringOf(s, bytes, length, h)) return s;
  }
  return findOrAddString<false>(b, bytes, length, h);
}

// Nothing but the choice of the bucket and the path, so that neither path
// pays for saving the registers of the other.
InternedString* internHashedString(const char* bytes, size_t length, uint32_t h) {
  StringTable* t = table();
  StringBucket* b = &t->buckets[length == 0 ? 0 : kBucketOfByte[static_cast<unsigned char>(bytes[0])]];
  if (t->recent != nullptr) return internWithRecent(t->recent, b, bytes, length, h);
  return internInBuckets(b, bytes, length, h);
}

// The collector's count of a string record: one, and one more per 64 bytes.
static int32_t blocksOf(const InternedString* s) { return s->isUserData() ? 1 : s->length / 64 + 1; }

template <bool kThroughCache>
[[gnu::noinline]] static InternedString* findOrAddString(StringBucket* b, const char* bytes, size_t length,
                                                         uint32_t h) {
  if (length > size_t(kMaxCount) - sizeof(InternedString) - 1) raiseError("not enough memory");
  bool found;
  InternedString** slot =
      probe(b, h, [&](InternedString* s) { return isStringOf(s, bytes, length, h); }, &found);
  if (found) return *slot;
  // Allocate before touching the slot so a failure leaves the bucket consistent.
  InternedString** slotBase = b->slots;
  size_t slotIndex = size_t(slot - slotBase);
  InternedString* s = newStringRoom<kThroughCache>(length);
  std::memcpy(s->text(), bytes, length);
  s->text()[length] = '\0';
  s->gc.next = &s->gc;
  s->gc.marked = 0;
  s->hash = h;
  s->constIndex = 0;
  s->globalValue = makeNil();
  s->length = int32_t(length);
  b->slots[slotIndex] = s;
  hashesOf(b)[slotIndex] = h;
  currentState->blockCount += blocksOf(s);
  return s;
}

InternedString* internString(const char* text) { return internStringLen(text, std::strlen(text)); }

InternedString* internFixedString(const char* text) {
  InternedString* s = internString(text);
  // Changes an unmarked string only, so a token code already held in marked survives.
  if (s->gc.marked == 0) s->gc.marked = kFixedMark;
  return s;
}

InternedString* internUserData(void* hostPointer, int32_t userTag) {
  uint32_t h = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(hostPointer));
  StringBucket* b = &buckets()[h % kStringBuckets];
  bool found;
  InternedString** slot = probe(b, h, [&](InternedString* s) {
    return s->isUserData() && (userTag == -1 || s->userTag() == userTag) && s->hostPointer() == hostPointer;
  }, &found);
  if (found) return *slot;
  size_t slotIndex = size_t(slot - b->slots);
  auto* s = static_cast<InternedString*>(reallocBlock(nullptr, sizeof(InternedString) + 1));
  s->inBlock = false;
  s->gc.next = &s->gc;
  s->gc.marked = 0;
  s->hash = h;
  s->constIndex = -1;
  s->globalValue.tag = userTag == -1 ? 0 : userTag;
  s->globalValue.pointer = hostPointer;
  s->length = 0;
  s->text()[0] = '\0';
  b->slots[slotIndex] = s;
  hashesOf(b)[slotIndex] = h;
  currentState->blockCount += blocksOf(s);
  return s;
}

bool isGlobalDefined(const char* name) { return internString(name)->globalValue.tag != IXO_T_NIL; }

void setGlobalValue(InternedString* name, const Value& value) {
  name->globalValue = value;
  // Links the name on its first assignment only; linking it twice would corrupt the list.
  // Assigning nil later leaves it linked.
  if (name->gc.next == &name->gc) {
    name->gc.next = currentState->globalList.next;
    currentState->globalList.next = &name->gc;
  }
}

static InternedString* asString(GcHeader* h) { return reinterpret_cast<InternedString*>(h); }

const char* findGlobalName(bool (*pred)(const Value&)) {
  for (GcHeader* h = currentState->globalList.next; h != nullptr; h = h->next)
    if (pred(asString(h)->globalValue)) return asString(h)->text();
  return nullptr;
}

// Without blocks: a string freed is listed for freeStringList and leaves a
// deleted marker in its slot.
static InternedString* sweepBucket(StringBucket* b, RecentStrings* recent, InternedString* result) {
  for (int32_t j = 0; j < b->size; j++) {
    InternedString* s = b->slots[j];
    if (s == nullptr) continue;
    if (s->gc.marked == 1) {
      s->gc.marked = 0;
    } else if (s->gc.marked == 0) {
      s->gc.next = result == nullptr ? nullptr : &result->gc;
      result = s;
      b->slots[j] = &deletedString;
      if (recent != nullptr) forget(recent, s);
    }
  }
  return result;
}

// How many slots ahead the sweep of a compiler's table asks for a record.
constexpr int32_t kSweepAhead = 8;

// With blocks, a compiler's: a string in the blocks is freed as it is swept,
// while its record is at hand; only the others are listed, so freeStringList
// meets none of them. Most of the bucket is freed, and deleted markers in
// its place would count as in use, lengthen the walks of later lookups and
// soon have the bucket rehashed, its slots by then out of the cache: the
// strings kept go into new slots of the same size as they are met instead,
// and the bucket comes out rehashed.
static InternedString* sweepBucketOfBlocks(StringBucket* b, RecentStrings* recent, StringBlocks* blocks,
                                           InternedString* result) {
  if (b->size == 0) return result;
  StringBucket kept{b->size, 0, newSlots(b->size), b->sizeReciprocal};
  const uint32_t* hashes = hashesOf(b);
  for (int32_t j = 0; j < b->size; j++) {
    InternedString* s = b->slots[j];
    // The records lie scattered over the blocks and most have left the
    // cache: the one a few slots on is fetched while this one is swept.
    if (j + kSweepAhead < b->size) __builtin_prefetch(b->slots[j + kSweepAhead], 1);
    if (!isLive(s)) continue;
    if (s->gc.marked == 0) {
      if (recent != nullptr) forget(recent, s);
      if (s->inBlock) {
        currentState->blockCount -= blocksOf(s);
        freeStringRoom(blocks, s);
      } else {
        s->gc.next = result == nullptr ? nullptr : &result->gc;
        result = s;
      }
      continue;
    }
    if (s->gc.marked == 1) s->gc.marked = 0;
    placeIn(&kept, s, hashes[j]);
  }
  reallocBlock(b->slots, 0);
  *b = kept;
  return result;
}

InternedString* sweepStrings() {
  for (GcHeader* node = &currentState->globalList; node != nullptr; node = node->next) {
    while (node->next != nullptr && node->next->marked == 0) {
      GcHeader* dropped = node->next;
      node->next = dropped->next;
      dropped->next = dropped;  // in no list any more
    }
  }
  StringTable* t = table();
  InternedString* result = nullptr;
  // Without blocks no record is asked whether it is in one: the walk is the
  // runtime's as it was.
  for (StringBucket& b : t->buckets)
    result = t->blocks != nullptr ? sweepBucketOfBlocks(&b, t->recent, t->blocks, result)
                                  : sweepBucket(&b, t->recent, result);
  return result;
}

static void freeString(InternedString* s) {
  currentState->blockCount -= blocksOf(s);
  reallocBlock(s, 0);
}

void freeStringList(InternedString* list) {
  while (list != nullptr) {
    // The cast works because gc is the first member. The link must be read before the record is
    // freed.
    InternedString* next = asString(list->gc.next);
    freeString(list);
    list = next;
  }
}

InternedString* collectUserData() {
  // Drops the global list whole, so it cannot lead into records whose gc.next is rewritten below.
  currentState->globalList.next = nullptr;
  InternedString* result = nullptr;
  StringBucket* table = buckets();
  for (int i = 0; i < kStringBuckets; i++) {
    StringBucket* b = &table[i];
    for (int32_t j = 0; j < b->size; j++) {
      InternedString* s = b->slots[j];
      if (!isLive(s) || !s->isUserData()) continue;
      s->gc.next = result == nullptr ? nullptr : &result->gc;
      result = s;
      b->slots[j] = &deletedString;
    }
  }
  return result;
}

void freeAllStrings() {
  StringTable* t = table();
  reallocBlock(t->recent, 0);
  for (StringBucket& b : t->buckets) {
    for (int32_t j = 0; j < b.size; j++)
      if (isLive(b.slots[j]) && !b.slots[j]->inBlock) reallocBlock(b.slots[j], 0);
    reallocBlock(b.slots, 0);
  }
  if (StringBlocks* blocks = t->blocks) {
    for (void* block = blocks->newest; block != nullptr;) {
      void* older;
      std::memcpy(&older, block, sizeof older);
      UNPOISON_ROOM(block, kStringBlockSize);
      reallocBlock(block, 0);
      block = older;
    }
    reallocBlock(blocks, 0);
  }
  reallocBlock(t, 0);
  currentState->stringTable = nullptr;
}
