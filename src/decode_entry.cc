// decode(buffer, options): one complete term, version byte first, read in
// place from the caller's Buffer, or from a copy when its memory is shared.
#include <cstring>

#include "decoder/decode_options.h"
#include "decoder/decoder.h"
#include "decoder/tags.h"
#include "entry_points.h"

namespace {

// Whether the view's memory is a SharedArrayBuffer, which another thread may
// rewrite while the term is read. The view is a typed array or a DataView;
// napi_is_arraybuffer is false for a SharedArrayBuffer.
Result<bool> isShared(const Ctx& ctx, napi_value view) {
  napi_value memory = nullptr;
  if (napi_get_typedarray_info(ctx.env, view, nullptr, nullptr, nullptr, &memory, nullptr) !=
      napi_ok) {
    TRY_NAPI(napi_get_dataview_info(ctx.env, view, nullptr, nullptr, &memory, nullptr));
  }
  bool plain = false;
  TRY_NAPI(napi_is_arraybuffer(ctx.env, memory, &plain));
  return !plain;
}

Result<napi_value> decodeBytes(const Ctx& ctx, const uint8_t* data, size_t length,
                               const DecodeOptions& options) {
  if (data[0] != tag::kVersion) return ErrorCode::WrongFormatVersion;
  Decoder decoder(data, length, ctx, options);
  TRY(decoder.decode());
  if (decoder.pos != decoder.length) {
    return ctx.throwError("BufferSizeMismatch: Items leftover.");
  }
  return decoder.build();
}

}  // namespace

Result<napi_value> decodeEntry(const Ctx& ctx, napi_value input, napi_value options) {
  TRY_ASSIGN(const DecodeOptions decodeOptions, readDecodeOptions(ctx, options));

  void* bytes = nullptr;
  size_t length = 0;
  TRY_NAPI(napi_get_buffer_info(ctx.env, input, &bytes, &length));
  if (bytes == nullptr || length == 0) return ctx.throwError("Buffer is empty");
  TRY_ASSIGN(const bool shared, isShared(ctx, input));
  if (!shared) return decodeBytes(ctx, static_cast<const uint8_t*>(bytes), length, decodeOptions);

  // Shared memory is read once, into a private copy: the engine's UTF-8
  // decoder reads a string's bytes twice and must see the same bytes both
  // times, and every length checked must still hold when it is used.
  const Result<Block> copy = systemAllocator.allocBytes(length);
  if (!copy.ok()) return ctx.throwError("Out of memory");
  memcpy(copy.value.data, bytes, length);
  const Result<napi_value> value = decodeBytes(ctx, copy.value.data, length, decodeOptions);
  systemAllocator.release(copy.value);
  return value;
}
