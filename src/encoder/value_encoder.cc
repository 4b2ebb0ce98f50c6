// The value encoder: one JavaScript value, and everything inside it, as one
// term appended to the output buffer.
#include <cmath>
#include <cstring>

#include "../decoder/tags.h"
#include "encoder.h"

namespace {

constexpr uint8_t kNilAtom[] = {tag::kSmallAtomUtf8, 3, 'n', 'i', 'l'};
constexpr uint8_t kTrueAtom[] = {tag::kSmallAtomUtf8, 4, 't', 'r', 'u', 'e'};
constexpr uint8_t kFalseAtom[] = {tag::kSmallAtomUtf8, 5, 'f', 'a', 'l', 's', 'e'};

}  // namespace

ErrorCode Encoder::encode(napi_value value, uint16_t depth) {
  if (--depth == 0) return ctx.throwError("Reached nesting limit");
  TRY_ASSIGN(const napi_valuetype type, ctx.napiTypeOf(value));
  switch (type) {
    case napi_undefined:
    case napi_null:
      return append(kNilAtom, sizeof kNilAtom);
    case napi_boolean: {
      TRY_ASSIGN(const bool b, ctx.getBool(value));
      return b ? append(kTrueAtom, sizeof kTrueAtom) : append(kFalseAtom, sizeof kFalseAtom);
    }
    case napi_number:
      return encodeNumber(value);
    case napi_string:
      return encodeString(value);
    case napi_symbol:
      return ctx.throwError("Symbols are not supported");
    case napi_function:
      return ctx.throwError("Functions are not supported");
    case napi_external:
      return ctx.throwError("Externals are not supported");
    case napi_bigint:
      return encodeBigint(value);
    case napi_object: {
      bool isArray;
      TRY_NAPI(napi_is_array(ctx.env, value, &isArray));
      return isArray ? encodeArray(value, depth) : encodeObject(value, depth);
    }
  }
  return ErrorCode::InvalidArg;
}

// Integral numbers from -2^31 to 2^32 - 1 are integers (the range is not
// symmetrical: 2^31 to 2^32 - 1 are written as four-byte big integers);
// every other number, -0 excepted, is an IEEE 754 double.
ErrorCode Encoder::encodeNumber(napi_value value) {
  double d;
  TRY_NAPI(napi_get_value_double(ctx.env, value, &d));
  return encodeDouble(d);
}

