// Decode's and encode's options are read by a JavaScript reader of their own
// (src/napi/options.js) in one call: it checks them and writes their values
// into a Float64Array that the C++ reads afterwards, one crossing per call
// instead of one property read per option.
#pragma once

#include <node_api.h>

#include <cstddef>
#include <cstdint>

#include "result.h"

struct Ctx;

struct OptionReader {
  napi_ref function = nullptr;     // the reader
  const double* values = nullptr;  // the memory of the values it writes

  // Takes the reader and its values from the helpers array; the values need
  // at least `slotCount` places.
  ErrorCode prepare(napi_env env, napi_value helpers, uint32_t functionIndex,
                    uint32_t valuesIndex, uint32_t slotCount);
  void release(napi_env env);
};

// Runs the reader on `options`: the values it wrote, or nullptr when
// `options` is undefined (every option then takes its default). For null the
// engine's own TypeError is thrown, as reading the option `firstName` of null
// throws it.
Result<const double*> readOptionValues(const Ctx& ctx, const OptionReader& reader,
                                       napi_value options, const char* firstName);
