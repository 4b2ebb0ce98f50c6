// Module registration: once per environment (the main thread and each
// worker), a Ctx record held as instance data and the four exports.
#include <node_api.h>

#include <new>

#include "entry_points.h"
#include "napi/allocator.h"
#include "napi/callback.h"
#include "napi/js_helpers.h"
#include "decoder/tape.h"
#include "napi/typed_array.h"

void ctxFinalize(napi_env env, void* data, void* /*hint*/) {
  Ctx* ctx = static_cast<Ctx*>(data);
  if (ctx->helpers != nullptr) napi_delete_reference(env, ctx->helpers);
  if (ctx->encodeWalk != nullptr) napi_delete_reference(env, ctx->encodeWalk);
  if (ctx->encodeTape.holder != nullptr) napi_delete_reference(env, ctx->encodeTape.holder);
  systemAllocator.release(ctx->encodeOutput);
  systemAllocator.release(ctx->encodeSegment);
  systemAllocator.release(ctx->encodeRecords);
  if (ctx->tapeOps != nullptr) napi_delete_reference(env, ctx->tapeOps);
  if (ctx->tapeNumbers != nullptr) napi_delete_reference(env, ctx->tapeNumbers);
  systemAllocator.free(data);
}

namespace {

// The typed arrays of the decoder's shared tape, kept for the environment.
ErrorCode createSharedTape(napi_env env, Ctx* ctx) {
  napi_value ops;
  napi_value numbers;
  void* opMemory;
  void* numberMemory;
  TRY_NAPI(createTypedArray(env, napi_uint32_array, kSharedTapeOps, &ops, &opMemory));
  TRY_NAPI(createTypedArray(env, napi_float64_array, kSharedTapeNumbers, &numbers, &numberMemory));
  TRY_NAPI(napi_create_reference(env, ops, 1, &ctx->tapeOps));
  TRY_NAPI(napi_create_reference(env, numbers, 1, &ctx->tapeNumbers));
  ctx->tapeOpSlots = static_cast<uint32_t*>(opMemory);
  ctx->tapeNumberSlots = static_cast<double*>(numberMemory);
  return ErrorCode::Ok;
}

// The encoder's walk and its shared tape, kept for the environment, and the
// output limit.
ErrorCode prepareEncoder(napi_env env, Ctx* ctx, napi_value helpers) {
  napi_value walk;
  napi_value shared;
  napi_value holder;
  napi_value maxLength;
  napi_value counts;
  TRY_NAPI(napi_get_element(env, helpers, helper::kEncodeWalk, &walk));
  TRY_NAPI(napi_get_element(env, helpers, helper::kEncodeShared, &shared));
  TRY_NAPI(napi_get_element(env, shared, 0, &holder));
  TRY_NAPI(napi_get_element(env, shared, 1, &maxLength));
  double limit;
  TRY_NAPI(napi_get_value_double(env, maxLength, &limit));
  ctx->maxBufferLength = static_cast<uint64_t>(limit);
  TRY_NAPI(napi_get_element(env, holder, 6, &counts));
  void* data;
  size_t length;
  TRY_NAPI(napi_get_typedarray_info(env, counts, nullptr, &length, &data, nullptr, nullptr));
  if (length < 8) return ErrorCode::GenericFailure;
  ctx->encodeTape.counts = static_cast<const double*>(data);
  ctx->encodeTape.generation = -1;  // the lanes are read on first use
  TRY_NAPI(napi_create_reference(env, holder, 1, &ctx->encodeTape.holder));
  TRY_NAPI(napi_create_reference(env, walk, 1, &ctx->encodeWalk));
  return ErrorCode::Ok;
}

struct Export {
  const char* name;
  Result<napi_value> (*make)(const Ctx&);
};

constexpr Export kExports[] = {
    {"decode", toNapiValue<decodeEntry>},
    {"unpack", toNapiValue<decodeEntry>},
    {"encode", toNapiValue<encodeEntry>},
    {"pack", toNapiValue<encodeEntry>},
};

// The functions are set on a holder first and copied from it in its own key
// order, so the exports object receives exactly these keys, in order: the
// four functions, then `terms`, the term classes (src/napi/terms.js), which
// the package's entry points hand out (lib/).
ErrorCode fillExports(const Ctx& ctx, napi_value exports, napi_value helpers) {
  TRY_ASSIGN(napi_value holder, ctx.createObject());
  for (const Export& e : kExports) {
    TRY_ASSIGN(napi_value fn, e.make(ctx));
    TRY(ctx.setNamedProperty(holder, e.name, fn));
  }
  TRY_ASSIGN(napi_value terms, ctx.getElement(helpers, helper::kTerms));
  TRY(ctx.setNamedProperty(holder, "terms", terms));
  TRY_ASSIGN(napi_value keys,
             ctx.getAllPropertyNames(holder, napi_key_enumerable, napi_key_numbers_to_strings));
  TRY_ASSIGN(const uint32_t count, ctx.getArrayLength(keys));
  for (uint32_t i = 0; i < count; ++i) {
    TRY_ASSIGN(napi_value key, ctx.getElement(keys, i));
    TRY_ASSIGN(napi_value fn, ctx.getProperty2(holder, key));
    TRY(ctx.setProperty(exports, key, fn));
  }
  return ErrorCode::Ok;
}

}  // namespace

NAPI_MODULE_INIT() {
  void* memory = systemAllocator.alloc(sizeof(Ctx), 8);
  if (memory == nullptr) return exports;
  Ctx* ctx = new (memory) Ctx{env,     nullptr, nullptr, 0,       {},      {},    {}, {},
                               nullptr, nullptr, nullptr, nullptr, false};
  if (napi_set_instance_data(env, ctx, ctxFinalize, ctx) != napi_ok) {
    systemAllocator.free(memory);
    return exports;
  }
  const Result<napi_value> helpers = createJsHelpers(env);
  if (!helpers.ok() || napi_create_reference(env, helpers.value, 1, &ctx->helpers) != napi_ok) {
    return exports;
  }
  if (prepareEncoder(env, ctx, helpers.value) != ErrorCode::Ok) return exports;
  if (createSharedTape(env, ctx) != ErrorCode::Ok) return exports;
  (void)fillExports(*ctx, exports, helpers.value);
  return exports;
}
