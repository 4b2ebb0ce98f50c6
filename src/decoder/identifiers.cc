// Pids, ports, references and export funs: their fields, each checked
// against the width the format allows, go to the tape; the builder makes
// the term class or, in the plain mapping, an object holding them.
#include "decoder.h"
#include "text.h"
#include "protocol.h"  // generated from src/format/protocol.js

namespace {

// Limits on fields (0: any 32-bit value). A pid's id and serial and a
// port's id take any 32-bit value, in the old forms too: OTP 25 reads them
// so (the format's 15, 13 and 28 significant bits are what older nodes
// made) and writes them back in the new forms. The creation of the old
// forms is two bits, the first word of an old reference 18; Erlang refuses
// more.
constexpr uint32_t kPidIdLimit = 0;
constexpr uint32_t kPidSerialLimit = 0;
constexpr uint32_t kOldCreationLimit = 1u << term_limit::kOldCreationBits;
constexpr uint32_t kPortIdLimit = 0;
constexpr uint32_t kReferenceIdLimit = 1u << term_limit::kOldReferenceIdBits;
constexpr uint16_t kMaxReferenceWords = term_limit::kReferenceWords;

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
      return failAtTag("Atom cache ref is not supported");
  }
  if (remaining() < n) return ErrorCode::BufferSizeMismatch;
  const uint8_t* text = data + pos;
  const TextEncoding encoding = tagByte == tag::kAtom || tagByte == tag::kSmallAtom
                                    ? TextEncoding::Latin1
                                    : TextEncoding::Utf8;
  if (exact && encoding == TextEncoding::Utf8 && !isValidUtf8(text, n)) return fail("Invalid UTF-8 in atom");
  pos += n;
  // A node, module or function name is an atom, at most 255 characters in
  // the exact mode as any other atom there (the term classes write no
  // longer one, and Erlang reads none).
  if (exact && n > term_limit::kAtomCharacters && codePoints(text, n, encoding) > term_limit::kAtomCharacters) {
    return fail("Atom is too long");
  }
  // The exact mode gives every name as it is spelled, so that a field
  // named true, false, nil or null encodes back as the same atom.
  if (exact) return makeText(text, n, encoding);
  return atomValue(text, n, encoding);
}

namespace {

// Reads a 1- or 4-byte field, failing with SignificantBitError when it is
// not below `limit` (0: any value).
Result<uint32_t> readField(Decoder& d, FieldWidth width, uint32_t limit) {
  const bool wide = width == FieldWidth::FourBytes;
  uint32_t v;
  if (wide) {
    TRY_ASSIGN(v, d.read32());
  } else {
    TRY_ASSIGN(v, d.read8());
  }
  if (limit != 0 && v >= limit) {
    d.pos -= wide ? 4 : 1;  // the error's offset is the field's
    return ErrorCode::SignificantBitError;
  }
  return v;
}

}  // namespace

// A pid's, port's, reference's or export fun's fields as read: the atoms
// as values, the numbers as they are, written to the tape in the order the
// builder takes them (decode_tape.h); the builder makes the term class in
// the exact mode, a plain object of the fields otherwise.
struct Decoder::Fields {
  napi_value atoms[2];
  double numbers[3 + kMaxReferenceWords];
  uint32_t atomCount = 0;
  uint32_t numberCount = 0;
  uint32_t words = 0;  // a reference's id words, the last of `numbers`
  // A V4 port's id beyond 2^53 - 1, which a number does not hold: a
  // BigInt in the exact mode, the only one that reads V4 ports.
  bool bigId = false;
  uint64_t id = 0;
};

ErrorCode Decoder::addNumberField(Fields& f, FieldWidth width, uint32_t limit) {
  TRY_ASSIGN(const uint32_t v, readField(*this, width, limit));
  f.numbers[f.numberCount++] = v;
  return ErrorCode::Ok;
}

ErrorCode Decoder::addAtomField(Fields& f) {
  TRY_ASSIGN(napi_value atom, decodeAtomValue());
  f.atoms[f.atomCount++] = atom;
  return ErrorCode::Ok;
}

// A reference's id: its words, the first one below `firstLimit`.
ErrorCode Decoder::addWordsField(Fields& f, uint32_t words, uint32_t firstLimit) {
  for (uint32_t i = 0; i < words; ++i) {
    TRY_ASSIGN(const uint32_t id, readField(*this, FieldWidth::FourBytes, i == 0 ? firstLimit : 0));
    f.numbers[f.numberCount++] = id;
  }
  f.words = words;
  return ErrorCode::Ok;
}

