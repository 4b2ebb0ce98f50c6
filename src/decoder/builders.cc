// Building arrays and objects from the values gathered on the value stack,
// with one call of a JavaScript helper instead of one Node-API call per
// element or property.
#include "decoder.h"

Result<napi_value> Decoder::helperFunction(uint32_t index) {
  if (helpers[index] != nullptr) [[likely]] return helpers[index];
  if (helperArray == nullptr) {
    TRY_NAPI(napi_get_reference_value(ctx.env, ctx.helpers, &helperArray));
    TRY_NAPI(napi_get_undefined(ctx.env, &undefinedValue));
  }
  TRY_NAPI(napi_get_element(ctx.env, helperArray, index, &helpers[index]));
  return helpers[index];
}

Result<napi_value> Decoder::callHelper(uint32_t index, napi_value* args, size_t count) {
  TRY_ASSIGN(napi_value fn, helperFunction(index));
  napi_value result;
  TRY_NAPI(napi_call_function(ctx.env, undefinedValue, fn, count, args, &result));
  return result;
}

// The first chunk of values becomes the array through a rest parameter; each
// later chunk is pushed onto it. The slot before a chunk, whose value is
// already in the array, carries the array itself as the first argument.
Result<napi_value> Decoder::makeArray(uint32_t base, uint32_t count) {
  if (count == 0) return ctx.createArray(0);
  uint32_t first = count < helper::kMaxArguments ? count : helper::kMaxArguments;
  TRY_ASSIGN(napi_value array, callHelper(helper::kArrayOf, values.at(base), first));
  for (uint32_t done = first; done < count;) {
    const uint32_t chunk =
        count - done < helper::kMaxArguments ? count - done : helper::kMaxArguments;
    napi_value* args = values.at(base + done - 1);
    *args = array;
    TRY(callHelper(helper::kPushAll, args, chunk + 1).error);
    done += chunk;
  }
  return array;
}

// Up to the largest maker's size the pairs go to one object literal; the
// pairs beyond it are defined on the result in one call, their keys first
// turned into property names as the literal would.
Result<napi_value> Decoder::makeObject(uint32_t base, uint32_t pairs) {
  const uint32_t first = pairs < helper::kMaxObjectPairs ? pairs : helper::kMaxObjectPairs;
  TRY_ASSIGN(napi_value object, callHelper(first, values.at(base), size_t{first} * 2));
  constexpr uint32_t kBatch = 64;
  napi_property_descriptor batch[kBatch];
  for (uint32_t done = first; done < pairs;) {
    const uint32_t n = pairs - done < kBatch ? pairs - done : kBatch;
    for (uint32_t i = 0; i < n; ++i) {
      napi_value* pair = values.at(base + 2 * (done + i));
      napi_value key = pair[0];
      TRY_ASSIGN(const napi_valuetype keyType, ctx.napiTypeOf(key));
      if (keyType != napi_string) TRY_NAPI(napi_coerce_to_string(ctx.env, key, &key));
      batch[i] = napi_property_descriptor{nullptr, key,     nullptr, nullptr, nullptr,
                                          pair[1], napi_default_jsproperty, nullptr};
    }
    TRY_NAPI(napi_define_properties(ctx.env, object, n, batch));
    done += n;
  }
  return object;
}
