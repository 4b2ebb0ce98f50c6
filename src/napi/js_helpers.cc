// Compiles the add-on's JavaScript files and puts their helpers together.
//
// The helpers take what they use from the built-ins when the add-on is
// loaded, so that a program that later replaces a built-in
// (Array.prototype.push, String, Object.defineProperty) changes nothing they
// do, and none of them reads a property that a program could have put on a
// prototype. Each file's value is a factory; helpers.js calls them with the
// protocol's constants (src/format/protocol.js).
#include "js_helpers.h"

#include "js_sources.h"

namespace {

Result<napi_value> runSource(napi_env env, const JsSource& source) {
  napi_value script;
  TRY_NAPI(napi_create_string_utf8(env, source.text, source.length, &script));
  napi_value value;
  TRY_NAPI(napi_run_script(env, script, &value));
  return value;
}

}  // namespace

// The protocol's constants come first: helpers.js hands them to every
// factory.
Result<napi_value> createJsHelpers(napi_env env) {
  const JsSource* const factories[] = {&kProtocolSource,   &kIntrinsicsSource, &kFaultsSource,
                                       &kTermsSource,      &kTermFieldsSource, &kBuilderSource,
                                       &kWalkSource,       &kOutputSource,     &kOptionsSource,
                                       &kEntryPointsSource};
  constexpr size_t kFactories = sizeof factories / sizeof factories[0];
  napi_value made[kFactories];
  for (size_t i = 0; i < kFactories; ++i) {
    TRY_ASSIGN(made[i], runSource(env, *factories[i]));
  }
  TRY_ASSIGN(napi_value assemble, runSource(env, kHelpersSource));
  napi_value undefined;
  TRY_NAPI(napi_get_undefined(env, &undefined));
  napi_value helpers;
  TRY_NAPI(napi_call_function(env, undefined, assemble, kFactories, made, &helpers));
  return helpers;
}
