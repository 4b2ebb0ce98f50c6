// Integers, floats and big integers.
#include <cstdio>
#include <cstring>

#include "decoder.h"
#include "float_text.h"

ErrorCode Decoder::decodeSmallInteger() {
  TRY_ASSIGN(const uint8_t n, read8());
  return emitNumber(n);
}

ErrorCode Decoder::decodeInteger() {
  TRY_ASSIGN(const uint32_t bits, read32());
  return emitNumber(static_cast<int32_t>(bits));
}

ErrorCode Decoder::decodeNewFloat() {
  if (remaining() < 8) return ErrorCode::BufferSizeMismatch;
  uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits = (bits << 8) | data[pos + i];
  pos += 8;
  double d;
  memcpy(&d, &bits, sizeof d);
  return emitFloat(d);
}

// FLOAT_EXT: 31 bytes of text, which ends at the first zero byte.
ErrorCode Decoder::decodeFloatText() {
  constexpr size_t kFieldLength = 31;
  if (remaining() < kFieldLength) return ErrorCode::BufferSizeMismatch;
  const uint8_t* text = data + pos;
  pos += kFieldLength;
  const void* zero = memchr(text, 0, kFieldLength);
  const size_t textLength =
      zero != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - text)
                      : kFieldLength;
  double d;
  if (!parseFloatText(text, textLength, &d)) {
    pos -= kFieldLength;  // the error's offset is the text's
    return fail("Failed to parse old float");
  }
  return emitFloat(d);
}

// The value of a big integer of at most 8 digit bytes (least significant
// first) when it fits 64 bits: 0 to 2^63-1, or down to -2^63 with a sign.
// A magnitude of zero is 0 whatever the sign.
bool bigFitsInt64(const uint8_t* digits, uint32_t count, uint8_t sign, int64_t* value) {
  if (count > 8) return false;
  uint64_t magnitude = 0;
  for (uint32_t i = count; i-- > 0;) magnitude = (magnitude << 8) | digits[i];
  if (sign == 0) {
    if (magnitude > uint64_t{INT64_MAX}) return false;
    *value = static_cast<int64_t>(magnitude);
    return true;
  }
  if (magnitude > uint64_t{INT64_MAX} + 1) return false;
  // Two's complement: 0 - 2^63 wraps to INT64_MIN exactly.
  *value = static_cast<int64_t>(uint64_t{0} - magnitude);
  return true;
}

ErrorCode Decoder::emitBig64(int64_t value) {
  if (safeBigsAsNumbers && isSafeInteger(value)) return emitNumber(static_cast<double>(value));
  TRY(emit(bigintsAsStrings ? op::kBigText : op::kBig));
  return bigs.push(value);
}

// The sign byte and `count` digit bytes, least significant first, become a
// BigInt (or its decimal text). One that fits 64 bits goes to the tape's big
// integer lane, which the builder reads as BigInt64Array: no call per value.
// Others are made at once: Node-API takes the magnitude as 64-bit words,
// least significant first; on a little-endian host that is a copy of the
// digit bytes into zeroed words.
ErrorCode Decoder::decodeBig(uint32_t count) {
  if (count > maxBigIntBytes) {
    return failLimit("A big integer of %llu bytes is more than maxBigIntBytes (%llu)", count,
                     maxBigIntBytes);
  }
  TRY_ASSIGN(const uint8_t sign, read8());
  if (remaining() < count) return ErrorCode::BufferSizeMismatch;
  int64_t small;
  if (bigFitsInt64(data + pos, count, sign, &small)) {
    pos += count;
    return emitBig64(small);
  }
  // Just the words the digits fill (one for no digits): a word more would
  // make the largest BigInt the engine holds one word too long for it.
  const size_t wordCount = count == 0 ? 1 : (count + 7) / 8;
  const Result<Block> allocated = allocator.allocWords(wordCount * 8);
  if (!allocated.ok()) return fail("Out of memory");
  const OwnedBlock words{allocated.value};
  uint64_t* word = reinterpret_cast<uint64_t*>(words.data());
  memset(word, 0, wordCount * 8);
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
                "digit bytes are copied as little-endian words");
  memcpy(word, data + pos, count);
  pos += count;

  napi_value bigint = nullptr;
  napi_status status =
      napi_create_bigint_words(ctx.env, sign != 0 ? 1 : 0, wordCount, word, &bigint);
  if (status == napi_ok && bigintsAsStrings) {
    status = napi_coerce_to_string(ctx.env, bigint, &bigint);
  }
  TRY_NAPI(status);
  return emitLeaf(bigint);
}

ErrorCode Decoder::failLimit(const char* format, uint64_t size, uint64_t limit) const {
  char message[160];
  snprintf(message, sizeof message, format, static_cast<unsigned long long>(size),
           static_cast<unsigned long long>(limit));
  return fail(message);
}
