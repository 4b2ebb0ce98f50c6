// Tuples, lists and maps.
#include <cstring>

#include "decoder.h"
#include "tags.h"
#include "text.h"

namespace {

// Counts one open container for as long as it lives on the stack.
struct ContainerLevel {
  explicit ContainerLevel(uint32_t& depth) : depth(depth) { ++depth; }
  ~ContainerLevel() { --depth; }
  uint32_t& depth;
};

// Arrays at least this long whose elements are all plain numbers are built
// from a Float64Array in one call.
constexpr uint32_t kNumericRunMinimum = 8;

uint32_t readBigEndian32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

// A count from the input never sizes an array beyond what the rest of the
// input can hold: every element takes at least one byte.
Result<napi_value> Decoder::decodeArray(uint32_t count) {
  if (count > remaining()) return ErrorCode::BufferSizeMismatch;
  if (count > kMaxArrayLength) return fail("Array is too large");
  if (count >= kNumericRunMinimum && depth <= kMaxDecodeDepth) {
    TRY_ASSIGN(napi_value numbers, decodeNumericRun(count));
    if (numbers != nullptr) return numbers;
  }
  const uint32_t base = values.size();
  ContainerLevel level(containerDepth);
  for (uint32_t i = 0; i < count; ++i) {
    TRY_ASSIGN(napi_value element, decode());
    TRY(values.push(element));
  }
  Result<napi_value> array = makeArray(base, count);
  values.truncate(base);
  return array;
}

// When the next `count` terms are all small integers, integers and floats,
// they are read straight into a Float64Array that a helper copies into a
// plain array. Gives nullptr, reading nothing, when any term is of another
// kind or is cut short; the general road then reads them and reports.
Result<napi_value> Decoder::decodeNumericRun(uint32_t count) {
  uint64_t end = pos;
  for (uint32_t i = 0; i < count; ++i) {
    if (end >= length) return nullptr;
    switch (data[end]) {
      case tag::kSmallInteger: end += 2; break;
      case tag::kInteger: end += 5; break;
      case tag::kNewFloat: end += 9; break;
      default: return nullptr;
    }
  }
  if (end > length) return nullptr;

  void* storage;
  napi_value buffer;
  TRY_NAPI(napi_create_arraybuffer(ctx.env, size_t{count} * 8, &storage, &buffer));
  double* out = static_cast<double*>(storage);
  const uint8_t* p = data + pos;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t t = *p++;
    if (t == tag::kSmallInteger) {
      out[i] = *p++;
    } else if (t == tag::kInteger) {
      out[i] = static_cast<int32_t>(readBigEndian32(p));
      p += 4;
    } else {
      const uint64_t bits = (uint64_t{readBigEndian32(p)} << 32) | readBigEndian32(p + 4);
      memcpy(&out[i], &bits, sizeof bits);
      p += 8;
    }
  }
  pos = end;
  napi_value typed;
  TRY_NAPI(napi_create_typedarray(ctx.env, napi_float64_array, count, buffer, 0, &typed));
  return callHelper(helper::kNumbersFrom, &typed, 1);
}

Result<napi_value> Decoder::decodeSmallTuple() {
  TRY_ASSIGN(const uint8_t arity, read8());
  return decodeArray(arity);
}

Result<napi_value> Decoder::decodeLargeTuple() {
  TRY_ASSIGN(const uint32_t arity, read32());
  return decodeArray(arity);
}

Result<napi_value> Decoder::decodeNil() { return ctx.createArray(0); }

// Only proper lists are accepted: the tail must be NIL_EXT.
Result<napi_value> Decoder::decodeList() {
  TRY_ASSIGN(const uint32_t count, read32());
  TRY_ASSIGN(napi_value array, decodeArray(count));
  TRY_ASSIGN(const uint8_t tail, read8());
  if (tail != tag::kNil) return fail("Invalid tail");
  return array;
}

// Each pair becomes an own data property, defined rather than assigned, as
// JSON.parse makes it: no setter runs, and a key "__proto__" is an ordinary
// property. A key that is not a string names the property its string form
// spells; a later pair with the same name replaces the value in place.
Result<napi_value> Decoder::decodeMap() {
  TRY_ASSIGN(const uint32_t count, read32());
  if (count > remaining() / 2) return ErrorCode::BufferSizeMismatch;
  const uint32_t base = values.size();
  ContainerLevel level(containerDepth);
  for (uint32_t i = 0; i < count; ++i) {
    TRY_ASSIGN(napi_value key, decodeKey());
    TRY(values.push(key));
    TRY_ASSIGN(napi_value value, decode());
    TRY(values.push(value));
  }
  Result<napi_value> object = makeObject(base, count);
  values.truncate(base);
  return object;
}

// A key that is a short binary or atom is looked up among the keys made so
// far in this call. Everything else, and every key that would fail, takes
// the general road, which reports the failure.
Result<napi_value> Decoder::decodeKey() {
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
  if (n > KeyCache::kMaxKeyLength || remaining() - header < n || (atom && isSpecialAtomText(p + header, n))) {
    return decode();
  }
  pos += header + n;
  return makeKey(p + header, n, latin1);
}

Result<napi_value> Decoder::makeKey(const uint8_t* text, uint32_t length, bool latin1) {
  KeyCache::Entry* entry = keys.find(text, length, latin1);
  if (entry != nullptr && entry->key != nullptr) return entry->key;
  napi_value key;
  if (latin1 || isAscii(text, length)) {
    TRY_NAPI(createPropertyKeyLatin1(ctx.env, reinterpret_cast<const char*>(text), length,
                                     &key));
  } else {
    TRY_NAPI(createPropertyKeyUtf8(ctx.env, reinterpret_cast<const char*>(text), length,
                                   &key));
  }
  if (entry != nullptr) entry->key = key;
  return key;
}
