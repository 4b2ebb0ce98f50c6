// Atoms, byte lists (STRING_EXT) and binaries.
#include <cstring>

#include "decoder.h"

namespace {

bool textIs(const uint8_t* text, size_t length, const char* word, size_t wordLength) {
  return length == wordLength && memcmp(text, word, wordLength) == 0;
}

}  // namespace

// ATOM_EXT and SMALL_ATOM_EXT carry Latin-1 text, one byte a code point; the
// two UTF-8 forms carry UTF-8. Erlang writes every atom that fits Latin-1 in
// a Latin-1 form, so 'café' arrives as the bytes c, a, f, 0xE9.
Result<napi_value> Decoder::decodeAtom(bool wideLength, bool latin1) {
  uint32_t n;
  if (wideLength) {
    TRY_ASSIGN(n, read16());
  } else {
    TRY_ASSIGN(n, read8());
  }
  if (remaining() < n) return ErrorCode::BufferSizeMismatch;
  const uint8_t* text = data + pos;
  pos += n;
  return atomHelper(text, n, latin1);
}

// The atoms true and false become booleans, nil and null become null; every
// other atom becomes a string.
Result<napi_value> Decoder::atomHelper(const uint8_t* text, size_t length, bool latin1) {
  if (length < 6) {
    if (textIs(text, length, "true", 4)) return ctx.createBoolean(true);
    if (textIs(text, length, "false", 5)) return ctx.createBoolean(false);
    if (textIs(text, length, "nil", 3) || textIs(text, length, "null", 4)) return nullValue;
  }
  if (latin1) {
    napi_value v;
    TRY_NAPI(napi_create_string_latin1(ctx.env, reinterpret_cast<const char*>(text),
                                       length, &v));
    return v;
  }
  return ctx.createString(text, length);
}

// STRING_EXT: a list of small integers, sent as one byte each.
Result<napi_value> Decoder::decodeString() {
  TRY_ASSIGN(const uint16_t n, read16());
  if (remaining() < n) return ErrorCode::BufferSizeMismatch;
  TRY_ASSIGN(napi_value array, ctx.createArray(n));
  for (uint32_t i = 0; i < n; ++i) {
    TRY_ASSIGN(napi_value element, ctx.createInt32(data[pos]));
    ++pos;
    TRY(ctx.setElement(array, i, element));
  }
  return array;
}

Result<napi_value> Decoder::decodeBinary() {
  TRY_ASSIGN(const uint32_t n, read32());
  if (remaining() < n) return ErrorCode::BufferSizeMismatch;
  const uint8_t* bytes = data + pos;
  pos += n;
  return ctx.createString(bytes, n);
}
