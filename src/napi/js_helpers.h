// Small JavaScript functions through which the add-on makes and reads many
// values in one call, compiled once per environment from the add-on's own
// JavaScript files (js_sources.h); src/napi/helpers.js puts them in this
// order.
//
// A Node-API call per property or element costs far more than the format
// itself. The decoder therefore writes what it reads to a tape and has the
// builder turn the whole tape into values in one call; the encoder's walk
// reads the whole value in one call and writes a tape for the native writer
// (encoder/tape.h).
#pragma once

#include "result.h"

#include <node_api.h>

#include <cstdint>

namespace helper {
constexpr uint32_t kBuild = 0;            // (ops, numbers, flags, bigs, bytes, leaves) => value
constexpr uint32_t kBuildFromArgs = 1;    // (ops, numbers, flags, bigs, bytes, ...leaves) => value
constexpr uint32_t kArrayOf = 2;          // (...xs) => xs
constexpr uint32_t kPushAll = 3;          // (a, ...xs) => a.push(...xs)
constexpr uint32_t kEncodeWalk = 4;       // (value) => the encoder's tape (encoder/walk.js)
constexpr uint32_t kEncodeShared = 5;     // [the walk's shared tape holder, the largest Buffer]
constexpr uint32_t kTerms = 6;            // the term classes (src/napi/terms.js)
constexpr uint32_t kCount = 7;
// The most values passed in one call.
constexpr uint32_t kMaxArguments = 1024;
}  // namespace helper

// Compiles the helpers and gives a JavaScript array holding them.
Result<napi_value> createJsHelpers(napi_env env);
