// The output buffer: bytes are appended after those written so far, and the
// storage grows straight to the smallest power of two that holds them, in
// place when the heap allows it.
#include <bit>
#include <cstring>

#include "encoder.h"

ErrorCode Encoder::grow(uint64_t needed) {
  if (needed <= buffer.length) return ErrorCode::Ok;
  // Computed on 64 bits, so that output beyond 2 GiB still gets a power of
  // two instead of a wrapped-around capacity.
  const uint64_t capacity = std::bit_ceil(needed);
  if (buffer.length == 0) {
    TRY_ASSIGN(buffer, allocator.allocBytes(capacity));
    return ErrorCode::Ok;
  }
  if (allocator.resize(buffer.data, buffer.length, capacity)) {
    buffer.length = capacity;
    return ErrorCode::Ok;
  }
  TRY_ASSIGN(const Block larger, allocator.allocBytes(capacity));
  memcpy(larger.data, buffer.data, buffer.length);
  allocator.release(buffer);
  buffer = larger;
  return ErrorCode::Ok;
}

ErrorCode Encoder::appendInt(uint32_t value) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                            static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  return append(bytes, sizeof bytes);
}
