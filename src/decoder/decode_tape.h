// The tape: what the decoder has read, in a form that one JavaScript call
// turns into values (js_helpers.h). Setting each property and element with
// its own Node-API call costs far more than reading the format, so the
// decoder writes operations and numbers here and builds everything at the
// end of the call.
//
// Operations, one 32-bit word each, some followed by an operand (numbered
// in src/format/protocol.js, the `op` table, and generated as op::k...):
//   kLeaf           the next of the leaves (strings, BigInts, ...)
//   kNumber         the next of `numbers`
//   kTrue, kFalse, kNull
//   kArray n        an array of the n values that follow
//   kNumbers n      an array of the next n of `numbers`
//   kLeaves n       an array of the next n leaves
//   kMap n          an object of the n pairs that follow, each a key then a
//                   value; a key is kKept i (a property key the environment
//                   keeps between calls: kept_keys.h), kKey i (leaf
//                   i, a property key made for a map key: the next gathered
//                   value at its first use, an earlier one later), or any
//                   other value, which is turned into a property key.
//   kBig            the next of `bigs` (an int64 lane) as a BigInt
//   kBigText        the same, as its decimal text
//   kMixed n k i1..ik  an array of the next n of `numbers`, but for the k
//                   places i1..ik (ascending), which hold the next k of `bigs`
//   kMixedText ...  the same, the big integers as decimal texts
//
// Only in the exact mode (`terms`) and with binaries as Buffers:
//   kAtom i         the atom named by leaf i (a string): the next
//                   leaf at its first use, an earlier one later;
//                   the builder replaces the name with the atom
//   kKeptAtom i     the atom named by the text the environment keeps at
//                   place i (kept_keys.h), which the builder makes at its
//                   first use and keeps
//   kTuple          the array (kArray, kNumbers, kLeaves, kMixed) that
//                   follows, made a Tuple
//   kJsMap n        a Map of the n pairs that follow, each a key then a value
//   kFloat          the next of `numbers` as a Float
//   kPid            node (a leaf), id, serial, creation (numbers)
//   kPort b         node, id, creation; the id is the next of `bigs` (its
//                   64 bits unsigned) when b is 1, else a number
//   kReference n    node, creation, then the n words of its id; n is the
//                   count with the plain object's order of fields
//                   (reference_form)
//   (kPid, kPort, kReference and kExport make the term classes in the
//   exact mode, plain objects of the same fields otherwise)
//   kExport         module and function (leaves), arity (a number)
//   kImproper       an ImproperList of the array that follows and its tail
//   kBytes n        a Buffer of n bytes, which take the next (n + 7) / 8
//                   slots of `numbers`, packed from the first slot's first
//                   byte
//   kFun            a local fun: module (a leaf), arity and index
//                   (numbers), 16 bytes of uniq (the next two slots of
//                   `numbers`, as kBytes); then an array of its old index,
//                   old uniq, pid and free values
//   kBitBinary      a bit binary: a Buffer (a leaf) and its bits (a number)
//
// A kKept, kKey, kAtom or kKeptAtom may stand for a value anywhere, not
// only as a map key. src/README.md works through an example.
#pragma once

#include <cstdint>
#include <cstring>

#include "../napi/allocator.h"
#include "protocol.h"  // generated from src/format/protocol.js

// The environment's shared tape holds this many operations and numbers; a
// term that needs more moves its tape to the heap.
constexpr uint32_t kSharedTapeOps = 16 * 1024;
constexpr uint32_t kSharedTapeNumbers = 4 * 1024;
// A term that needed a larger tape leaves it to the environment, up to this
// many bytes a lane (64 Mi operations, 32 Mi numbers: 2,000,000 rows of
// eight fields), so that the next term of that size finds the room made
// instead of allocating and copying its lanes again. Copying them made
// rows of 100,000 decode 1.15x slower, and a new ArrayBuffer of the size of
// 1,000,000 rows' lanes has the engine collect its whole heap at once,
// which made them decode 1.6x slower.
constexpr uint64_t kKeptTapeBytes = uint64_t{256} << 20;
// A lane kept at more than this many bytes goes back to the shared tape's
// size at the next term that fits that: room for a large term is not held
// once the terms are small again.
constexpr uint64_t kHeldTapeBytes = uint64_t{16} << 20;

// A growing array of T: first in storage lent by the caller (the
// environment's shared tape), then in blocks from the allocator.
template <typename T>
class TapeArray {
 public:
  explicit TapeArray(const Allocator& allocator) : allocator_(allocator) {}
  // Starts in `storage` of `capacity` items, which stays the lender's; or,
  // still in lent storage, moves to a copy of its items there.
  void lend(T* storage, uint64_t capacity) {
    items_ = storage;
    capacity_ = capacity;
  }
  // Whether the items are still in the lent storage.
  bool inLentStorage() const { return block_.length == 0; }
  ~TapeArray() { allocator_.release(block_); }
  TapeArray(const TapeArray&) = delete;
  TapeArray& operator=(const TapeArray&) = delete;

  ErrorCode push(T value) {
    if (size_ == capacity_) [[unlikely]] TRY(grow(size_ + 1));
    items_[size_++] = value;
    return ErrorCode::Ok;
  }
  // Room for n more items, written through the returned pointer.
  Result<T*> extend(uint64_t n) {
    if (capacity_ - size_ < n) TRY(grow(size_ + n));
    T* at = items_ + size_;
    size_ += n;
    return at;
  }
  uint64_t size() const { return size_; }
  uint64_t capacity() const { return capacity_; }
  void truncate(uint64_t size) { size_ = size; }
  const T* data() const { return items_; }
  T* at(uint64_t index) { return items_ + index; }

 private:
  ErrorCode grow(uint64_t needed) {
    uint64_t capacity = capacity_ == 0 ? 1024 : capacity_ * 2;
    while (capacity < needed) capacity *= 2;
    TRY_ASSIGN(const Block larger, allocator_.allocWords(capacity * sizeof(T)));
    if (size_ != 0) memcpy(larger.data, items_, size_ * sizeof(T));
    allocator_.release(block_);
    block_ = larger;
    items_ = reinterpret_cast<T*>(larger.data);
    capacity_ = capacity;
    return ErrorCode::Ok;
  }

  const Allocator& allocator_;
  Block block_;
  T* items_ = nullptr;
  uint64_t size_ = 0;
  uint64_t capacity_ = 0;
};
