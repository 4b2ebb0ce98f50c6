// Atoms, byte lists (STRING_EXT) and binaries.
#include <cstring>

#include "decoder.h"
#include "text.h"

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
  if (length < 6 && isSpecialAtomText(text, length)) {
    if (text[0] == 't') return ctx.createBoolean(true);
    if (text[0] == 'f') return ctx.createBoolean(false);
    return nullValue;
  }
  return makeText(text, length, latin1);
}

// ASCII text is handed over as one byte per character, which the engine
// copies without decoding; other text is decoded as UTF-8 or Latin-1.
Result<napi_value> Decoder::makeText(const uint8_t* text, size_t length, bool latin1) {
  napi_value v;
  const char* chars = reinterpret_cast<const char*>(text);
  if (latin1 || isAscii(text, length)) {
    TRY_NAPI(napi_create_string_latin1(ctx.env, chars, length, &v));
  } else {
    TRY_NAPI(napi_create_string_utf8(ctx.env, chars, length, &v));
  }
  return v;
}

// STRING_EXT: a list of small integers, sent as one byte each. The bytes are
// copied into a Uint8Array that a helper turns into a plain array.
Result<napi_value> Decoder::decodeString() {
  TRY_ASSIGN(const uint16_t n, read16());
  if (remaining() < n) return ErrorCode::BufferSizeMismatch;
  if (n == 0) return ctx.createArray(0);
  void* storage;
  napi_value buffer;
  TRY_NAPI(napi_create_arraybuffer(ctx.env, n, &storage, &buffer));
  memcpy(storage, data + pos, n);
  pos += n;
  napi_value typed;
  TRY_NAPI(napi_create_typedarray(ctx.env, napi_uint8_array, n, buffer, 0, &typed));
  return callHelper(helper::kNumbersFrom, &typed, 1);
}

Result<napi_value> Decoder::decodeBinary() {
  TRY_ASSIGN(const uint32_t n, read32());
  if (remaining() < n) return ErrorCode::BufferSizeMismatch;
  const uint8_t* bytes = data + pos;
  pos += n;
  return makeText(bytes, n, false);
}
