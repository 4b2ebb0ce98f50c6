// The add-on's own JavaScript files, embedded at build time by
// src/napi/embed_js.js (binding.gyp runs it) and compiled once per
// environment by js_helpers.cc.
#pragma once

#include <cstddef>

struct JsSource {
  const char* text;  // UTF-8, not terminated
  size_t length;
};

// One constant per embedded file, named after it.
extern const JsSource kIntrinsicsSource;   // src/napi/intrinsics.js
extern const JsSource kFaultsSource;       // src/napi/faults.js
extern const JsSource kTermsSource;        // src/napi/terms.js
extern const JsSource kTermFieldsSource;   // src/napi/term_fields.js
extern const JsSource kBuilderSource;      // src/decoder/builder.js
extern const JsSource kWalkSource;         // src/encoder/walk.js
extern const JsSource kOutputSource;       // src/encoder/output.js
extern const JsSource kOptionsSource;      // src/napi/options.js
extern const JsSource kEntryPointsSource;  // src/entry_points.js
extern const JsSource kHelpersSource;      // src/napi/helpers.js
// The constants of src/format/protocol.js, as an object literal.
extern const JsSource kProtocolSource;
