#include "run_reader.h"

#include "../napi/js_helpers.h"

namespace {

struct TypedArrayShape {
  napi_typedarray_type type;
  uint32_t length;
  uint32_t elementSize;
};

constexpr TypedArrayShape kShapes[] = {
    {napi_uint8_array, 2 * run::kEntries, 1},
    {napi_float64_array, 2 * run::kEntries, 8},
    {napi_uint32_array, 2 * run::kEntries, 4},
    {napi_uint32_array, 8, 4},
};
constexpr uint32_t kTypedArrays = sizeof(kShapes) / sizeof(kShapes[0]);


}  // namespace

Result<RunBuffers> createRunBuffers(napi_env env, napi_value helpers) {
  RunBuffers buffers;
  napi_value typedArrays[kTypedArrays];
  void* memory[kTypedArrays];
  for (uint32_t i = 0; i < kTypedArrays; ++i) {
    const TypedArrayShape& shape = kShapes[i];
    napi_value arrayBuffer;
    napi_value typed;
    TRY_NAPI(napi_create_arraybuffer(env, size_t{shape.length} * shape.elementSize, &memory[i],
                                     &arrayBuffer));
    TRY_NAPI(napi_create_typedarray(env, shape.type, shape.length, arrayBuffer, 0, &typed));
    typedArrays[i] = typed;
  }
  // The holder is an array literal: every slot its own, none a hole that an
  // assignment would look up on Array.prototype.
  napi_value makeHolder;
  napi_value undefined;
  TRY_NAPI(napi_get_element(env, helpers, helper::kRunHolder, &makeHolder));
  TRY_NAPI(napi_get_undefined(env, &undefined));
  TRY_NAPI(napi_call_function(env, undefined, makeHolder, kTypedArrays, typedArrays,
                              &buffers.holder));
  buffers.kinds = static_cast<uint8_t*>(memory[0]);
  buffers.numbers = static_cast<double*>(memory[1]);
  buffers.lengths = static_cast<uint32_t*>(memory[2]);
  buffers.io = static_cast<uint32_t*>(memory[3]);
  return buffers;
}
