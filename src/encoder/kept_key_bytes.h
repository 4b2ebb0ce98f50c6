// The keys the encoder keeps between calls, by kept number (the walk's KEEP
// and KEPT entries, walk.js), each as its binary term (BINARY_EXT, its
// length and its UTF-8 bytes), which is how a key is most often written:
// KEEP stores a key under its number, over whatever was there, and KEPT
// copies it. The walk numbers at most kKeptKeys keys of at most
// kKeptKeyUnits UTF-16 units each, so a slot of the header and three bytes
// a unit holds any of them; the slots grow, doubling, as the numbers reach
// them.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "../napi/allocator.h"
#include "protocol.h"  // generated from src/format/protocol.js

class KeptKeyBytes {
 public:
  static constexpr uint32_t kKeptKeys = encode_limit::kKeptKeys;
  static constexpr uint32_t kBinaryHeader = 5;
  static constexpr uint32_t kSlotBytes = kBinaryHeader + 3 * encode_limit::kKeptKeyUnits;

  // Stores the `length` bytes of a binary term under `number`;
  // GenericFailure for a number or a length out of range, OutOfMemory when
  // the slots cannot grow.
  ErrorCode store(uint32_t number, const uint8_t* bytes, size_t length) {
    if (number >= kKeptKeys || length > kSlotBytes) return ErrorCode::GenericFailure;
    if (number >= slotCount()) TRY(grow(number + 1));
    Slot* slot = slotAt(number);
    slot->length = static_cast<uint16_t>(length);
    memcpy(slot->bytes, bytes, length);
    return ErrorCode::Ok;
  }

  // The binary term stored under `number`; GenericFailure where none is.
  struct Bytes {
    const uint8_t* data;
    size_t length;
  };
  Result<Bytes> at(uint32_t number) const {
    if (number >= slotCount()) return ErrorCode::GenericFailure;
    const Slot* slot = slotAt(number);
    if (slot->length == kEmpty) return ErrorCode::GenericFailure;
    return Bytes{slot->bytes, slot->length};
  }

  void reset() { block_.reset(); }

 private:
  static constexpr uint16_t kEmpty = 0xFFFF;
  struct Slot {
    uint16_t length;
    uint8_t bytes[kSlotBytes];
  };

  uint32_t slotCount() const { return static_cast<uint32_t>(block_.length() / sizeof(Slot)); }
  Slot* slotAt(uint32_t number) const {
    return reinterpret_cast<Slot*>(block_.data()) + number;
  }

  ErrorCode grow(uint32_t needed) {
    const uint32_t count = std::bit_ceil(needed < 64 ? 64u : needed);
    TRY_ASSIGN(const Block larger, systemAllocator.allocWords(size_t{count} * sizeof(Slot)));
    const size_t old = block_.length();
    if (old != 0) memcpy(larger.data, block_.data(), old);
    // Slots not stored yet hold no bytes.
    for (uint32_t i = slotCount(); i < count; ++i) {
      reinterpret_cast<Slot*>(larger.data)[i].length = kEmpty;
    }
    block_.reset(larger);
    return ErrorCode::Ok;
  }

  OwnedBlock block_;
};
