/*
 * Connects the JavaScript options reader to C++ through one shared block of doubles. A successful
 * prepare must come before readOptionValues, and a later read can overwrite the same block, so
 * callers use the values first.
 */
#include "option_reader.h"

#include <cstring>

#include "ctx.h"

ErrorCode OptionReader::prepare(napi_env env, napi_value helpers, uint32_t functionIndex,
                                uint32_t valuesIndex, uint32_t slotCount) {
  napi_value reader;
  napi_value valueArray;
  TRY_NAPI(napi_get_element(env, helpers, functionIndex, &reader));
  TRY_NAPI(napi_get_element(env, helpers, valuesIndex, &valueArray));
  void* memory;
  size_t count;
  TRY_NAPI(napi_get_typedarray_info(env, valueArray, nullptr, &count, &memory, nullptr, nullptr));
  // Checked before the reference is made, so a too-short array fails with nothing to release.
  if (count < slotCount) return ErrorCode::GenericFailure;
  TRY_NAPI(napi_create_reference(env, reader, 1, &function));
  values = static_cast<const double*>(memory);
  return ErrorCode::Ok;
}

void OptionReader::release(napi_env env) {
  if (function != nullptr) napi_delete_reference(env, function);
  function = nullptr;
  values = nullptr;
}

Result<const double*> readOptionValues(const Ctx& ctx, const OptionReader& reader,
                                       napi_value options, const char* firstName) {
  TRY_ASSIGN(const napi_valuetype type, ctx.napiTypeOf(options));
  if (type == napi_undefined) return static_cast<const double*>(nullptr);
  if (type == napi_null) {
    // The failed read of null returns here with its own error; the GenericFailure below is reached
    // only if the read succeeds.
    TRY_ASSIGN(napi_value ignored, ctx.getProperty(options, firstName, strlen(firstName)));
    (void)ignored;
    return ErrorCode::GenericFailure;
  }
  napi_value function;
  napi_value undefined;
  napi_value ignored;
  TRY_NAPI(napi_get_reference_value(ctx.env, reader.function, &function));
  TRY_NAPI(napi_get_undefined(ctx.env, &undefined));
  // The return value is unused because results arrive through reader.values; a throwing reader
  // returns early, before they are handed out.
  TRY_NAPI(napi_call_function(ctx.env, undefined, function, 1, &options, &ignored));
  return reader.values;
}
