// The tag dispatch: one switch over the tag byte, and the tags the add-on
// recognises but does not decode.
#include "decoder.h"

#include "protocol.h"  // generated from src/format/protocol.js

// Reads one term at the cursor. Containers call back into this for their elements, so the C++
// stack grows with the nesting of the input, and the depth check is what bounds it. An empty rest
// of input is BufferSizeMismatch.
ErrorCode Decoder::decode() {
  if (pos >= length) [[unlikely]] return ErrorCode::BufferSizeMismatch;
  // Tested before the tag is consumed, so the cursor still points at the term refused. Code that
  // reads a term without coming through here, such as decodeKey and decodeFunWord, has to repeat
  // this test.
  if (depth > kMaxDecodeDepth) [[unlikely]] return fail("Reached nesting limit");
  const uint8_t tagByte = data[pos++];
  // Counted before dispatch because decodeCompressed takes depth 1 as the top level: the term it
  // inflates is dispatched at depth 2, so a second compressed layer is refused. The count drops
  // again on failure too, as errors come back as return values.
  ++depth;
  const ErrorCode result = dispatch(tagByte);
  --depth;
  return result;
}

ErrorCode Decoder::dispatch(uint8_t tagByte) {
  switch (tagByte) {
    case tag::kDistHeader:
    case tag::kDistFragHeader:
      return failAtTag("Distribution header is not supported");
    case tag::kBitBinary:
      return decodeBitBinary();
    case tag::kNewFun:
      if (!exact) return failAtTag("Unknown tag");
      return decodeNewFun();
    case tag::kV4Port:
      // A port of a 64-bit id is a term class of its own: the plain
      // mapping knows no such tag.
      if (!exact) return failAtTag("Unknown tag");
      return decodeV4Port();
    case tag::kAtomCacheRef:
      return failAtTag("Atom cache ref is not supported");
    case tag::kNewFloat:
      return decodeNewFloat();
    case tag::kCompressed:
      return decodeCompressed();
    case tag::kNewPid:
      return decodePid(FieldWidth::FourBytes);
    case tag::kNewPort:
      return decodePort(FieldWidth::FourBytes);
    case tag::kNewerReference:
      return decodeNewReference(FieldWidth::FourBytes);
    case tag::kSmallInteger:
      return decodeSmallInteger();
    case tag::kInteger:
      return decodeInteger();
    case tag::kFloat:
      return decodeFloatText();
    case tag::kAtom:
      return decodeAtom(LengthField::TwoBytes, TextEncoding::Latin1);
    case tag::kReference:
      return decodeReference();
    case tag::kPort:
      return decodePort(FieldWidth::OneByte);
    case tag::kPid:
      return decodePid(FieldWidth::OneByte);
    case tag::kSmallTuple:
      return decodeSmallTuple();
    case tag::kLargeTuple:
      return decodeLargeTuple();
    case tag::kNil:
      // The empty list only: decodeList consumes the nil that ends a proper list itself.
      return emit(op::kArray, 0);
    case tag::kString:
      return decodeString();
    case tag::kList:
      return decodeList();
    case tag::kBinary:
      return decodeBinary();
    // The two big integer tags differ only in the width of the byte count, one byte (up to 255) or
    // four.
    case tag::kSmallBig: {
      TRY_ASSIGN(const uint8_t count, read8());
      return decodeBig(count);
    }
    case tag::kLargeBig: {
      TRY_ASSIGN(const uint32_t count, read32());
      return decodeBig(count);
    }
    case tag::kExport:
      return decodeExport();
    case tag::kNewReference:
      return decodeNewReference(FieldWidth::OneByte);
    case tag::kSmallAtom:
      return decodeAtom(LengthField::OneByte, TextEncoding::Latin1);
    case tag::kMap:
      return decodeMap();
    case tag::kAtomUtf8:
      return decodeAtom(LengthField::TwoBytes, TextEncoding::Utf8);
    case tag::kSmallAtomUtf8:
      return decodeAtom(LengthField::OneByte, TextEncoding::Utf8);
    // An unlisted tag can't be skipped, since nothing tells where its term ends.
    default:
      return failAtTag("Unknown tag");
  }
}

// Only peeks: the cursor stays on the tag, which the caller still has to consume.
ErrorCode Decoder::ensureNextTagOneOf(const uint8_t* tags, size_t count) const {
  if (pos >= length) return ErrorCode::BufferSizeMismatch;
  const uint8_t next = data[pos];
  for (size_t i = 0; i < count; ++i) {
    if (tags[i] == next) return ErrorCode::Ok;
  }
  return ErrorCode::WrongTag;
}

ErrorCode Decoder::ensureNextTagAnyAtom() const {
  // An atom cache ref passes this check although dispatch refuses it.
  static constexpr uint8_t kAtomTags[] = {tag::kAtom, tag::kSmallAtom, tag::kAtomUtf8,
                                          tag::kSmallAtomUtf8, tag::kAtomCacheRef};
  // sizeof gives the number of tags only because each is one byte.
  return ensureNextTagOneOf(kAtomTags, sizeof(kAtomTags));
}
