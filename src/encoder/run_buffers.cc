/*
 * Allocates the typed arrays a run passes through, gathers them in one JavaScript array, and
 * returns that array with raw pointers into their memory.
 */
#include "run_reader.h"

#include "../napi/js_helpers.h"
#include "../napi/typed_array.h"

namespace {

struct TypedArrayShape {
  napi_typedarray_type type;
  uint32_t length;
};

// The order matters: the casts in createRunBuffers and the holder's slots 0 to 3 follow it. An
// object entry can give a key and a value, hence 2 * 512 = 1024 items.
constexpr TypedArrayShape kShapes[] = {
    {napi_uint8_array, 2 * run::kEntries},
    {napi_float64_array, 2 * run::kEntries},
    {napi_uint32_array, 2 * run::kEntries},
    {napi_uint32_array, 8},
};
constexpr uint32_t kTypedArrays = sizeof(kShapes) / sizeof(kShapes[0]);

}  // namespace

Result<RunBuffers> createRunBuffers(napi_env env, napi_value helpers) {
  RunBuffers buffers;
  napi_value typedArrays[kTypedArrays];
  void* memory[kTypedArrays];
  for (uint32_t i = 0; i < kTypedArrays; ++i) {
    TRY_NAPI(createTypedArray(env, kShapes[i].type, kShapes[i].length, &typedArrays[i],
                              &memory[i]));
  }
  // The holder is an array literal: every slot its own, none a hole that an
  // assignment would look up on Array.prototype.
  napi_value makeHolder;
  napi_value undefined;
  TRY_NAPI(napi_get_element(env, helpers, helper::kRunHolder, &makeHolder));
  TRY_NAPI(napi_get_undefined(env, &undefined));
  TRY_NAPI(napi_call_function(env, undefined, makeHolder, kTypedArrays, typedArrays,
                              &buffers.holder));
  // The holder is a plain handle, so keeping these pointers past the current handle scope needs a
  // reference that keeps the arrays alive.
  buffers.kinds = static_cast<uint8_t*>(memory[0]);
  buffers.numbers = static_cast<double*>(memory[1]);
  buffers.lengths = static_cast<uint32_t*>(memory[2]);
  buffers.io = static_cast<uint32_t*>(memory[3]);
  return buffers;
}
