/*
 * Short outputs are packed one after another into a shared ArrayBuffer and returned as views made
 * by a JavaScript helper, while longer ones bypass it. A bump offset tracks the space used, and
 * space is never reclaimed: a pool that cannot fit the next output is replaced.
 */
#include "buffer_pool.h"

#include <cstring>

#include "js_helpers.h"

namespace {

// A fresh pool for the environment; the Buffers made from the old one keep
// it alive for as long as they live.
ErrorCode replacePool(const Ctx& ctx) {
  void* memory;
  napi_value pool;
  TRY_NAPI(napi_create_arraybuffer(ctx.env, kPoolSize, &memory, &pool));
  napi_ref ref;
  TRY_NAPI(napi_create_reference(ctx.env, pool, 1, &ref));
  // The old reference goes only once the new one exists, so a failure above leaves the current
  // pool usable.
  if (ctx.pool.ref != nullptr) napi_delete_reference(ctx.env, ctx.pool.ref);
  ctx.pool.ref = ref;
  ctx.pool.memory = static_cast<uint8_t*>(memory);
  ctx.pool.used = 0;
  return ErrorCode::Ok;
}

}  // namespace

Result<napi_value> newBuffer(const Ctx& ctx, const uint8_t* bytes, size_t length) {
  if (length > kPooledLength) return ctx.createArrayBuffer(bytes, length);
  if (ctx.pool.ref == nullptr || kPoolSize - ctx.pool.used < length) TRY(replacePool(ctx));
  const size_t offset = ctx.pool.used;
  memcpy(ctx.pool.memory + offset, bytes, length);
  // Offset 16 and length 13 give 32. Since kPoolSize is a multiple of 8, rounding cannot pass its
  // end. Advancing before the helper runs keeps these bytes from being handed out twice.
  ctx.pool.used = (offset + length + 7) & ~size_t{7};  // the next view starts aligned

  napi_value helpers;
  napi_value view;
  napi_value args[3];
  TRY_NAPI(napi_get_reference_value(ctx.env, ctx.helpers, &helpers));
  TRY_NAPI(napi_get_element(ctx.env, helpers, helper::kBufferView, &view));
  TRY_NAPI(napi_get_reference_value(ctx.env, ctx.pool.ref, &args[0]));
  TRY_NAPI(napi_create_uint32(ctx.env, static_cast<uint32_t>(offset), &args[1]));
  TRY_NAPI(napi_create_uint32(ctx.env, static_cast<uint32_t>(length), &args[2]));
  napi_value undefined;
  TRY_NAPI(napi_get_undefined(ctx.env, &undefined));
  napi_value buffer;
  TRY_NAPI(napi_call_function(ctx.env, undefined, view, 3, args, &buffer));
  return buffer;
}
