// Module registration: once per environment (the main thread and each
// worker), a Ctx record held as instance data and the four exports.
#include <node_api.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "entry_points.h"
#include "napi/allocator.h"
#include "napi/callback.h"
#include "napi/js_helpers.h"
#include "decoder/decode_tape.h"
#include "napi/typed_array.h"

namespace {

void deleteReference(napi_env env, napi_ref* ref) {
  if (*ref != nullptr) napi_delete_reference(env, *ref);
  *ref = nullptr;
}

}  // namespace

void EncoderCache::release(napi_env env) {
  // First: its blocks go back to the slots below.
  endPieces(*this);
  deleteReference(env, &tape.holder);
  output.reset();
  segment.reset();
  records.reset();
  keptKeys.reset();
}

void DecoderCache::release(napi_env env) {
  for (napi_ref& ref : helperRefs) deleteReference(env, &ref);
  deleteReference(env, &keptArray);
  deleteReference(env, &tapeOps);
  deleteReference(env, &tapeNumbers);
  deleteReference(env, &lentValues);
}

void ctxFinalize(napi_env env, void* data, void* /*hint*/) {
  Ctx* ctx = static_cast<Ctx*>(data);
  deleteReference(env, &ctx->helpers);
  ctx->encoder.release(env);
  ctx->decoder.release(env);
  ctx->~Ctx();
  systemAllocator.free(data);
}

