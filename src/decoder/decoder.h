// Decoder: the state of one decode call, a cursor over the input bytes, and
// the recursive Decoder::decode that reads one term. The values are not made
// one by one: decode writes the term to a tape (decode_tape.h) and build turns the
// whole tape into JavaScript values in one call.
#pragma once

#include "../napi/allocator.h"
#include "../napi/ctx.h"
#include "../napi/js_helpers.h"
#include "decode_options.h"
#include "key_cache.h"
#include "short_texts.h"
#include "text.h"
#include "decode_tape.h"
#include "value_stack.h"
#include "protocol.h"  // generated from src/format/protocol.js

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

// Terms may nest this many levels below the top-level term; one level
// deeper fails with "Reached nesting limit".
constexpr uint32_t kMaxDecodeDepth = term_limit::kNesting;

// The longest array the decoder creates. The engine cannot hold more elements
// in one array (it aborts the process for longer ones), so a term asking for
// more fails with "Array is too large" instead.
constexpr uint32_t kMaxArrayLength = 134217725;

// Places at the start of the decoder's leaves kept for the builder's
// arguments before them: the ops, the numbers, the builder's flags (deep
// terms, the exact mode) and the big integers.
constexpr uint32_t kReservedLeaves = 4;

// Binaries up to this long go to the tape's numbers lane, as bytes, when
// they become Buffers; longer ones are copied into a Buffer at once.
constexpr uint32_t kMaxTapeBinary = 1024;

// Terms whose containers nest deeper than this are built without recursion.
constexpr uint32_t kShallowBuild = 256;

// The value of a big integer of at most 8 digit bytes when it fits 64 bits.
bool bigFitsInt64(const uint8_t* digits, uint32_t count, uint8_t sign, int64_t* value);

// Whether a number is within -(2^53 - 1) to 2^53 - 1, where every integer
// is a double of its own.
inline bool isSafeInteger(int64_t value) {
  constexpr int64_t kMaxSafe = (int64_t{1} << 53) - 1;
  return value >= -kMaxSafe && value <= kMaxSafe;
}

// The width of a pid's, port's or reference's number field: the old tags
// carry a creation of one byte, the newer ones four.
enum class FieldWidth : uint8_t { OneByte, FourBytes };

struct Decoder {
  Decoder(const uint8_t* bytes, uint64_t size, Ctx& context, DecodeOptions options)
      : data(bytes),
        length(size),
        pos(1),
        ctx(context),
        allocator(systemAllocator),
        bigintsAsStrings(options.bigints == BigintForm::Text),
        exact(options.terms == TermForm::Exact),
        binaryBuffers(options.binaries == BinaryForm::Buffer),
        maxInflated(options.maxInflated),
        maxBigIntBytes(options.maxBigIntBytes),
        safeBigsAsNumbers(options.safeBigs == SafeBigForm::Number),
        leaves(systemAllocator),
        keys(systemAllocator, size),
        shortTexts(systemAllocator, size),
        ops(systemAllocator),
        numbers(systemAllocator),
        bigs(systemAllocator) {
    // The first places of `leaves` are kept for the builder's first
    // arguments, so that the leaves can follow them in one call. (The stack
    // starts with room of its own, so these cannot fail.)
    for (uint32_t i = 0; i < kReservedLeaves; ++i) (void)leaves.push(nullptr);
    // Many values made along the way could fill the JavaScript heap before
    // the tape is built: their growth is checked against it (heap_room.h).
    leaves.checkGrowth(&leavesGrew, this);
    DecoderCache& cache = ctx.decoder;
    if (cache.takeLentTape()) {
      lentTape = true;
      ops.lend(cache.tapeOpSlots, cache.tapeOpCapacity);
      numbers.lend(cache.tapeNumberSlots, cache.tapeNumberCapacity);
    }
  }
  ~Decoder() {
    if (lentTape) ctx.decoder.returnLentTape();
  }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  const uint8_t* data;  // the bytes being read; not owned
  uint64_t length;      // length of data
  uint64_t pos;         // index of the next unread byte
  Ctx& ctx;
  const Allocator& allocator;
  const bool bigintsAsStrings;  // big integers as decimal texts
  const bool exact;             // the exact mapping (TermForm::Exact)
  const bool binaryBuffers;     // binaries as Buffers (BinaryForm::Buffer)
  const uint64_t maxInflated;     // the most bytes a compressed term inflates to
  const uint64_t maxBigIntBytes;  // the most magnitude bytes of a big integer
  const bool safeBigsAsNumbers;   // big integers of safe values as numbers
  // The top-level term was compressed: bytes after its zlib stream are let
  // be, as Erlang lets them be.
  bool topCompressed = false;
  uint32_t depth = 0;           // levels of decode() currently entered
  uint32_t containerDepth = 0;  // tuples, lists and maps currently open
  uint32_t deepestContainer = 0;  // the deepest nesting of containers read
  // Values made along the way (strings, BigInts, pids, the property keys of
  // map keys), after kReservedLeaves places kept for the builder's arguments.
  ValueStack leaves;
  uint32_t buffersMade = 0;     // how many of the leaves are Buffers
  KeyCache keys;                // map keys met so far in this call
  ShortTexts shortTexts;        // strings of short binaries made so far in this call
  TapeArray<uint32_t> ops;
  TapeArray<double> numbers;
  TapeArray<int64_t> bigs;      // big integers that fit 64 bits

