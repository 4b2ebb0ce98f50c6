// Small JavaScript functions through which the add-on makes and reads many
// values in one call, compiled once per environment from the add-on's own
// JavaScript files (js_sources.h); src/napi/helpers.js puts them in the
// order of the `helper` table.
//
// A Node-API call per property or element costs far more than the format
// itself. The decoder therefore writes what it reads to a tape and has the
// builder turn the whole tape into values in one call; the encoder's walk
// reads the whole value in one call and writes a tape for the native writer
// (encoder/encode_tape.h).
#pragma once

#include "protocol.h"  // generated from src/format/protocol.js
#include "result.h"

#include <node_api.h>

#include <cstdint>

// The helpers' places are the `helper` table of src/format/protocol.js
// (helper::k...); the load checks that the array has them all.
namespace helper_limit {
// The most values passed in one call.
constexpr uint32_t kMaxArguments = 1024;
}  // namespace helper_limit

// Compiles the helpers and gives a JavaScript array holding them.
Result<napi_value> createJsHelpers(napi_env env);
