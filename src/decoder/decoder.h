// Decoder: the state of one decode call, a cursor over the input bytes, and
// the recursive Decoder::decode that reads one term. The values are not made
// one by one: decode writes the term to a tape (tape.h) and build turns the
// whole tape into JavaScript values in one call.
#pragma once

#include "../napi/allocator.h"
#include "../napi/ctx.h"
#include "../napi/js_helpers.h"
#include "key_cache.h"
#include "tape.h"
#include "value_stack.h"

#include <cstddef>
#include <cstdint>

// Terms may nest this many levels below the top-level term; one level
// deeper fails with "Reached nesting limit".
constexpr uint32_t kMaxDecodeDepth = 1000;

// The longest array the decoder creates. The engine cannot hold more elements
// in one array (it aborts the process for longer ones), so a term asking for
// more fails with "Array is too large" instead.
constexpr uint32_t kMaxArrayLength = 134217725;

// Places at the start of the decoder's leaves kept for the builder's
// arguments before them: the ops, the numbers and the flag for deep terms.
constexpr uint32_t kReservedLeaves = 3;

// Terms whose containers nest deeper than this are built without recursion.
constexpr uint32_t kShallowBuild = 256;

// The fields of a pid, port, reference or export fun, defined on a new
// object in one call as own data properties, in the order they were added:
// no setter that a program put on Object.prototype runs for them.
struct IdentifierFields {
  napi_property_descriptor items[4];
  size_t count = 0;

  void add(const char* name, napi_value value) {
    items[count++] = napi_property_descriptor{name,  nullptr, nullptr, nullptr, nullptr,
                                              value, napi_default_jsproperty, nullptr};
  }
};

struct Decoder {
  Decoder(const uint8_t* bytes, uint64_t size, const Ctx& context, OptionalBool bigints)
      : data(bytes),
        length(size),
        pos(1),
        ctx(context),
        allocator(systemAllocator),
        bigintsAsStrings(bigints),
        leaves(systemAllocator),
        keys(systemAllocator, size),
        ops(systemAllocator),
        numbers(systemAllocator) {
    // The first places of `leaves` are kept for the builder's first
    // arguments, so that the leaves can follow them in one call. (The stack
    // starts with room of its own, so these cannot fail.)
    for (uint32_t i = 0; i < kReservedLeaves; ++i) (void)leaves.push(nullptr);
    if (!ctx.tapeBusy) {
      ctx.tapeBusy = true;
      lentTape = true;
      ops.lend(ctx.tapeOpSlots, kSharedTapeOps);
      numbers.lend(ctx.tapeNumberSlots, kSharedTapeNumbers);
    }
  }
  ~Decoder() {
    if (lentTape) ctx.tapeBusy = false;
  }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  const uint8_t* data;  // the bytes being read; not owned
  uint64_t length;      // length of data
  uint64_t pos;         // index of the next unread byte
  const Ctx& ctx;
  const Allocator& allocator;
  OptionalBool bigintsAsStrings;
  uint32_t depth = 0;           // levels of decode() currently entered
  uint32_t containerDepth = 0;  // tuples, lists and maps currently open
  uint32_t deepestContainer = 0;  // the deepest nesting of containers read
  // Values made along the way (strings, BigInts, pids, the property keys of
  // map keys), after kReservedLeaves places kept for the builder's arguments.
  ValueStack leaves;
  KeyCache keys;                // map keys met so far in this call
  TapeArray<uint32_t> ops;
  TapeArray<double> numbers;

  // Reads one term at the cursor onto the tape.
  ErrorCode decode();
  // The value of the tape: the term read by the one top-level decode().
  Result<napi_value> build();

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
  ErrorCode decodeBig(uint32_t count);
  ErrorCode atomHelper(const uint8_t* text, size_t length, bool latin1);
  ErrorCode decodeArray(uint32_t count);

 private:
  ErrorCode dispatch(uint8_t tagByte);

  // Numbers.
  ErrorCode decodeSmallInteger();
  ErrorCode decodeInteger();
  ErrorCode decodeNewFloat();
  ErrorCode decodeFloatText();
  // Atoms, strings and binaries.
  ErrorCode decodeAtom(bool wideLength, bool latin1);
  ErrorCode decodeString();
  ErrorCode decodeBinary();
  // Containers.
  ErrorCode decodeSmallTuple();
  ErrorCode decodeLargeTuple();
  ErrorCode decodeList();
  ErrorCode decodeMap();
  ErrorCode decodeKey();
  ErrorCode decodeNumericRun(uint32_t count, bool* done);
  // Compressed terms.
  ErrorCode decodeCompressed();
  // Pids, ports, references and exports: made at once, as leaves.
  ErrorCode decodePid(bool wideCreation);
  ErrorCode decodePort(bool wideCreation);
  ErrorCode decodeReference();
  ErrorCode decodeNewReference(bool wideCreation);
  ErrorCode decodeExport();
  Result<napi_value> decodeAtomValue();
  ErrorCode addAtomField(IdentifierFields& fields, const char* name);
  ErrorCode addNumberField(IdentifierFields& fields, const char* name, bool wide, uint32_t limit);
  Result<napi_value> readReferenceWords(uint32_t words, uint32_t firstLimit);
  ErrorCode emitIdentifier(const IdentifierFields& fields);

  // Tape writers.
  ErrorCode emit(uint32_t operation) { return ops.push(operation); }
  ErrorCode emit(uint32_t operation, uint32_t operand) {
    TRY(ops.push(operation));
    return ops.push(operand);
  }
  ErrorCode emitNumber(double d) {
    TRY(ops.push(op::kNumber));
    return numbers.push(d);
  }
  ErrorCode emitLeaf(napi_value value) {
    TRY(leaves.push(value));
    return ops.push(op::kLeaf);
  }

  // Values made at once.
  Result<napi_value> makeText(const uint8_t* text, size_t length, bool latin1);
  Result<napi_value> atomValue(const uint8_t* text, size_t length, bool latin1);
  Result<napi_value> helper(uint32_t index);
  Result<napi_value> valuesArray(napi_value* items, uint32_t count);

  ErrorCode fail(const char* message) const { return ctx.throwError(message); }

  bool lentTape = false;  // ops and numbers began in the environment's tape
  napi_value helperArray = nullptr;
  napi_value undefinedValue = nullptr;
};
