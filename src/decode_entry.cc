// decode(buffer, options): one complete term, version byte first, read in
// place from the caller's Buffer, or from a copy when its memory is shared.
// The options were read just before (src/entry_points.js).
#include <cstring>

#include "decoder/decode_options.h"
#include "decoder/decoder.h"
#include "decoder/heap_room.h"
#include "protocol.h"  // generated from src/format/protocol.js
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

// `{ value, used }`, defined as own data properties in one call.
Result<napi_value> valueAndUsed(const Ctx& ctx, napi_value value, uint64_t used) {
  TRY_ASSIGN(napi_value count, ctx.createDouble(static_cast<double>(used)));
  const napi_property_descriptor fields[] = {
      {"value", nullptr, nullptr, nullptr, nullptr, value, napi_default_jsproperty, nullptr},
      {"used", nullptr, nullptr, nullptr, nullptr, count, napi_default_jsproperty, nullptr},
  };
  TRY_ASSIGN(napi_value result, ctx.createObject());
  TRY_NAPI(napi_define_properties(ctx.env, result, 2, fields));
  return result;
}

Result<napi_value> decodeBytes(Ctx& ctx, const uint8_t* data, size_t length,
                               const DecodeOptions& options) {
  if (data[0] != tag::kVersion) return ctx.throwErrorAt(errorName(ErrorCode::WrongFormatVersion), 0);
  Decoder decoder(data, length, ctx, options);
  TRY(decoder.raise(decoder.decode()));
  // With `used` the bytes after the term are the caller's; without it the
  // input must end with the term (after a compressed term, the bytes past
  // its zlib stream are let be, as Erlang does).
  const bool withUsed = options.result == ResultForm::ValueAndUsed;
  if (!withUsed && decoder.pos != decoder.length && !decoder.topCompressed) {
    return ctx.throwErrorAt("BufferSizeMismatch: Items leftover.", decoder.pos);
  }
  TRY(checkHeapRoom(decoder));
  TRY_ASSIGN(napi_value value, decoder.build(withUsed ? Decoder::Handover::Value
                                                    : Decoder::Handover::LentTapeAllowed));
  if (!withUsed) return value;
  return valueAndUsed(ctx, value, decoder.pos);
}

}  // namespace

Result<napi_value> decodeEntry(Ctx& ctx, const CbArgs& args) {
  napi_value input = args.at[0];
  const DecodeOptions decodeOptions = decodeOptionsOf(ctx.decoder.optionValues);

  TRY_ASSIGN(const InputBytes bytes, inputBytes(ctx, input));
  if (bytes.data == nullptr || bytes.length == 0) return ctx.throwErrorAt("Buffer is empty", 0);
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