namespace {

// The memory of a Float64Array among the helpers (option values, the
// output's state), which holds at least `slots` values.
Result<double*> float64Slots(napi_env env, napi_value helpers, uint32_t index, uint32_t slots) {
  napi_value array;
  TRY_NAPI(napi_get_element(env, helpers, index, &array));
  napi_typedarray_type type;
  void* memory;
  size_t count;
  TRY_NAPI(napi_get_typedarray_info(env, array, &type, &count, &memory, nullptr, nullptr));
  if (type != napi_float64_array || count < slots) return ErrorCode::GenericFailure;
  return static_cast<double*>(memory);
}

// The typed arrays of the decoder's shared tape and the builder's array of
// kept keys, kept for the environment.
ErrorCode createSharedTape(napi_env env, Ctx* ctx, napi_value helpers) {
  napi_value kept;
  TRY_NAPI(napi_get_element(env, helpers, helper::kKeptKeys, &kept));
  for (const uint32_t index :
       {helper::kBuild, helper::kBuildFromArgs, helper::kArrayOf, helper::kPushAll,
        helper::kNoteFault}) {
    napi_value fn;
    TRY_NAPI(napi_get_element(env, helpers, index, &fn));
    TRY_NAPI(napi_create_reference(env, fn, 1, &ctx->decoder.helperRefs[index]));
  }
  TRY_NAPI(napi_create_reference(env, kept, 1, &ctx->decoder.keptArray));
  napi_value lentValues;
  TRY_NAPI(napi_get_element(env, helpers, helper::kLentValues, &lentValues));
  TRY_NAPI(napi_create_reference(env, lentValues, 1, &ctx->decoder.lentValues));
  napi_value ops;
  napi_value numbers;
  void* opMemory;
  void* numberMemory;
  TRY_NAPI(createTypedArray(env, napi_uint32_array, kSharedTapeOps, &ops, &opMemory));
  TRY_NAPI(createTypedArray(env, napi_float64_array, kSharedTapeNumbers, &numbers, &numberMemory));
  DecoderCache& cache = ctx->decoder;
  TRY_NAPI(napi_create_reference(env, ops, 1, &cache.tapeOps));
  TRY_NAPI(napi_create_reference(env, numbers, 1, &cache.tapeNumbers));
  cache.tapeOpSlots = static_cast<uint32_t*>(opMemory);
  cache.tapeNumberSlots = static_cast<double*>(numberMemory);
  cache.tapeOpCapacity = kSharedTapeOps;
  cache.tapeNumberCapacity = kSharedTapeNumbers;
  TRY_ASSIGN(cache.optionValues, float64Slots(env, helpers, helper::kDecodeOptionValues,
                                             decode_option_slot::kCount));
  TRY_ASSIGN(cache.handOverSlots,
             float64Slots(env, helpers, helper::kHandOver, hand_over_slot::kCount));
  return ErrorCode::Ok;
}

// The encoder's shared tape, kept for the environment, and the output
// limit. The holder's slots and its counts are checked against the
// protocol's tables: a helper built from other tables fails here, not later.
ErrorCode prepareEncoder(napi_env env, Ctx* ctx, napi_value helpers) {
  napi_value holder;
  napi_value maxLength;
  napi_value counts;
  TRY_NAPI(napi_get_element(env, helpers, helper::kEncodeShared, &holder));
  TRY_NAPI(napi_get_element(env, helpers, helper::kMaxBufferLength, &maxLength));
  double limit;
  TRY_NAPI(napi_get_value_double(env, maxLength, &limit));
  EncoderCache& cache = ctx->encoder;
  cache.maxBufferLength = static_cast<uint64_t>(limit);
  uint32_t slots;
  TRY_NAPI(napi_get_array_length(env, holder, &slots));
  if (slots != holder_slot::kCount) return ErrorCode::GenericFailure;
  TRY_NAPI(napi_get_element(env, holder, holder_slot::kCounts, &counts));
  void* data;
  size_t length;
  TRY_NAPI(napi_get_typedarray_info(env, counts, nullptr, &length, &data, nullptr, nullptr));
  if (length != count_slot::kCount) return ErrorCode::GenericFailure;
  cache.tape.counts = static_cast<const double*>(data);
  TRY_NAPI(napi_create_reference(env, holder, 1, &cache.tape.holder));
  TRY_ASSIGN(cache.optionValues, float64Slots(env, helpers, helper::kEncodeOptionValues,
                                             encode_option_slot::kCount));
  TRY_ASSIGN(cache.outputState,
             float64Slots(env, helpers, helper::kOutputState, output_slot::kCount));
  napi_value window;
  napi_valuetype type;
  TRY_NAPI(napi_get_element(env, helpers, helper::kOutputWindow, &window));
  TRY_NAPI(napi_typeof(env, window, &type));
  if (type != napi_null) {
    void* windowData;
    size_t windowLength;
    TRY_NAPI(napi_get_typedarray_info(env, window, nullptr, &windowLength, &windowData, nullptr,
                                      nullptr));
    if (windowLength != encode_limit::kPooledOutputBytes) return ErrorCode::GenericFailure;
    cache.outputWindow = static_cast<uint8_t*>(windowData);
  }
  return ErrorCode::Ok;
}

// The helpers array holds a value at every place of the `helper` table.
ErrorCode checkHelpers(napi_env env, napi_value helpers) {
  uint32_t length;
  TRY_NAPI(napi_get_array_length(env, helpers, &length));
  if (length != helper::kCount) return ErrorCode::GenericFailure;
  for (uint32_t i = 0; i < length; ++i) {
    napi_value value;
    napi_valuetype type;
    TRY_NAPI(napi_get_element(env, helpers, i, &value));
    TRY_NAPI(napi_typeof(env, value, &type));
    if (type == napi_undefined) return ErrorCode::GenericFailure;
  }
  return ErrorCode::Ok;
}

// The exports: decode, unpack, encode and pack, the functions of
// src/entry_points.js, made over the three native ones, then `terms`, the
// term classes (src/napi/terms.js), and `errors`, errorInfo and its table
// (src/napi/faults.js), which the package's entry points hand out (lib/).
// They are copied in the order they are made, so the exports object
// receives exactly these keys, in order.
ErrorCode fillExports(const Ctx& ctx, napi_value exports, napi_value helpers) {
  napi_value natives[4];
  TRY_ASSIGN(natives[0], toNapiValue<decodeEntry>(ctx, "readTerm"));
  TRY_ASSIGN(natives[1], toLazyNapiValue<encodeSharedEntry>(ctx, "writeSharedTape"));
  TRY_ASSIGN(natives[2], toLazyNapiValue<encodeOwnEntry>(ctx, "writeOwnTape"));
  TRY_ASSIGN(natives[3], toNapiValue<encodePieceEntry>(ctx, "writePiece"));
  TRY_ASSIGN(napi_value make, ctx.getElement(helpers, helper::kEntryPoints));
  napi_value undefined;
  napi_value functions;
  TRY_NAPI(napi_get_undefined(ctx.env, &undefined));
  TRY_NAPI(napi_call_function(ctx.env, undefined, make, 4, natives, &functions));
  for (const char* name : {"decode", "unpack", "encode", "pack"}) {
    TRY_ASSIGN(napi_value fn, ctx.getProperty(functions, name, strlen(name)));
    TRY(ctx.setNamedProperty(exports, name, fn));
  }
  TRY_ASSIGN(napi_value terms, ctx.getElement(helpers, helper::kTerms));
  TRY(ctx.setNamedProperty(exports, "terms", terms));
  TRY_ASSIGN(napi_value errors, ctx.getElement(helpers, helper::kErrors));
  return ctx.setNamedProperty(exports, "errors", errors);
}

// Throws an Error naming the step of the load that failed; an exception the
// step left pending (from the add-on's JavaScript) becomes its cause.
napi_value failLoad(napi_env env, const char* step) {
  napi_value cause = nullptr;
  bool pending = false;
  if (napi_is_exception_pending(env, &pending) == napi_ok && pending) {
    napi_get_and_clear_last_exception(env, &cause);
  }
  char text[160];
  snprintf(text, sizeof text, "etf-napi failed to load: %s", step);
  napi_value message;
  napi_value error;
  if (napi_create_string_utf8(env, text, NAPI_AUTO_LENGTH, &message) != napi_ok ||
      napi_create_error(env, nullptr, message, &error) != napi_ok) {
    napi_fatal_error("etf-napi", NAPI_AUTO_LENGTH, text, NAPI_AUTO_LENGTH);
  }
  if (cause != nullptr) napi_set_named_property(env, error, "cause", cause);
  napi_throw(env, error);
  return nullptr;
}

}  // namespace

