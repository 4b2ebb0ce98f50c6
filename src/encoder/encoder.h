// Encoder: the growing output buffer of one encode call and the value encoder
// that appends one JavaScript value to it as a term.
#pragma once

#include "../napi/allocator.h"
#include "../napi/ctx.h"

#include <cstddef>
#include <cstdint>

// The budget handed to the top-level value: levels 0 to 254 encode.
constexpr uint16_t kEncodeDepth = 256;

struct Encoder {
  Block buffer;  // the storage; its length is the capacity
  uint64_t len;  // bytes written
  const Ctx& ctx;
  const Allocator& allocator;
  // Made on first use by a long array of numbers.
  struct NumberReader {
    napi_value function = nullptr;
    napi_value float64s = nullptr;  // a Float64Array of kChunk numbers
    const double* numbers = nullptr;
    napi_value held = nullptr;      // the element that ended a run
    napi_value undefined = nullptr;
  } reader = {};

  // Appends bytes, growing the storage to the next power of two that holds
  // them. Fails only with OutOfMemory, leaving the record as it was.
  ErrorCode append(const void* bytes, size_t n);
  // Appends a 32-bit value, most significant byte first.
  ErrorCode appendInt(uint32_t value);
  ErrorCode appendByte(uint8_t byte) { return append(&byte, 1); }

  ErrorCode encode(napi_value value, uint16_t depth);

 private:
  // Makes the capacity at least `needed`; the contents are kept.
  ErrorCode grow(uint64_t needed);
  ErrorCode encodeNumber(napi_value value);
  ErrorCode encodeDouble(double d);
  ErrorCode prepareNumberReader();
  Result<uint32_t> readNumbers(napi_value array, uint32_t from, uint32_t to);
  ErrorCode encodeString(napi_value value);
  ErrorCode encodeBigint(napi_value value);
  ErrorCode encodeArray(napi_value value, uint16_t depth);
  ErrorCode encodeObject(napi_value value, uint16_t depth);
};
