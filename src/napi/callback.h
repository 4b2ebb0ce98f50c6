// The callback wrapper: the Node-API callback behind every exported function.
// It fetches the environment's Ctx, reads the arguments and runs the entry
// point; a returned ErrorCode is thrown as an Error named after the code.
// Node-API refuses a throw while an exception is pending, so the first
// exception raised during the call is the one JavaScript receives.
#pragma once

#include "ctx.h"

using EntryPoint = Result<napi_value> (*)(Ctx& ctx, const CbArgs& args);

[[noreturn]] void fatalInstanceData();

template <EntryPoint entry>
napi_value callbackWrapper(napi_env env, napi_callback_info info) {
  void* data = nullptr;
  if (napi_get_instance_data(env, &data) != napi_ok || data == nullptr) {
    fatalInstanceData();
  }
  Ctx& ctx = *static_cast<Ctx*>(data);
  ErrorCode code;
  const Result<CbArgs> args = ctx.getCbArgs(info);
  if (args.ok()) {
    const Result<napi_value> result = entry(ctx, args.value);
    if (result.ok()) return result.value;
    code = result.error;
  } else {
    code = args.error;
  }
  (void)ctx.throwError(errorName(code));
  return nullptr;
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