ErrorCode Encoder::encodeDouble(double d) {
  if (d >= -2147483648.0 && d <= 4294967295.0 && d == std::ceil(d)) {
    if (d <= 2147483647.0) {
      const int32_t v = static_cast<int32_t>(d);
      if (v >= 0 && v <= 255) {
        const uint8_t bytes[2] = {tag::kSmallInteger, static_cast<uint8_t>(v)};
        return append(bytes, sizeof bytes);
      }
      TRY(appendByte(tag::kInteger));
      return appendInt(static_cast<uint32_t>(v));
    }
    const uint32_t v = static_cast<uint32_t>(d);
    const uint8_t bytes[7] = {tag::kSmallBig,          4,
                              0,                       static_cast<uint8_t>(v),
                              static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                              static_cast<uint8_t>(v >> 24)};
    return append(bytes, sizeof bytes);
  }
  uint64_t bits;
  memcpy(&bits, &d, sizeof bits);
  uint8_t bytes[9] = {tag::kNewFloat};
  for (int i = 0; i < 8; ++i) bytes[1 + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  return append(bytes, sizeof bytes);
}

// Strings are written as binaries holding their UTF-8 form. The text is
// written straight into the output after room for the 5-byte header: the
// engine writes only whole characters, so when at least four bytes of the
// room stay unused the string was complete. Otherwise its exact length is
// asked and the buffer grown to hold it.
ErrorCode Encoder::encodeString(napi_value value) {
  constexpr uint64_t kHeader = 5;
  constexpr uint64_t kMinimumRoom = 64;
  if (buffer.length - len < kHeader + kMinimumRoom) TRY(grow(len + kHeader + kMinimumRoom));
  size_t room = buffer.length - len - kHeader;
  size_t written;
  TRY_NAPI(napi_get_value_string_utf8(
      ctx.env, value, reinterpret_cast<char*>(buffer.data + len + kHeader), room, &written));
  if (written + 4 >= room - 1) {
    size_t exact;
    TRY_NAPI(napi_get_value_string_utf8(ctx.env, value, nullptr, 0, &exact));
    TRY(grow(len + kHeader + exact + 1));
    room = buffer.length - len - kHeader;
    TRY_NAPI(napi_get_value_string_utf8(
        ctx.env, value, reinterpret_cast<char*>(buffer.data + len + kHeader), room, &written));
  }
  uint8_t* header = buffer.data + len;
  header[0] = tag::kBinary;
  header[1] = static_cast<uint8_t>(written >> 24);
  header[2] = static_cast<uint8_t>(written >> 16);
  header[3] = static_cast<uint8_t>(written >> 8);
  header[4] = static_cast<uint8_t>(written);
  len += kHeader + written;
  return ErrorCode::Ok;
}

// BigInts: sign and magnitude bytes, least significant first; up to 255
// bytes as SMALL_BIG_EXT, more as LARGE_BIG_EXT.
ErrorCode Encoder::encodeBigint(napi_value value) {
  size_t wordCount;
  TRY_NAPI(napi_get_value_bigint_words(ctx.env, value, nullptr, &wordCount, nullptr));
  TRY_ASSIGN(const Block scratch, allocator.allocWords(wordCount * 8));
  int sign = 0;
  ErrorCode code = ErrorCode::Ok;
  if (wordCount != 0) {
    code = statusToError(napi_get_value_bigint_words(
        ctx.env, value, &sign, &wordCount, reinterpret_cast<uint64_t*>(scratch.data)));
  }
  if (code == ErrorCode::Ok) {
    const uint8_t* magnitude = scratch.data;  // little-endian words read as bytes
    size_t k = wordCount * 8;
    while (k > 0 && magnitude[k - 1] == 0) --k;
    if (k <= 255) {
      const uint8_t header[3] = {tag::kSmallBig, static_cast<uint8_t>(k),
                                 static_cast<uint8_t>(sign != 0 ? 1 : 0)};
      code = append(header, sizeof header);
    } else {
      code = appendByte(tag::kLargeBig);
      if (code == ErrorCode::Ok) code = appendInt(static_cast<uint32_t>(k));
      if (code == ErrorCode::Ok) code = appendByte(sign != 0 ? 1 : 0);
    }
    if (code == ErrorCode::Ok) code = append(magnitude, k);
  }
  allocator.release(scratch);
  return code;
}

// Arrays are proper lists; the length is read once, and a hole, or an
// element gone since, is written as nil.
ErrorCode Encoder::encodeArray(napi_value value, uint16_t depth) {
  TRY_ASSIGN(const uint32_t n, ctx.getArrayLength(value));
  TRY(appendByte(tag::kList));
  TRY(appendInt(n));
  TRY_ASSIGN(uint32_t i, encodeRuns(value, nullptr, n, depth));
  for (; i < n; ++i) {
    TRY_ASSIGN(napi_value element, ctx.getElement(value, i));
    TRY(encode(element, depth));
  }
  return appendByte(tag::kNil);
}

// Other objects are maps of their own string- and index-keyed properties,
// non-enumerable ones included; index keys are written as integers.
ErrorCode Encoder::encodeObject(napi_value value, uint16_t depth) {
  TRY_ASSIGN(napi_value names,
             ctx.getAllPropertyNames(value, napi_key_skip_symbols, napi_key_keep_numbers));
  TRY_ASSIGN(const uint32_t n, ctx.getArrayLength(names));
  TRY(appendByte(tag::kMap));
  TRY(appendInt(n));
  TRY_ASSIGN(const uint32_t done, encodeRuns(value, names, n, depth));
  for (uint32_t i = done; i < n; ++i) {
    TRY_ASSIGN(napi_value key, ctx.getElement(names, i));
    TRY(encode(key, depth));
    TRY_ASSIGN(napi_value property, ctx.getProperty2(value, key));
    TRY(encode(property, depth));
  }
  return ErrorCode::Ok;
}