// `operation` (with its operand: a reference's count of words and the
// order of its plain object's fields, whether a port's id is a BigInt),
// the atoms as gathered values and the numbers.
ErrorCode Decoder::emitFields(uint32_t operation, const Fields& f, uint32_t referenceForm) {
  if (operation == op::kReference) {
    TRY(emit(operation, f.words | referenceForm));
  } else if (operation == op::kPort) {
    TRY(emit(operation, f.bigId ? 1 : 0));
    // Its bits as they are: the builder reads them as unsigned.
    if (f.bigId) TRY(bigs.push(static_cast<int64_t>(f.id)));
  } else {
    TRY(emit(operation));
  }
  for (uint32_t i = 0; i < f.atomCount; ++i) TRY(leaves.push(f.atoms[i]));
  TRY_ASSIGN(double* out, numbers.extend(f.numberCount));
  for (uint32_t i = 0; i < f.numberCount; ++i) out[i] = f.numbers[i];
  return ErrorCode::Ok;
}

ErrorCode Decoder::decodePid(FieldWidth creation) {
  Fields f;
  TRY(addAtomField(f));
  TRY(addNumberField(f, FieldWidth::FourBytes, kPidIdLimit));
  TRY(addNumberField(f, FieldWidth::FourBytes, kPidSerialLimit));
  TRY(addNumberField(f, creation, creation == FieldWidth::FourBytes ? 0 : kOldCreationLimit));
  return emitFields(op::kPid, f);
}

ErrorCode Decoder::decodePort(FieldWidth creation) {
  Fields f;
  TRY(addAtomField(f));
  TRY(addNumberField(f, FieldWidth::FourBytes, kPortIdLimit));
  TRY(addNumberField(f, creation, creation == FieldWidth::FourBytes ? 0 : kOldCreationLimit));
  return emitFields(op::kPort, f);
}

// V4_PORT_EXT: node, a 64-bit id, a 4-byte creation (the exact mode
// only). An id that a number holds exactly is a number, a larger one a
// BigInt: OTP 25 reads and writes ids of any 64-bit value.
ErrorCode Decoder::decodeV4Port() {
  Fields f;
  TRY(addAtomField(f));
  TRY_ASSIGN(const uint32_t high, read32());
  TRY_ASSIGN(const uint32_t low, read32());
  const uint64_t id = (uint64_t{high} << 32) | low;
  if (id > (uint64_t{1} << 53) - 1) {
    f.bigId = true;
    f.id = id;
  } else {
    f.numbers[f.numberCount++] = static_cast<double>(id);
  }
  TRY(addNumberField(f, FieldWidth::FourBytes, 0));
  return emitFields(op::kPort, f);
}

// REFERENCE_EXT: node, one word, creation. The tape takes the creation
// before the words, as the newer forms carry them; the plain object keeps
// the fields in the order of the bytes (ID_FIRST).
ErrorCode Decoder::decodeReference() {
  Fields f;
  TRY(addAtomField(f));
  TRY_ASSIGN(const uint32_t word, readField(*this, FieldWidth::FourBytes, kReferenceIdLimit));
  TRY_ASSIGN(const uint32_t creation, readField(*this, FieldWidth::OneByte, kOldCreationLimit));
  f.numbers[f.numberCount++] = creation;
  f.numbers[f.numberCount++] = word;
  f.words = 1;
  return emitFields(op::kReference, f, reference_form::kIdFirst);
}

// NEW_REFERENCE_EXT (1-byte creation) and NEWER_REFERENCE_EXT (4-byte).
ErrorCode Decoder::decodeNewReference(FieldWidth creation) {
  TRY_ASSIGN(const uint16_t words, read16());
  if (words > kMaxReferenceWords) {
    return fail(creation == FieldWidth::FourBytes ? "Invalid length for newer_reference id"
                             : "Invalid length for new_reference id");
  }
  Fields f;
  TRY(addAtomField(f));
  TRY(addNumberField(f, creation, creation == FieldWidth::FourBytes ? 0 : kOldCreationLimit));
  TRY(addWordsField(f, words, creation == FieldWidth::FourBytes ? 0 : kReferenceIdLimit));
  return emitFields(op::kReference, f);
}

ErrorCode Decoder::decodeExport() {
  Fields f;
  TRY(addAtomField(f));
  TRY(addAtomField(f));
  static constexpr uint8_t kArityTag[] = {tag::kSmallInteger};
  TRY(ensureNextTagOneOf(kArityTag, 1));
  if (depth > kMaxDecodeDepth) return fail("Reached nesting limit");
  ++pos;  // the tag
  TRY_ASSIGN(const uint8_t arity, read8());
  f.numbers[f.numberCount++] = arity;
  return emitFields(op::kExport, f);
}
