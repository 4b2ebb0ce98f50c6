// decode(buffer, options): one complete term, version byte first, read in
// place from the caller's Buffer, or from a copy when its memory is shared.
#include <cstring>

#include "decoder/decode_options.h"
#include "decoder/decoder.h"
#include "decoder/heap_room.h"
#include "format/tags.h"
#include "entry_points.h"
#include "napi/typed_array.h"

namespace {

// The bytes of the input, a typed array or a DataView (every view that
// napi_get_buffer_info accepts), and whether they lie in a SharedArrayBuffer,
// which another thread may rewrite while the term is read. One call gives
// both for a typed array; napi_is_arraybuffer is false for a SharedArrayBuffer.
struct InputBytes {
  const uint8_t* data = nullptr;
  size_t length = 0;
  bool shared = false;
};

Result<InputBytes> inputBytes(const Ctx& ctx, napi_value view) {
  napi_typedarray_type type;
  size_t count = 0;
  void* data = nullptr;
  napi_value memory = nullptr;
  InputBytes bytes;
  if (napi_get_typedarray_info(ctx.env, view, &type, &count, &data, &memory, nullptr) ==
      napi_ok) {
    bytes.length = count * typedArrayElementSize(type);
  } else {
    TRY_NAPI(napi_get_dataview_info(ctx.env, view, &bytes.length, &data, &memory, nullptr));
  }
  bytes.data = static_cast<const uint8_t*>(data);
  bool plain = false;
  TRY_NAPI(napi_is_arraybuffer(ctx.env, memory, &plain));
  bytes.shared = !plain;
  return bytes;
}

Result<napi_value> decodeBytes(Ctx& ctx, const uint8_t* data, size_t length,
                               const DecodeOptions& options) {
  if (data[0] != tag::kVersion) return ErrorCode::WrongFormatVersion;
  Decoder decoder(data, length, ctx, options);
  TRY(decoder.decode());
  if (decoder.pos != decoder.length) {
    return ctx.throwError("BufferSizeMismatch: Items leftover.");
  }
  TRY(checkHeapRoom(decoder));
  return decoder.build();
}

}  // namespace

Result<napi_value> decodeEntry(Ctx& ctx, napi_value input, napi_value options) {
  TRY_ASSIGN(const DecodeOptions decodeOptions, readDecodeOptions(ctx, options));

  TRY_ASSIGN(const InputBytes bytes, inputBytes(ctx, input));
  if (bytes.data == nullptr || bytes.length == 0) return ctx.throwError("Buffer is empty");
  if (!bytes.shared) return decodeBytes(ctx, bytes.data, bytes.length, decodeOptions);

  // Shared memory is read once, into a private copy: the engine's UTF-8
  // decoder reads a string's bytes twice and must see the same bytes both
  // times, and every length checked must still hold when it is used.
  const Result<Block> allocated = systemAllocator.allocBytes(bytes.length);
  if (!allocated.ok()) return ctx.throwError("Out of memory");
  const OwnedBlock copy{allocated.value};
  memcpy(copy.data(), bytes.data, bytes.length);
  return decodeBytes(ctx, copy.data(), bytes.length, decodeOptions);
}