  static ErrorCode leavesGrew(const void* self, uint32_t size);

  // Reads one term at the cursor onto the tape.
  ErrorCode decode();
  // The value of the tape: the term read by the one top-level decode(); or,
  // where the caller allows it, the term handed over on the lent tape for
  // the caller's JavaScript to build (build_call.cc).
  enum class Handover : uint8_t { Value, LentTapeAllowed };
  Result<napi_value> build(Handover handover);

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
  // A big integer that fits 64 bits, to the tape: a number when it is safe
  // and numbersWhenSafe asks for it, else in the lane of big integers.
  ErrorCode emitBig64(int64_t value);
  ErrorCode atomHelper(const uint8_t* text, size_t length, TextEncoding encoding);
  // The op of a float. A float that the plain mapping would give as a
  // number that encodes back as an integer (integral values of -2^31 to
  // 2^32-1, and -0.0) needs a Float in the exact mode (0.0 and -0.0 are
  // integral here, as everywhere). The tests are arithmetic and
  // comparisons, no branch but the last: floats of mixed magnitude would
  // send a branch on the range the wrong way one time in a few. Below 2^52,
  // adding 2^52 and taking it away again rounds a magnitude to an integer,
  // which gives it back unchanged only when it was one already; larger
  // magnitudes are out of range anyway.
  uint32_t floatOp(double d) const {
    if (!exact) return op::kNumber;
    const double magnitude = std::fabs(d);
    const bool integral = (magnitude + 0x1p52) - 0x1p52 == magnitude;
    const bool inRange = (d >= -2147483648.0) & (d <= 4294967295.0);
    return (integral & inRange) ? op::kFloat : op::kNumber;
  }
  ErrorCode decodeArray(uint32_t count);

 private:
  ErrorCode dispatch(uint8_t tagByte);

