// A new typed array over a new ArrayBuffer, and where its items are.
#pragma once

#include <node_api.h>

#include <cstddef>

inline size_t typedArrayElementSize(napi_typedarray_type type) {
  switch (type) {
    case napi_int8_array:
    case napi_uint8_array:
    case napi_uint8_clamped_array:
      return 1;
    case napi_int16_array:
    case napi_uint16_array:
      return 2;
    case napi_float64_array:
    case napi_bigint64_array:
    case napi_biguint64_array:
      return 8;
    default:
      return 4;
  }
}

// `length` items of `type`; `memory` receives where they are.
inline napi_status createTypedArray(napi_env env, napi_typedarray_type type, size_t length,
                                    napi_value* result, void** memory) {
  napi_value buffer;
  const napi_status status =
      napi_create_arraybuffer(env, length * typedArrayElementSize(type), memory, &buffer);
  if (status != napi_ok) return status;
  return napi_create_typedarray(env, type, length, buffer, 0, result);
}
