// Reading decode's options: each is read once, getters included, in a fixed
// order, before the input is looked at. The reading itself is JavaScript
// (src/napi/options.js), one call for all of them; this side takes the values
// it leaves.
#include "decode_options.h"

#include "protocol.h"  // generated from src/format/protocol.js

namespace {

// A limit as the reader leaves it: -1 for none.
uint64_t limitOf(double value) {
  return value < 0 ? kNoLimit : static_cast<uint64_t>(value);
}

}  // namespace

Result<DecodeOptions> readDecodeOptions(const Ctx& ctx, napi_value options) {
  DecodeOptions result;
  TRY_ASSIGN(const napi_valuetype type, ctx.napiTypeOf(options));
  if (type == napi_undefined) return result;
  if (type == napi_null) {
    // The engine's own TypeError, as reading a property of null throws it.
    static constexpr char kFirst[] = "bigintsAsStrings";
    TRY_ASSIGN(napi_value ignored, ctx.getProperty(options, kFirst, sizeof kFirst - 1));
    (void)ignored;
    return ErrorCode::GenericFailure;
  }
  napi_value reader;
  napi_value undefined;
  napi_value ignored;
  TRY_NAPI(napi_get_reference_value(ctx.env, ctx.decoder.readOptions, &reader));
  TRY_NAPI(napi_get_undefined(ctx.env, &undefined));
  TRY_NAPI(napi_call_function(ctx.env, undefined, reader, 1, &options, &ignored));
  const double* values = ctx.decoder.optionValues;
  const auto flags = static_cast<uint32_t>(values[decode_option_slot::kFlags]);
  if ((flags & decode_flag::kBigintsAsStrings) != 0) result.bigints = BigintForm::Text;
  if ((flags & decode_flag::kTerms) != 0) result.terms = TermForm::Exact;
  if ((flags & decode_flag::kBuffers) != 0) result.binaries = BinaryForm::Buffer;
  if ((flags & decode_flag::kNumbersWhenSafe) != 0) result.safeBigs = SafeBigForm::Number;
  if ((flags & decode_flag::kUsed) != 0) result.result = ResultForm::ValueAndUsed;
  result.maxInflated = limitOf(values[decode_option_slot::kMaxInflated]);
  result.maxBigIntBytes = limitOf(values[decode_option_slot::kMaxBigIntBytes]);
  return result;
}
