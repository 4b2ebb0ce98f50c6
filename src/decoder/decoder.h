// Decoder: the state of one decode call, a cursor over the input bytes, and
// the recursive Decoder::decode that turns one term into one JavaScript value.
#pragma once

#include "../napi/allocator.h"
#include "../napi/ctx.h"
#include "../napi/js_helpers.h"
#include "key_cache.h"
#include "value_stack.h"

#include <cstddef>
#include <cstdint>

// Containers and compressed terms may nest this many levels below the
// top-level term; one level deeper fails with "Reached nesting limit".
constexpr uint32_t kMaxDecodeDepth = 1000;

// The longest array the decoder creates. The engine cannot hold more elements
// in one array (it aborts the process for longer ones), so a term asking for
// more fails with "Array is too large" instead.
constexpr uint32_t kMaxArrayLength = 134217725;

struct Decoder {
  Decoder(const uint8_t* bytes, uint64_t size, const Ctx& context, OptionalBool bigints,
          napi_value null)
      : data(bytes),
        length(size),
        pos(1),
        ctx(context),
        allocator(systemAllocator),
        bigintsAsStrings(bigints),
        nullValue(null),
        values(systemAllocator),
        keys(systemAllocator) {}

  const uint8_t* data;  // the bytes being read; not owned
  uint64_t length;      // length of data
  uint64_t pos;         // index of the next unread byte
  const Ctx& ctx;
  const Allocator& allocator;
  OptionalBool bigintsAsStrings;
  napi_value nullValue;  // JavaScript null, fetched at the start of the call
  uint32_t depth = 0;            // levels of decode() currently entered
  uint32_t containerDepth = 0;   // tuples, lists and maps currently open
  ValueStack values;             // elements of the containers being built
  KeyCache keys;                 // map keys made so far in this call
  napi_value helperArray = nullptr;
  napi_value helpers[helper::kCount] = {};
  napi_value undefinedValue = nullptr;

  Result<napi_value> decode();

  // Cursor primitives: each tests that its bytes are there before moving.
  uint64_t remaining() const { return length - pos; }
  Result<uint8_t> read8() {
    if (pos >= length) [[unlikely]] return ErrorCode::BufferSizeMismatch;
    return data[pos++];
  }
  Result<uint16_t> read16() {
    if (remaining() < 2) [[unlikely]] return ErrorCode::BufferSizeMismatch;
    const uint16_t v = static_cast<uint16_t>((data[pos] << 8) | data[pos + 1]);
    pos += 2;
    return v;
  }
  Result<uint32_t> read32() {
    if (remaining() < 4) [[unlikely]] return ErrorCode::BufferSizeMismatch;
    const uint32_t v = (uint32_t{data[pos]} << 24) | (uint32_t{data[pos + 1]} << 16) |
                       (uint32_t{data[pos + 2]} << 8) | uint32_t{data[pos + 3]};
    pos += 4;
    return v;
  }

  // Tag checks: look at the next byte without consuming it.
  ErrorCode ensureNextTagOneOf(const uint8_t* tags, size_t count) const;
  ErrorCode ensureNextTagAnyAtom() const;

  // Shared by several cases.
  Result<napi_value> decodeBig(uint32_t count);
  Result<napi_value> atomHelper(const uint8_t* text, size_t length, bool latin1);
  Result<napi_value> decodeArray(uint32_t count);

 private:
  Result<napi_value> dispatch(uint8_t tagByte);

  // Numbers.
  Result<napi_value> decodeSmallInteger();
  Result<napi_value> decodeInteger();
  Result<napi_value> decodeNewFloat();
  Result<napi_value> decodeFloatText();
  // Atoms, strings and binaries.
  Result<napi_value> decodeAtom(bool wideLength, bool latin1);
  Result<napi_value> decodeString();
  Result<napi_value> decodeBinary();
  // Containers.
  Result<napi_value> decodeSmallTuple();
  Result<napi_value> decodeLargeTuple();
  Result<napi_value> decodeNil();
  Result<napi_value> decodeList();
  Result<napi_value> decodeMap();
  // Compressed terms.
  Result<napi_value> decodeCompressed();
  // Pids, ports, references and exports.
  Result<napi_value> decodePid(bool wideCreation);
  Result<napi_value> decodePort(bool wideCreation);
  Result<napi_value> decodeReference();
  Result<napi_value> decodeNewReference(bool wideCreation);
  Result<napi_value> decodeExport();
  Result<napi_value> decodeAtomField(napi_value object, const char* name);

  Result<napi_value> fail(const char* message) const { return ctx.throwError(message); }

  // Building containers from gathered values.
  Result<napi_value> helperFunction(uint32_t index);
  Result<napi_value> callHelper(uint32_t index, napi_value* args, size_t count);
  Result<napi_value> makeArray(uint32_t base, uint32_t count);
  Result<napi_value> makeObject(uint32_t base, uint32_t pairs);
  Result<napi_value> decodeNumericRun(uint32_t count);
  Result<napi_value> decodeKey();
  Result<napi_value> makeText(const uint8_t* text, size_t length, bool latin1);
  Result<napi_value> makeKey(const uint8_t* text, uint32_t length, bool latin1);
};
