// The callback wrapper: the Node-API callback behind every exported function.
// It fetches the environment's Ctx, reads the arguments and runs the entry
// point; a returned ErrorCode is thrown as an Error named after the code.
// Node-API refuses a throw while an exception is pending, so the first
// exception raised during the call is the one JavaScript receives.
#pragma once

#include "ctx.h"

using EntryPoint = Result<napi_value> (*)(Ctx& ctx, const CbArgs& args);

[[noreturn]] void fatalInstanceData();

// The environment's Ctx, which registration set as its instance data.
inline Ctx& ctxOf(napi_env env) {
  void* data = nullptr;
  if (napi_get_instance_data(env, &data) != napi_ok || data == nullptr) {
    fatalInstanceData();
  }
  return *static_cast<Ctx*>(data);
}

// A code that reaches the wrapper is thrown, unless an exception already is.
inline napi_value throwCode(const Ctx& ctx, ErrorCode code) {
  (void)ctx.throwError(errorName(code));
  return nullptr;
}

template <EntryPoint entry>
napi_value callbackWrapper(napi_env env, napi_callback_info info) {
  Ctx& ctx = ctxOf(env);
  const Result<CbArgs> args = ctx.getCbArgs(info);
  if (!args.ok()) return throwCode(ctx, args.error);
  const Result<napi_value> result = entry(ctx, args.value);
  return result.ok() ? result.value : throwCode(ctx, result.error);
}

// An entry point that reads its arguments itself, only where it needs
// them: encode's writer, whose common call needs none. It may give nullptr,
// which the caller receives as undefined.
using LazyEntryPoint = Result<napi_value> (*)(Ctx& ctx, napi_callback_info info);

template <LazyEntryPoint entry>
napi_value lazyCallbackWrapper(napi_env env, napi_callback_info info) {
  Ctx& ctx = ctxOf(env);
  const Result<napi_value> result = entry(ctx, info);
  return result.ok() ? result.value : throwCode(ctx, result.error);
}

// A new function object named `name`, running the entry point; the name
// shows in stack traces.
template <EntryPoint entry>
Result<napi_value> toNapiValue(const Ctx& ctx, const char* name) {
  napi_value fn;
  TRY_NAPI(napi_create_function(ctx.env, name, NAPI_AUTO_LENGTH, callbackWrapper<entry>,
                                nullptr, &fn));
  return fn;
}

template <LazyEntryPoint entry>
Result<napi_value> toLazyNapiValue(const Ctx& ctx, const char* name) {
  napi_value fn;
  TRY_NAPI(napi_create_function(ctx.env, name, NAPI_AUTO_LENGTH, lazyCallbackWrapper<entry>,
                                nullptr, &fn));
  return fn;
}