  // Numbers.
  ErrorCode decodeSmallInteger();
  ErrorCode decodeInteger();
  ErrorCode decodeNewFloat();
  ErrorCode decodeFloatText();
  // Atoms, strings and binaries.
  // The atom tags differ in their length field and their text's encoding.
  enum class LengthField : uint8_t { OneByte, TwoBytes };
  ErrorCode decodeAtom(LengthField lengthField, TextEncoding encoding);
  ErrorCode decodeString();
  ErrorCode decodeBinary();
  ErrorCode binaryOf(uint32_t n);
  ErrorCode emitBuffer(const uint8_t* content, uint32_t n);
  ErrorCode emitShortText(const uint8_t* text, uint32_t n);
  // Containers.
  ErrorCode decodeSmallTuple();
  ErrorCode decodeLargeTuple();
  ErrorCode decodeList();
  ErrorCode decodeMap();
  ErrorCode decodeKey(uint32_t predicted, uint32_t* kept);
  bool skipPredictedKey(uint32_t guess);
  ErrorCode decodeNumericRun(uint32_t count, bool* done);
  ErrorCode decodeTupleOf(uint32_t arity);
  ErrorCode returnLargeLanes();
  template <typename T>
  ErrorCode returnLargeLane(napi_typedarray_type type, TapeArray<T>* lane, uint64_t sharedSize,
                            napi_ref* kept, T** slots, uint64_t* keptCapacity);
  template <typename T>
  Result<napi_value> keepLarger(napi_typedarray_type type, const T* items, uint64_t count,
                                uint64_t capacity, napi_ref* kept, T** slots,
                                uint64_t* keptCapacity);
  Result<napi_value> makePropertyKey(const uint8_t* text, uint32_t n, uint8_t form);
  // `predicted`: the kept key an earlier map of this size had here;
  // `keptAs`, when given, learns the kept key used (or stays kNone).
  ErrorCode emitCachedText(const uint8_t* text, uint32_t n, uint8_t form, uint32_t operation,
                           uint32_t predicted = KeptKeys::kNone, uint32_t* keptAs = nullptr);
  // Compressed terms.
  ErrorCode decodeCompressed();
  // Pids, ports, references and exports: made at once, as leaves. The old
  // and new tags of each differ in the width of their fields (FieldWidth).
  ErrorCode decodePid(FieldWidth creation);
  ErrorCode decodePort(FieldWidth creation);
  ErrorCode decodeV4Port();
  // Local funs and bit binaries (exact mode).
  ErrorCode decodeNewFun();
  ErrorCode decodeFunWord();
  ErrorCode decodeBitBinary();
  ErrorCode decodeReference();
  ErrorCode decodeNewReference(FieldWidth creation);
  ErrorCode decodeExport();
  struct Fields;
  Result<napi_value> decodeAtomValue();
  ErrorCode addAtomField(Fields& fields);
  ErrorCode addNumberField(Fields& fields, FieldWidth width, uint32_t limit);
  ErrorCode addWordsField(Fields& fields, uint32_t words, uint32_t firstLimit);
  ErrorCode emitFields(uint32_t operation, const Fields& fields,
                       uint32_t referenceForm = reference_form::kCreationFirst);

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
  ErrorCode emitFloat(double d) {
    TRY(ops.push(floatOp(d)));
    return numbers.push(d);
  }
  // n bytes to the numbers lane, packed, in the fewest slots that hold
  // them (the builder reads the lane's memory as bytes there).
  ErrorCode emitBytes(const uint8_t* content, uint32_t n) {
    TRY_ASSIGN(double* slots, numbers.extend((uint64_t{n} + 7) / 8));
    if (n != 0) memcpy(slots, content, n);
    return ErrorCode::Ok;
  }
  ErrorCode emitLeaf(napi_value value) {
    TRY(leaves.push(value));
    return ops.push(op::kLeaf);
  }

  // Values made at once.
  Result<napi_value> makeText(const uint8_t* text, size_t length, TextEncoding encoding);
  Result<napi_value> atomValue(const uint8_t* text, size_t length, TextEncoding encoding);
  Result<napi_value> helper(uint32_t index);
  Result<napi_value> valuesArray(napi_value* items, uint32_t count);

  // Throws `message`, its `offset` the cursor's place; failAtTag, the
  // place of the tag just read.
  ErrorCode fail(const char* message) const { return ctx.throwErrorAt(message, offsetOf(pos)); }
  ErrorCode failAtTag(const char* message) const {
    return ctx.throwErrorAt(message, offsetOf(pos - 1));
  }
  // The place of byte `at` of the bytes being read, as the caller counts:
  // in the input, or inside a compressed term in its uncompressed form (the
  // version byte, then the inflated bytes).
  uint64_t offsetOf(uint64_t at) const { return at + (inInflated ? 1 : 0); }

 public:
  // A failure of the format that is a code (BufferSizeMismatch, WrongTag,
  // SignificantBitError) is thrown here, with the cursor's place; any other
  // failure is given back as it is.
  ErrorCode raise(ErrorCode code) const {
    if (code == ErrorCode::BufferSizeMismatch || code == ErrorCode::WrongTag ||
        code == ErrorCode::SignificantBitError) {
      return fail(errorName(code));
    }
    return code;
  }

 private:
  bool inInflated = false;  // reading the bytes a compressed term inflated to
  // Fails with `format` (two %llu: the size, then the limit) filled in.
  ErrorCode failLimit(const char* format, uint64_t size, uint64_t limit) const;

  bool lentTape = false;  // ops and numbers began in the environment's tape
  napi_value undefinedValue = nullptr;
};
