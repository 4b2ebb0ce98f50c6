// The output buffer: bytes are appended after those written so far, and the
// storage grows straight to the smallest power of two that holds them (in
// place when the heap allows it; a large block is remapped, not copied),
// never beyond the largest Buffer.
#include <algorithm>
#include <bit>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "encoder.h"

ErrorCode Encoder::grow(uint64_t needed) {
  if (needed <= buffer.length) return ErrorCode::Ok;
  if (needed > maxLength) [[unlikely]] {
    // The same sentence as the walk's, which refuses counts that cannot fit.
    char message[96];
    snprintf(message, sizeof message,
             "The encoded term would be larger than the largest Buffer (%" PRIu64 " bytes)",
             maxLength);
    return ctx.throwError(message);
  }
  // Computed on 64 bits, so that output beyond 2 GiB still gets a power of
  // two instead of a wrapped-around capacity.
  const uint64_t capacity = std::min<uint64_t>(std::bit_ceil(needed), maxLength);
  if (allocator.resize(buffer.data, buffer.length, capacity)) {
    buffer.length = capacity;
    return ErrorCode::Ok;
  }
  TRY_ASSIGN(buffer, allocator.reallocBytes(buffer, capacity));
  return ErrorCode::Ok;
}
