// decode(buffer, options): one complete term, version byte first, read in
// place from the caller's Buffer.
#include "decoder/decode_options.h"
#include "decoder/decoder.h"
#include "decoder/tags.h"
#include "entry_points.h"

Result<napi_value> decodeEntry(const Ctx& ctx, napi_value input, napi_value options) {
  TRY_ASSIGN(const DecodeOptions decodeOptions, readDecodeOptions(ctx, options));

  void* bytes = nullptr;
  size_t length = 0;
  TRY_NAPI(napi_get_buffer_info(ctx.env, input, &bytes, &length));
  if (bytes == nullptr || length == 0) return ctx.throwError("Buffer is empty");
  const uint8_t* data = static_cast<const uint8_t*>(bytes);
  if (data[0] != tag::kVersion) return ErrorCode::WrongFormatVersion;

  Decoder decoder(data, length, ctx, decodeOptions);
  TRY(decoder.decode());
  if (decoder.pos != decoder.length) {
    return ctx.throwError("BufferSizeMismatch: Items leftover.");
  }
  return decoder.build();
}
