// Atoms, byte lists (STRING_EXT) and binaries.
#include <cstring>

#include "decoder.h"
#include "text.h"

// ATOM_EXT and SMALL_ATOM_EXT carry Latin-1 text, one byte a code point; the
// two UTF-8 forms carry UTF-8. Erlang writes every atom that fits Latin-1 in
// a Latin-1 form, so 'café' arrives as the bytes c, a, f, 0xE9.
ErrorCode Decoder::decodeAtom(bool wideLength, bool latin1) {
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
ErrorCode Decoder::atomHelper(const uint8_t* text, size_t length, bool latin1) {
  if (length < 6 && isSpecialAtomText(text, length)) {
    return emit(text[0] == 't' ? op::kTrue : text[0] == 'f' ? op::kFalse : op::kNull);
  }
  TRY_ASSIGN(napi_value string, makeText(text, length, latin1));
  return emitLeaf(string);
}

Result<napi_value> Decoder::atomValue(const uint8_t* text, size_t length, bool latin1) {
  if (length < 6 && isSpecialAtomText(text, length)) {
    if (text[0] == 't' || text[0] == 'f') return ctx.createBoolean(text[0] == 't');
    return ctx.getNull();
  }
  return makeText(text, length, latin1);
}

// ASCII text is handed over as one byte per character, which the engine
// copies without decoding; other text is decoded as UTF-8 or Latin-1.
Result<napi_value> Decoder::makeText(const uint8_t* text, size_t length, bool latin1) {
  if (!latin1 && !isAscii(text, length)) return ctx.createString(text, length);
  napi_value v;
  TRY_NAPI(napi_create_string_latin1(ctx.env, reinterpret_cast<const char*>(text), length, &v));
  return v;
}

// STRING_EXT: a list of small integers, sent as one byte each.
ErrorCode Decoder::decodeString() {
  TRY_ASSIGN(const uint16_t n, read16());
  if (remaining() < n) return ErrorCode::BufferSizeMismatch;
  TRY(emit(op::kNumbers, n));
  TRY_ASSIGN(double* out, numbers.extend(n));
  for (uint32_t i = 0; i < n; ++i) out[i] = data[pos + i];
  pos += n;
  return ErrorCode::Ok;
}

// The longest string the engine makes, in bytes of its source text
// (buffer.constants.MAX_STRING_LENGTH): it refuses longer text, whatever
// string the text would decode to.
constexpr uint64_t kMaxStringBytes = sizeof(void*) == 8 ? (1u << 29) - 24 : (1u << 28) - 16;

ErrorCode Decoder::decodeBinary() {
  TRY_ASSIGN(const uint32_t n, read32());
  if (remaining() < n) return ErrorCode::BufferSizeMismatch;
  if (n > kMaxStringBytes) return fail("Binary is too long for a JavaScript string");
  const uint8_t* bytes = data + pos;
  pos += n;
  TRY_ASSIGN(napi_value string, makeText(bytes, n, false));
  return emitLeaf(string);
}
