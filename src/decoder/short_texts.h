// Short binaries repeat within a term: the same names, states and codes
// come back row after row. Within one decode call the string of a short
// binary is made once and the same string is given again when the same
// bytes come back (strings are values: nothing can tell the two uses
// apart), which spares making, and later collecting, a string each time.
// The table is direct-mapped: a text whose place another took is made
// again and takes the place back, so the table never fills. A term with
// few binaries does not use it at all.
#pragma once

#include <node_api.h>

#include <cstdint>
#include <cstring>

#include "../napi/allocator.h"
#include "text.h"

class ShortTexts {
 public:
  // Texts up to this many bytes are looked up; their bytes are all hashed
  // in two words.
  static constexpr uint32_t kMaxLength = 16;

  ShortTexts(const Allocator& allocator, uint64_t inputLength)
      : allocator_(allocator), inputLength_(inputLength) {}
  ~ShortTexts() { allocator_.release(block_); }
  ShortTexts(const ShortTexts&) = delete;
  ShortTexts& operator=(const ShortTexts&) = delete;

  struct Entry {
    const uint8_t* text;
    uint32_t length;
    napi_value value;  // nullptr for a free place
  };

  // The place of a text of at most kMaxLength bytes: holding its string
  // when `value` is set and the text is the same (`holds`), else free for
  // it or held by another; nullptr until the term has had enough short
  // binaries to be worth a table, or when memory is short.
  Entry* placeOf(const uint8_t* text, uint32_t length) {
    if (entries_ == nullptr && !start()) return nullptr;
    return &entries_[hashOf(text, length) & (slots_ - 1)];
  }
  static bool holds(const Entry& e, const uint8_t* text, uint32_t length) {
    return e.value != nullptr && e.length == length && sameBytes(e.text, text, length);
  }

  // The texts point into the bytes being decoded; forget them before those
  // bytes change. The strings already made stay among the leaves.
  void clear() {
    if (entries_ != nullptr) memset(entries_, 0, slots_ * sizeof(Entry));
  }

 private:
  // Short binaries met before the table is made: a small term never has
  // one.
  static constexpr uint32_t kFirstUse = 32;

  // A place for every 64 bytes of input, from 64 to 4,096 places: a small
  // term's table is cheap to clear.
  static uint32_t slotsFor(uint64_t inputLength) {
    uint32_t slots = 64;
    while (slots < 4096 && uint64_t{slots} * 64 < inputLength) slots *= 2;
    return slots;
  }

  static uint64_t word(const uint8_t* p, uint32_t bytes) {
    uint64_t w = 0;
    memcpy(&w, p, bytes);
    return w;
  }
  // Every byte of the text goes into the hash: the first and the last
  // word of its size (overlapping for lengths that are not a multiple),
  // or its first, middle and last bytes when shorter than four.
  static uint32_t hashOf(const uint8_t* p, uint32_t n) {
    uint64_t a = 0;
    uint64_t b = 0;
    if (n >= 8) {
      a = word(p, 8);
      b = word(p + n - 8, 8);
    } else if (n >= 4) {
      a = word(p, 4);
      b = word(p + n - 4, 4);
    } else if (n != 0) {
      a = uint64_t{p[0]} | (uint64_t{p[n >> 1]} << 8) | (uint64_t{p[n - 1]} << 16);
    }
    const uint64_t h = (a * 0x9e3779b97f4a7c15ull) ^ ((b + n) * 0xc2b2ae3d27d4eb4full);
    return static_cast<uint32_t>(h >> 32) ^ static_cast<uint32_t>(h);
  }

  bool start() {
    if (++seen_ < kFirstUse) return false;
    if (failed_) return false;
    slots_ = slotsFor(inputLength_);
    const Result<Block> block = allocator_.allocWords(slots_ * sizeof(Entry));
    if (!block.ok()) {
      failed_ = true;
      return false;
    }
    block_ = block.value;
    entries_ = reinterpret_cast<Entry*>(block_.data);
    clear();
    return true;
  }

  const Allocator& allocator_;
  const uint64_t inputLength_;
  uint32_t slots_ = 0;  // a power of two, once the table is made
  uint32_t seen_ = 0;
  bool failed_ = false;
  Entry* entries_ = nullptr;
  Block block_;
};
