// Encoder: the growing output buffer of one encode call and the value encoder
// that appends one JavaScript value to it as a term.
#pragma once

#include "../napi/allocator.h"
#include "../napi/ctx.h"
#include "run_reader.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// The budget handed to the top-level value: levels 0 to 254 encode.
constexpr uint16_t kEncodeDepth = 256;

struct Encoder {
  Block buffer;  // the storage; its length is the capacity
  uint64_t len;  // bytes written
  const Ctx& ctx;
  const Allocator& allocator;
  // The run reader, made ready on first use (run_reader.h).
  struct Runs {
    bool ready = false;
    bool shared = false;  // the environment's buffers, to be handed back
    bool held = false;    // a value was left in the held slot
    napi_value function = nullptr;
    napi_value undefined = nullptr;
    RunBuffers buffers = {};
    Block text;  // the UTF-8 of a run's strings
  } runs = {};

  // Appends bytes, growing the storage to the next power of two that holds
  // them. Fails only with OutOfMemory, leaving the record as it was.
  ErrorCode append(const void* bytes, size_t n) {
    const uint64_t needed = len + n;
    if (needed > buffer.length) [[unlikely]] TRY(grow(needed));
    if (n != 0) memcpy(buffer.data + len, bytes, n);
    len = needed;
    return ErrorCode::Ok;
  }
  // Appends a 32-bit value, most significant byte first.
  ErrorCode appendInt(uint32_t value);
  ErrorCode appendByte(uint8_t byte) { return append(&byte, 1); }

  ErrorCode encode(napi_value value, uint16_t depth);
  // Releases what the run reader took; the entry point calls it once.
  void finish();

 private:
  // Makes the capacity at least `needed`; the contents are kept.
  ErrorCode grow(uint64_t needed);
  ErrorCode encodeNumber(napi_value value);
  ErrorCode encodeDouble(double d);
  ErrorCode prepareRuns();
  // Encodes entries [0, n) of an array (names null) or an object, through
  // the run reader where it can, and gives how many it encoded.
  Result<uint32_t> encodeRuns(napi_value source, napi_value names, uint32_t n,
                              uint16_t depth);
  struct RunInfo {
    uint32_t kinds = 0;
    uint8_t firstKind = 0;
  };
  Result<uint32_t> encodeRun(napi_value* args, bool isObject, uint32_t i, uint16_t depth,
                             RunInfo* info);
  ErrorCode appendBinary(const uint8_t* bytes, uint32_t length);
  ErrorCode encodeString(napi_value value);
  ErrorCode encodeBigint(napi_value value);
  ErrorCode encodeArray(napi_value value, uint16_t depth);
  ErrorCode encodeObject(napi_value value, uint16_t depth);
};
