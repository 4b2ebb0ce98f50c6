// Atoms, byte lists (STRING_EXT) and binaries.
#include <cstring>

#include "decoder.h"
#include "text.h"

// ATOM_EXT and SMALL_ATOM_EXT carry Latin-1 text, one byte a code point; the
// two UTF-8 forms carry UTF-8. Erlang writes every atom that fits Latin-1 in
// a Latin-1 form, so 'café' arrives as the bytes c, a, f, 0xE9. The exact
// mode refuses UTF-8 text that is not well-formed, as Erlang does; the plain
// mapping makes a string of it as of a binary's bytes, each ill-formed
// sequence a U+FFFD.
ErrorCode Decoder::decodeAtom(LengthField lengthField, TextEncoding encoding) {
  uint32_t n;
  if (lengthField == LengthField::TwoBytes) {
    TRY_ASSIGN(n, read16());
  } else {
    TRY_ASSIGN(n, read8());
  }
  if (remaining() < n) return ErrorCode::BufferSizeMismatch;
  const uint8_t* text = data + pos;
  if (exact && encoding == TextEncoding::Utf8 && !isValidUtf8(text, n)) {
    return fail("Invalid UTF-8 in atom");
  }
  pos += n;
  return atomHelper(text, n, encoding);
}

// The atoms true and false become booleans, nil and null become null; every
// other atom becomes a string. In the exact mode only nil is null (encode
// writes null as nil), and every other atom becomes an Atom. Short names
// are made once per call, as map keys are.
ErrorCode Decoder::atomHelper(const uint8_t* text, size_t length, TextEncoding encoding) {
  if (length < 6 && isConstantAtomText(text, length, exact)) {
    return emit(text[0] == 't' ? op::kTrue : text[0] == 'f' ? op::kFalse : op::kNull);
  }
  // An Atom's name is at most 255 characters, as Erlang's atoms are.
  if (exact && length > term_limit::kAtomCharacters && codePoints(text, length, encoding) > term_limit::kAtomCharacters) {
    return fail("Atom is too long");
  }
  if (length <= KeyCache::kMaxKeyLength) {
    const uint32_t n = static_cast<uint32_t>(length);
    return emitCachedText(text, n, textForm(encoding, exact), exact ? op::kAtom : op::kKey);
  }
  TRY_ASSIGN(napi_value string, makeText(text, length, encoding));
  if (!exact) return emitLeaf(string);
  TRY(emit(op::kAtom, leaves.size() - kReservedLeaves));
  return leaves.push(string);
}

Result<napi_value> Decoder::atomValue(const uint8_t* text, size_t length,
                                     TextEncoding encoding) {
  if (length < 6 && isSpecialAtomText(text, length)) {
    if (text[0] == 't' || text[0] == 'f') return ctx.createBoolean(text[0] == 't');
    return ctx.getNull();
  }
  return makeText(text, length, encoding);
}

// ASCII text is handed over as one byte per character, which the engine
// copies without decoding; other text is decoded as UTF-8 or Latin-1.
Result<napi_value> Decoder::makeText(const uint8_t* text, size_t length,
                                    TextEncoding encoding) {
  if (encoding == TextEncoding::Utf8 && !isAscii(text, length)) return ctx.createString(text, length);
  napi_value v;
  TRY_NAPI(napi_create_string_latin1(ctx.env, reinterpret_cast<const char*>(text), length, &v));
  return v;
}

// STRING_EXT: a list of small integers, sent as one byte each.
ErrorCode Decoder::decodeString() {
  TRY_ASSIGN(const uint16_t n, read16());
  if (remaining() < n) return ErrorCode::BufferSizeMismatch;
  // Its bytes become the numbers of an array, one level below it, as the
  // elements of any other list are: at the deepest level only an empty one
  // fits (so that every value decode gives encodes again).
  if (n != 0 && depth > kMaxDecodeDepth) return fail("Reached nesting limit");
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
  return binaryOf(n);
}

// BIT_BINARY_EXT: a length, the bits of the last byte that count (the
// most significant ones), the bytes. One of whole bytes (8 bits, or no
// bytes and 0 bits) is a binary, which every mode reads as it reads
// BINARY_EXT; the exact mode reads the others as BitBinary terms, and the
// plain mapping refuses them. Other bit counts Erlang refuses too.
ErrorCode Decoder::decodeBitBinary() {
  const uint64_t afterTag = pos;
  if (remaining() < 5) {
    return exact ? ErrorCode::BufferSizeMismatch : failAtTag("Bit binary is not supported");
  }
  TRY_ASSIGN(const uint32_t n, read32());
  TRY_ASSIGN(const uint8_t bits, read8());
  if ((n == 0 && bits == 0) || (n != 0 && bits == 8)) return binaryOf(n);
  if (!exact) {
    pos = afterTag;
    return failAtTag("Bit binary is not supported");
  }
  if (n == 0 || bits == 0 || bits > 8) {
    pos -= 1;  // the error's offset is the count's
    return fail("Invalid bit count of a bit binary");
  }
  if (remaining() < n) return ErrorCode::BufferSizeMismatch;
  // The bits of the last byte past the count are not part of the term:
  // they are cleared in the copy, as Erlang clears them.
  uint8_t* copy = nullptr;
  TRY_ASSIGN(napi_value bytesValue, ctx.createBufferCopy(data + pos, n, &copy));
  copy[n - 1] &= static_cast<uint8_t>(0xFF << (8 - bits));
  ++buffersMade;
  pos += n;
  TRY(emit(op::kBitBinary));
  TRY(leaves.push(bytesValue));
  return numbers.push(bits);
}

// The n bytes at the cursor as a binary: a string or a Buffer.
ErrorCode Decoder::binaryOf(uint32_t n) {
  if (remaining() < n) return ErrorCode::BufferSizeMismatch;
  const uint8_t* text = data + pos;
  if (!binaryBuffers && n > kMaxStringBytes) {
    return fail("Binary is too long for a JavaScript string");
  }
  pos += n;
  if (binaryBuffers) return emitBuffer(text, n);
  if (n <= ShortTexts::kMaxLength) return emitShortText(text, n);
  TRY_ASSIGN(napi_value string, makeText(text, n, TextEncoding::Utf8));
  return emitLeaf(string);
}

// A short binary's string: the one made earlier in this call for the same
// bytes, else a new one, kept for the next time they come.
ErrorCode Decoder::emitShortText(const uint8_t* text, uint32_t n) {
  ShortTexts::Entry* place = shortTexts.placeOf(text, n);
  if (place != nullptr && ShortTexts::holds(*place, text, n)) return emitLeaf(place->value);
  TRY_ASSIGN(napi_value string, makeText(text, n, TextEncoding::Utf8));
  if (place != nullptr) *place = ShortTexts::Entry{text, n, string};
  return emitLeaf(string);
}

// A binary as a Buffer of its own, holding a copy: a short one from the
// tape, which the builder copies out, a long one made at once.
ErrorCode Decoder::emitBuffer(const uint8_t* content, uint32_t n) {
  if (n > kMaxTapeBinary) {
    TRY_ASSIGN(napi_value buffer, ctx.createBufferCopy(content, n));
    ++buffersMade;
    return emitLeaf(buffer);
  }
  TRY(emit(op::kBytes, n));
  return emitBytes(content, n);
}
