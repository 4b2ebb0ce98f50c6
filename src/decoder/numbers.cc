// Integers, floats and big integers.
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
  return emitNumber(d);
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
  if (!parseFloatText(text, textLength, &d)) return fail("Failed to parse old float");
  return emitNumber(d);
}

// The sign byte and `count` digit bytes, least significant first, become a
// BigInt (or its decimal text). Node-API takes the magnitude as 64-bit words,
// least significant first; on a little-endian host that is a copy of the
// digit bytes into zeroed words.
ErrorCode Decoder::decodeBig(uint32_t count) {
  TRY_ASSIGN(const uint8_t sign, read8());
  if (remaining() < count) return ErrorCode::BufferSizeMismatch;
  const size_t wordCount = count / 8 + 1;
  const Result<Block> words = allocator.allocWords(wordCount * 8);
  if (!words.ok()) return fail("Out of memory");
  uint64_t* word = reinterpret_cast<uint64_t*>(words.value.data);
  memset(word, 0, wordCount * 8);
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
                "digit bytes are copied as little-endian words");
  memcpy(word, data + pos, count);
  pos += count;

  napi_value bigint = nullptr;
  napi_status status =
      napi_create_bigint_words(ctx.env, sign != 0 ? 1 : 0, wordCount, word, &bigint);
  if (status == napi_ok && bigintsAsStrings == OptionalBool::True) {
    status = napi_coerce_to_string(ctx.env, bigint, &bigint);
  }
  allocator.release(words.value);
  TRY_NAPI(status);
  return emitLeaf(bigint);
}
