// Tuples, lists and maps.
#include <cstring>

#include "decoder.h"
#include "tags.h"
#include "text.h"

namespace {

// Counts one open container for as long as it lives on the stack, and the
// deepest nesting of containers met.
struct ContainerLevel {
  ContainerLevel(uint32_t& depth, uint32_t& deepest) : depth(depth) {
    if (++depth > deepest) deepest = depth;
  }
  ~ContainerLevel() { --depth; }
  uint32_t& depth;
};

uint32_t readBigEndian32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

// A count from the input sizes nothing: the tape grows with the elements as
// they are read, so a count larger than the input ends where the input runs
// out, with BufferSizeMismatch or with the failure of an element before it.
// An array longer than the engine holds is refused once its elements are read.
ErrorCode Decoder::decodeArray(uint32_t count) {
  if (depth <= kMaxDecodeDepth) {
    bool done = false;
    TRY(decodeNumericRun(count, &done));
    if (done) return count > kMaxArrayLength ? fail("Array is too large") : ErrorCode::Ok;
  }
  const uint64_t start = ops.size();
  TRY(emit(op::kArray, count));
  ContainerLevel level(containerDepth, deepestContainer);
  for (uint32_t i = 0; i < count; ++i) TRY(decode());
  if (count > kMaxArrayLength) return fail("Array is too large");
  // An array of strings (or other gathered values) only: one run of them.
  if (count != 0 && ops.size() == start + 2 + count) {
    const uint32_t* elements = ops.at(start + 2);
    uint32_t i = 0;
    while (i < count && elements[i] == op::kLeaf) ++i;
    if (i == count) {
      *ops.at(start) = op::kLeaves;
      ops.truncate(start + 2);
    }
  }
  return ErrorCode::Ok;
}

// When the next `count` terms are all small integers, integers and floats,
// they go to the tape as one run of numbers. Sets `done` only then, and
// reads nothing otherwise: a term of another kind, or one cut short, takes
// the general road, which reports it.
ErrorCode Decoder::decodeNumericRun(uint32_t count, bool* done) {
  uint64_t end = pos;
  for (uint32_t i = 0; i < count; ++i) {
    if (end >= length) return ErrorCode::Ok;
    switch (data[end]) {
      case tag::kSmallInteger: end += 2; break;
      case tag::kInteger: end += 5; break;
      case tag::kNewFloat: end += 9; break;
      default: return ErrorCode::Ok;
    }
  }
  if (end > length) return ErrorCode::Ok;
  TRY(emit(op::kNumbers, count));
  TRY_ASSIGN(double* out, numbers.extend(count));
  // The bytes are read again, each tag checked again against the end found:
  // memory that another thread shares may have changed in between.
  const uint8_t* p = data + pos;
  const uint8_t* const stop = data + end;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t t = *p++;
    if (t == tag::kSmallInteger && stop - p >= 1) {
      out[i] = *p++;
    } else if (t == tag::kInteger && stop - p >= 4) {
      out[i] = static_cast<int32_t>(readBigEndian32(p));
      p += 4;
    } else if (t == tag::kNewFloat && stop - p >= 8) {
      const uint64_t bits = (uint64_t{readBigEndian32(p)} << 32) | readBigEndian32(p + 4);
      memcpy(&out[i], &bits, sizeof bits);
      p += 8;
    } else {
      return ErrorCode::BufferSizeMismatch;
    }
  }
  pos = static_cast<uint64_t>(p - data);
  *done = true;
  return ErrorCode::Ok;
}

ErrorCode Decoder::decodeSmallTuple() {
  TRY_ASSIGN(const uint8_t arity, read8());
  return decodeArray(arity);
}

ErrorCode Decoder::decodeLargeTuple() {
  TRY_ASSIGN(const uint32_t arity, read32());
  return decodeArray(arity);
}

// Only proper lists are accepted: the tail must be NIL_EXT.
ErrorCode Decoder::decodeList() {
  TRY_ASSIGN(const uint32_t count, read32());
  TRY(decodeArray(count));
  TRY_ASSIGN(const uint8_t tail, read8());
  if (tail != tag::kNil) return fail("Invalid tail");
  return ErrorCode::Ok;
}

// Each pair becomes an own data property, defined rather than assigned, as
// JSON.parse makes it: no setter runs, and a key "__proto__" is an ordinary
// property. A key that is not a string names the property its string form
// spells; a later pair with the same name replaces the value in place.
ErrorCode Decoder::decodeMap() {
  TRY_ASSIGN(const uint32_t count, read32());
  TRY(emit(op::kMap, count));
  ContainerLevel level(containerDepth, deepestContainer);
  for (uint32_t i = 0; i < count; ++i) {
    TRY(decodeKey());
    TRY(decode());
  }
  return ErrorCode::Ok;
}

// A key that is a short binary or atom is looked up among the keys met so
// far in this call and refers to the one made first. Every other key, and
// every key that would fail, takes the general road, which reports the
// failure.
ErrorCode Decoder::decodeKey() {
  if (depth > kMaxDecodeDepth || remaining() < 2) return decode();
  const uint8_t* p = data + pos;
  uint64_t header;
  uint32_t n;
  bool latin1;
  bool atom = true;
  switch (p[0]) {
    case tag::kBinary:
      if (remaining() < 5) return decode();
      header = 5;
      n = readBigEndian32(p + 1);
      latin1 = false;
      atom = false;
      break;
    case tag::kSmallAtomUtf8:
    case tag::kSmallAtom:
      header = 2;
      n = p[1];
      latin1 = p[0] == tag::kSmallAtom;
      break;
    case tag::kAtomUtf8:
    case tag::kAtom:
      if (remaining() < 3) return decode();
      header = 3;
      n = (uint32_t{p[1]} << 8) | p[2];
      latin1 = p[0] == tag::kAtom;
      break;
    default:
      return decode();
  }
  // The atoms true, false, nil and null are not texts (nil and null name
  // the property "null"); they too take the general road.
  if (n > KeyCache::kMaxKeyLength || remaining() - header < n ||
      (atom && isSpecialAtomText(p + header, n))) {
    return decode();
  }
  const uint8_t* text = p + header;
  pos += header + n;

  KeyCache::Entry* entry = keys.find(text, n, latin1);
  if (entry == nullptr || !entry->made) {
    napi_value key;
    const char* chars = reinterpret_cast<const char*>(text);
    if (latin1 || isAscii(text, n)) {
      TRY_NAPI(createPropertyKeyLatin1(ctx.env, chars, n, &key));
    } else {
      TRY_NAPI(createPropertyKeyUtf8(ctx.env, chars, n, &key));
    }
    const uint32_t leaf = leaves.size() - kReservedLeaves;
    TRY(leaves.push(key));
    if (entry == nullptr) return emit(op::kKey, leaf);
    entry->made = true;
    entry->leaf = leaf;
  }
  return emit(op::kKey, entry->leaf);
}
