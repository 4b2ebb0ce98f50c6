// Pids, ports, references and export funs: plain objects holding their
// fields, each field checked against the width the format allows. They are
// rare, so each is made at once and goes to the tape as one leaf.
#include "decoder.h"
#include "tags.h"

namespace {

constexpr uint32_t kPidIdLimit = 1u << 15;
constexpr uint32_t kPidSerialLimit = 1u << 13;
constexpr uint32_t kOldCreationLimit = 1u << 2;
constexpr uint32_t kPortIdLimit = 1u << 28;
constexpr uint32_t kReferenceIdLimit = 1u << 18;
constexpr uint16_t kMaxReferenceWords = 3;

}  // namespace

// The atom term at the cursor (one level deeper than the identifier), as a
// value: a string, true, false or null.
Result<napi_value> Decoder::decodeAtomValue() {
  TRY(ensureNextTagAnyAtom());
  if (depth > kMaxDecodeDepth) return fail("Reached nesting limit");
  const uint8_t tagByte = data[pos++];
  uint32_t n;
  switch (tagByte) {
    case tag::kAtom:
    case tag::kAtomUtf8: {
      TRY_ASSIGN(n, read16());
      break;
    }
    case tag::kSmallAtom:
    case tag::kSmallAtomUtf8: {
      TRY_ASSIGN(n, read8());
      break;
    }
    default:
      return fail("Atom cache ref is not supported");
  }
  if (remaining() < n) return ErrorCode::BufferSizeMismatch;
  const uint8_t* text = data + pos;
  pos += n;
  return atomValue(text, n, tagByte == tag::kAtom || tagByte == tag::kSmallAtom);
}

// Requires an atom next, reads it and sets it on the object under `name`.
ErrorCode Decoder::decodeAtomField(napi_value object, const char* name) {
  TRY_ASSIGN(napi_value atom, decodeAtomValue());
  return ctx.setNamedProperty(object, name, atom);
}

namespace {

// Reads a 1- or 4-byte field, failing with SignificantBitError when it is
// not below `limit` (0: any value), and sets it under `name`.
struct FieldReader {
  Decoder& d;
  napi_value object;

  Result<uint32_t> read(bool wide, uint32_t limit) {
    uint32_t v;
    if (wide) {
      TRY_ASSIGN(v, d.read32());
    } else {
      TRY_ASSIGN(v, d.read8());
    }
    if (limit != 0 && v >= limit) return ErrorCode::SignificantBitError;
    return v;
  }

  ErrorCode set(const char* name, bool wide, uint32_t limit) {
    TRY_ASSIGN(const uint32_t v, read(wide, limit));
    TRY_ASSIGN(napi_value number, d.ctx.createUint32(v));
    return d.ctx.setNamedProperty(object, name, number);
  }
};

}  // namespace

ErrorCode Decoder::decodePid(bool wideCreation) {
  TRY_ASSIGN(napi_value object, ctx.createObject());
  TRY(decodeAtomField(object, "node"));
  FieldReader field{*this, object};
  TRY(field.set("id", true, kPidIdLimit));
  TRY(field.set("serial", true, kPidSerialLimit));
  TRY(field.set("creation", wideCreation, wideCreation ? 0 : kOldCreationLimit));
  return emitLeaf(object);
}

ErrorCode Decoder::decodePort(bool wideCreation) {
  TRY_ASSIGN(napi_value object, ctx.createObject());
  TRY(decodeAtomField(object, "node"));
  FieldReader field{*this, object};
  TRY(field.set("id", true, kPortIdLimit));
  TRY(field.set("creation", wideCreation, wideCreation ? 0 : kOldCreationLimit));
  return emitLeaf(object);
}

ErrorCode Decoder::decodeReference() {
  TRY_ASSIGN(napi_value object, ctx.createObject());
  TRY(decodeAtomField(object, "node"));
  FieldReader field{*this, object};
  TRY_ASSIGN(napi_value ids, ctx.createArray(1));
  TRY_ASSIGN(const uint32_t id, field.read(true, kReferenceIdLimit));
  TRY_ASSIGN(napi_value idNumber, ctx.createUint32(id));
  TRY(ctx.setElement(ids, 0, idNumber));
  TRY(ctx.setNamedProperty(object, "id", ids));
  TRY(field.set("creation", false, kOldCreationLimit));
  return emitLeaf(object);
}

// NEW_REFERENCE_EXT (1-byte creation) and NEWER_REFERENCE_EXT (4-byte).
ErrorCode Decoder::decodeNewReference(bool wideCreation) {
  TRY_ASSIGN(const uint16_t words, read16());
  if (words > kMaxReferenceWords) {
    return fail(wideCreation ? "Invalid length for newer_reference id"
                             : "Invalid length for new_reference id");
  }
  TRY_ASSIGN(napi_value object, ctx.createObject());
  TRY(decodeAtomField(object, "node"));
  FieldReader field{*this, object};
  TRY(field.set("creation", wideCreation, wideCreation ? 0 : kOldCreationLimit));
  TRY_ASSIGN(napi_value ids, ctx.createArray(words));
  for (uint32_t i = 0; i < words; ++i) {
    const uint32_t limit = (i == 0 && !wideCreation) ? kReferenceIdLimit : 0;
    TRY_ASSIGN(const uint32_t id, field.read(true, limit));
    TRY_ASSIGN(napi_value idNumber, ctx.createUint32(id));
    TRY(ctx.setElement(ids, i, idNumber));
  }
  TRY(ctx.setNamedProperty(object, "id", ids));
  return emitLeaf(object);
}

ErrorCode Decoder::decodeExport() {
  TRY_ASSIGN(napi_value object, ctx.createObject());
  TRY(decodeAtomField(object, "mod"));
  TRY(decodeAtomField(object, "fun"));
  static constexpr uint8_t kArityTag[] = {tag::kSmallInteger};
  TRY(ensureNextTagOneOf(kArityTag, 1));
  if (depth > kMaxDecodeDepth) return fail("Reached nesting limit");
  ++pos;  // the tag
  TRY_ASSIGN(const uint8_t arity, read8());
  TRY_ASSIGN(napi_value arityNumber, ctx.createInt32(arity));
  TRY(ctx.setNamedProperty(object, "arity", arityNumber));
  return emitLeaf(object);
}
