// decode(buffer, options): one complete term, version byte first, read in
// place from the caller's Buffer.
#include "decoder/decoder.h"
#include "decoder/tags.h"
#include "entry_points.h"

namespace {

// With no options argument big integers are BigInts; otherwise the
// bigintsAsStrings property decides. Settled before the input is looked at.
Result<OptionalBool> readBigintsAsStrings(const Ctx& ctx, napi_value options) {
  TRY_ASSIGN(const napi_valuetype type, ctx.napiTypeOf(options));
  if (type == napi_undefined) return OptionalBool::False;
  static constexpr char kName[] = "bigintsAsStrings";
  TRY_ASSIGN(napi_value value, ctx.getProperty(options, kName, sizeof kName - 1));
  return ctx.parseNapiValue(value);
}

}  // namespace

Result<napi_value> decodeEntry(const Ctx& ctx, napi_value input, napi_value options) {
  TRY_ASSIGN(const OptionalBool bigintsAsStrings, readBigintsAsStrings(ctx, options));

  void* bytes = nullptr;
  size_t length = 0;
  TRY_NAPI(napi_get_buffer_info(ctx.env, input, &bytes, &length));
  if (bytes == nullptr || length == 0) return ctx.throwError("Buffer is empty");
  const uint8_t* data = static_cast<const uint8_t*>(bytes);
  if (data[0] != tag::kVersion) return ErrorCode::WrongFormatVersion;

  Decoder decoder(data, length, ctx, bigintsAsStrings);
  TRY(decoder.decode());
  if (decoder.pos != decoder.length) {
    return ctx.throwError("BufferSizeMismatch: Items leftover.");
  }
  return decoder.build();
}
