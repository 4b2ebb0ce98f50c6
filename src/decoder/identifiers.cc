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

namespace {

// Reads a 1- or 4-byte field, failing with SignificantBitError when it is
// not below `limit` (0: any value).
Result<uint32_t> readField(Decoder& d, bool wide, uint32_t limit) {
  uint32_t v;
  if (wide) {
    TRY_ASSIGN(v, d.read32());
  } else {
    TRY_ASSIGN(v, d.read8());
  }
  if (limit != 0 && v >= limit) return ErrorCode::SignificantBitError;
  return v;
}

}  // namespace

ErrorCode Decoder::addNumberField(IdentifierFields& fields, const char* name, bool wide,
                                  uint32_t limit) {
  TRY_ASSIGN(const uint32_t v, readField(*this, wide, limit));
  TRY_ASSIGN(napi_value number, ctx.createUint32(v));
  fields.add(name, number);
  return ErrorCode::Ok;
}

ErrorCode Decoder::addAtomField(IdentifierFields& fields, const char* name) {
  TRY_ASSIGN(napi_value atom, decodeAtomValue());
  fields.add(name, atom);
  return ErrorCode::Ok;
}

ErrorCode Decoder::emitIdentifier(const IdentifierFields& fields) {
  TRY_ASSIGN(napi_value object, ctx.createObject());
  TRY_NAPI(napi_define_properties(ctx.env, object, fields.count, fields.items));
  return emitLeaf(object);
}

ErrorCode Decoder::decodePid(bool wideCreation) {
  IdentifierFields fields;
  TRY(addAtomField(fields, "node"));
  TRY(addNumberField(fields, "id", true, kPidIdLimit));
  TRY(addNumberField(fields, "serial", true, kPidSerialLimit));
  TRY(addNumberField(fields, "creation", wideCreation, wideCreation ? 0 : kOldCreationLimit));
  return emitIdentifier(fields);
}

ErrorCode Decoder::decodePort(bool wideCreation) {
  IdentifierFields fields;
  TRY(addAtomField(fields, "node"));
  TRY(addNumberField(fields, "id", true, kPortIdLimit));
  TRY(addNumberField(fields, "creation", wideCreation, wideCreation ? 0 : kOldCreationLimit));
  return emitIdentifier(fields);
}

// The id of a reference is an array of its words, defined as own elements
// in one call: no setter that a program put on Array.prototype runs while
// the input is being read.
Result<napi_value> Decoder::readReferenceWords(uint32_t words, uint32_t firstLimit) {
  static constexpr const char* kIndexes[kMaxReferenceWords] = {"0", "1", "2"};
  napi_property_descriptor elements[kMaxReferenceWords];
  for (uint32_t i = 0; i < words; ++i) {
    TRY_ASSIGN(const uint32_t id, readField(*this, true, i == 0 ? firstLimit : 0));
    TRY_ASSIGN(napi_value idNumber, ctx.createUint32(id));
    elements[i] = napi_property_descriptor{kIndexes[i], nullptr, nullptr, nullptr, nullptr,
                                           idNumber,    napi_default_jsproperty, nullptr};
  }
  TRY_ASSIGN(napi_value ids, ctx.createArray(0));
  TRY_NAPI(napi_define_properties(ctx.env, ids, words, elements));
  return ids;
}

ErrorCode Decoder::decodeReference() {
  IdentifierFields fields;
  TRY(addAtomField(fields, "node"));
  TRY_ASSIGN(napi_value ids, readReferenceWords(1, kReferenceIdLimit));
  fields.add("id", ids);
  TRY(addNumberField(fields, "creation", false, kOldCreationLimit));
  return emitIdentifier(fields);
}

// NEW_REFERENCE_EXT (1-byte creation) and NEWER_REFERENCE_EXT (4-byte).
ErrorCode Decoder::decodeNewReference(bool wideCreation) {
  TRY_ASSIGN(const uint16_t words, read16());
  if (words > kMaxReferenceWords) {
    return fail(wideCreation ? "Invalid length for newer_reference id"
                             : "Invalid length for new_reference id");
  }
  IdentifierFields fields;
  TRY(addAtomField(fields, "node"));
  TRY(addNumberField(fields, "creation", wideCreation, wideCreation ? 0 : kOldCreationLimit));
  TRY_ASSIGN(napi_value ids, readReferenceWords(words, wideCreation ? 0 : kReferenceIdLimit));
  fields.add("id", ids);
  return emitIdentifier(fields);
}

ErrorCode Decoder::decodeExport() {
  IdentifierFields fields;
  TRY(addAtomField(fields, "mod"));
  TRY(addAtomField(fields, "fun"));
  static constexpr uint8_t kArityTag[] = {tag::kSmallInteger};
  TRY(ensureNextTagOneOf(kArityTag, 1));
  if (depth > kMaxDecodeDepth) return fail("Reached nesting limit");
  ++pos;  // the tag
  TRY_ASSIGN(const uint8_t arity, read8());
  TRY_ASSIGN(napi_value arityNumber, ctx.createInt32(arity));
  fields.add("arity", arityNumber);
  return emitIdentifier(fields);
}
