// Map keys repeat: ten thousand rows carry the same few field names. Within
// one decode call each distinct short key text becomes a property key once,
// and later occurrences refer to it.
#pragma once

#include <cstdint>
#include <cstring>

#include "../napi/allocator.h"
#include "text.h"

class KeyCache {
 public:
  static constexpr uint32_t kMaxKeyLength = 64;

  // A small input has few keys: its table is small, and cheap to clear.
  KeyCache(const Allocator& allocator, uint64_t inputLength)
      : allocator_(allocator), slots_(inputLength < 4096 ? 64 : 512) {}
  ~KeyCache() { allocator_.release(block_); }
  KeyCache(const KeyCache&) = delete;
  KeyCache& operator=(const KeyCache&) = delete;

  struct Entry {
    const uint8_t* text;
    uint32_t length;
    uint8_t form;   // textForm (text.h): the encoding, and what the text is
    bool made;      // the key exists: `leaf` is set
    uint32_t leaf;  // its index among the decoder's leaves
  };

  // The slot for a text: holding its key already (`made`), or free for it;
  // nullptr when the table is unavailable or the probe found no room.
  Entry* find(const uint8_t* text, uint32_t length, uint8_t form) {
    if (entries_ == nullptr && !allocate()) return nullptr;
    uint32_t hash = 2166136261u ^ length ^ (form * 0x9e3779b9u);
    for (uint32_t i = 0; i < length; ++i) hash = (hash ^ text[i]) * 16777619u;
    for (uint32_t probe = 0; probe < kProbes; ++probe) {
      Entry& e = entries_[(hash + probe) & (slots_ - 1)];
      if (!e.made) {
        e.text = text;
        e.length = length;
        e.form = form;
        return &e;
      }
      if (e.length == length && e.form == form && sameBytes(e.text, text, length)) {
        return &e;
      }
    }
    return nullptr;
  }

  // The texts point into the bytes being decoded; forget them before those
  // bytes change. The keys already made stay among the leaves.
  void clear() {
    if (entries_ != nullptr) memset(entries_, 0, slots_ * sizeof(Entry));
  }

 private:
  static constexpr uint32_t kProbes = 4;

  bool allocate() {
    const Result<Block> block = allocator_.allocWords(slots_ * sizeof(Entry));
    if (!block.ok()) return false;
    block_ = block.value;
    entries_ = reinterpret_cast<Entry*>(block_.data);
    clear();
    return true;
  }

  const Allocator& allocator_;
  const uint32_t slots_;  // a power of two
  Entry* entries_ = nullptr;
  Block block_;
};