NAPI_MODULE_INIT() {
  void* memory = systemAllocator.alloc(sizeof(Ctx), 8);
  if (memory == nullptr) return failLoad(env, "no memory for the environment's record");
  Ctx* ctx = new (memory) Ctx(env);
  if (napi_set_instance_data(env, ctx, ctxFinalize, ctx) != napi_ok) {
    ctx->~Ctx();
    systemAllocator.free(memory);
    return failLoad(env, "the environment's record could not be set");
  }
  const Result<napi_value> helpers = createJsHelpers(env);
  if (!helpers.ok()) return failLoad(env, "the add-on's JavaScript did not compile or run");
  if (checkHelpers(env, helpers.value) != ErrorCode::Ok) {
    return failLoad(env, "the helpers do not match the protocol table");
  }
  if (napi_create_reference(env, helpers.value, 1, &ctx->helpers) != napi_ok) {
    return failLoad(env, "the helpers could not be kept");
  }
  if (prepareEncoder(env, ctx, helpers.value) != ErrorCode::Ok) {
    return failLoad(env, "the encoder's shared tape does not match the protocol table");
  }
  if (createSharedTape(env, ctx, helpers.value) != ErrorCode::Ok) {
    return failLoad(env, "the decoder's shared tape could not be made");
  }
  if (fillExports(*ctx, exports, helpers.value) != ErrorCode::Ok) {
    return failLoad(env, "the exports could not be set");
  }
  return exports;
}
