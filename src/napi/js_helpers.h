// Small JavaScript functions that build arrays and objects in one call.
//
// Setting properties or elements one Node-API call at a time costs far more
// than the format itself, so the decoder gathers a container's values first
// and hands them to one of these functions, compiled once per environment:
// an object literal with computed keys defines every pair as an own data
// property (no setter runs, and "__proto__" is an ordinary key), and a rest
// parameter turns the arguments into an array.
#pragma once

#include "result.h"

#include <node_api.h>

#include <cstdint>

namespace helper {
// Objects of 0 to kMaxObjectPairs pairs: index n takes k0, v0, ..., kn-1, vn-1.
constexpr uint32_t kMaxObjectPairs = 32;
constexpr uint32_t kArrayOf = kMaxObjectPairs + 1;   // (...xs) => xs
constexpr uint32_t kPushAll = kArrayOf + 1;          // (a, ...xs) => a.push(...xs)
constexpr uint32_t kNumbersFrom = kPushAll + 1;      // typed array => plain array
// The encoder's run reader (run_reader.h).
constexpr uint32_t kReadRun = kNumbersFrom + 1;
constexpr uint32_t kCount = kReadRun + 1;
// The most values passed in one call.
constexpr uint32_t kMaxArguments = 1024;
}  // namespace helper

// Compiles the helpers and gives a JavaScript array holding them.
Result<napi_value> createJsHelpers(napi_env env);
