// Map keys recur from one decode call to the next as well as within one: a
// gateway's frames carry the same few dozen field names. The environment
// keeps the property key of each short key text it meets, up to kMaxKept of
// them, in a JavaScript array that the builder reads (op kKept), so that a
// later call makes none of them again. The table is never emptied: a key
// once kept keeps its place, which tapes being built may refer to; when it
// is full, later texts are made once per call (key_cache.h) instead.
#pragma once

#include <cstdint>
#include <cstring>

#include "../napi/allocator.h"
#include "text.h"

class KeptKeys {
 public:
  static constexpr uint32_t kMaxKept = 4096;
  static constexpr uint32_t kNone = UINT32_MAX;

  KeptKeys() = default;
  KeptKeys(const KeptKeys&) = delete;
  KeptKeys& operator=(const KeptKeys&) = delete;

  // Where a text is, or would go: its place in the JavaScript array when it
  // is kept (`index`), else kNone with `slot` the free slot it may take (or
  // kNone when there is no room).
  struct Lookup {
    uint32_t index;
    uint32_t slot;
  };
  Lookup find(const uint8_t* text, uint32_t length, uint8_t form) const {
    if (entries_.empty()) return {kNone, count_ < kMaxKept ? 0 : kNone};
    uint32_t hash = 2166136261u ^ length ^ (form * 0x9e3779b9u);
    for (uint32_t i = 0; i < length; ++i) hash = (hash ^ text[i]) * 16777619u;
    const Entry* entries = reinterpret_cast<const Entry*>(entries_.data());
    for (uint32_t probe = 0; probe < kProbes; ++probe) {
      const uint32_t slot = (hash + probe) & (kSlots - 1);
      const Entry& e = entries[slot];
      if (e.indexPlusOne == 0) return {kNone, count_ < kMaxKept ? slot : kNone};
      if (e.length == length && e.form == form && sameBytes(e.offset, text, length)) {
        return {e.indexPlusOne - 1, 0};
      }
    }
    return {kNone, kNone};
  }

  // Whether the key kept at `index` has this text: a map's key predicted
  // from an earlier map of its size is checked so, without hashing.
  bool holds(uint32_t index, const uint8_t* text, uint32_t length, uint8_t form) const {
    if (index >= count_) return false;
    const Entry& e = reinterpret_cast<const Entry*>(byIndex_.data())[index];
    return e.length == length && e.form == form && sameBytes(e.offset, text, length);
  }

  // Whether the arena holds the text at `offset`. An empty text matches
  // without a look: the arena may have no memory yet.
  bool sameBytes(uint32_t offset, const uint8_t* text, uint32_t length) const {
    return length == 0 || ::sameBytes(arena_.data() + offset, text, length);
  }

  // Keeps a text in the slot find gave; gives its place in the array, or
  // kNone when memory is short (the text is then made once per call).
  uint32_t add(const Lookup& where, const uint8_t* text, uint32_t length, uint8_t form) {
    if (where.slot == kNone || count_ >= kMaxKept) return kNone;
    if (entries_.empty()) {
      const Result<Block> block = systemAllocator.allocWords(kSlots * sizeof(Entry));
      if (!block.ok()) return kNone;
      const Result<Block> indexBlock = systemAllocator.allocWords(kMaxKept * sizeof(Entry));
      if (!indexBlock.ok()) {
        systemAllocator.release(block.value);
        return kNone;
      }
      memset(block.value.data, 0, kSlots * sizeof(Entry));
      entries_.reset(block.value);
      byIndex_.reset(indexBlock.value);
      // The first text's slot, now that there is a table to hash into.
      const Lookup again = find(text, length, form);
      return add(again, text, length, form);
    }
    if (arenaUsed_ + length > arena_.length()) {
      const size_t capacity = arena_.length() == 0 ? 4096 : arena_.length() * 2;
      const Result<Block> larger = systemAllocator.allocBytes(capacity);
      if (!larger.ok()) return kNone;
      if (arenaUsed_ != 0) memcpy(larger.value.data, arena_.data(), arenaUsed_);
      arena_.reset(larger.value);
    }
    if (length != 0) memcpy(arena_.data() + arenaUsed_, text, length);
    Entry& e = reinterpret_cast<Entry*>(entries_.data())[where.slot];
    e.offset = arenaUsed_;
    e.length = static_cast<uint16_t>(length);
    e.form = form;
    e.indexPlusOne = ++count_;
    reinterpret_cast<Entry*>(byIndex_.data())[count_ - 1] = e;
    arenaUsed_ += length;
    return count_ - 1;
  }

 private:
  static constexpr uint32_t kSlots = 2 * kMaxKept;  // a power of two
  static constexpr uint32_t kProbes = 8;
  struct Entry {
    uint32_t offset;        // of the text in the arena
    uint16_t length;
    uint8_t form;           // textForm (text.h)
    uint8_t unused;
    uint32_t indexPlusOne;  // 0 for a free slot
  };

  OwnedBlock entries_;
  OwnedBlock byIndex_;  // the entries again, by their place in the array
  OwnedBlock arena_;  // the texts, one after another
  uint32_t arenaUsed_ = 0;
  uint32_t count_ = 0;
};
