// Tuples, lists and maps.
#include "decoder.h"
#include "tags.h"

namespace {

// Counts one open container for as long as it lives on the stack.
struct ContainerLevel {
  explicit ContainerLevel(uint32_t& depth) : depth(depth) { ++depth; }
  ~ContainerLevel() { --depth; }
  uint32_t& depth;
};

}  // namespace

// A count from the input never sizes an array beyond what the rest of the
// input can hold: every element takes at least one byte.
Result<napi_value> Decoder::decodeArray(uint32_t count) {
  if (count > remaining()) return ErrorCode::BufferSizeMismatch;
  if (count > kMaxArrayLength) return fail("Array is too large");
  TRY_ASSIGN(napi_value array, ctx.createArray(count));
  ContainerLevel level(containerDepth);
  for (uint32_t i = 0; i < count; ++i) {
    TRY_ASSIGN(napi_value element, decode());
    TRY(ctx.setElement(array, i, element));
  }
  return array;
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
  TRY_ASSIGN(napi_value object, ctx.createObject());
  TRY_ASSIGN(const uint32_t count, read32());
  if (count > remaining() / 2) return ErrorCode::BufferSizeMismatch;
  ContainerLevel level(containerDepth);
  for (uint32_t i = 0; i < count; ++i) {
    TRY_ASSIGN(napi_value key, decode());
    TRY_ASSIGN(napi_value value, decode());
    TRY_ASSIGN(const napi_valuetype keyType, ctx.napiTypeOf(key));
    if (keyType != napi_string) TRY_NAPI(napi_coerce_to_string(ctx.env, key, &key));
    napi_property_descriptor pair{};
    pair.name = key;
    pair.value = value;
    pair.attributes = napi_default_jsproperty;
    TRY_NAPI(napi_define_properties(ctx.env, object, 1, &pair));
  }
  return object;
}
