// Reading decode's options: each is read once, getters included, in a fixed
// order, before the input is looked at.
#include "decode_options.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace {

template <size_t N>
Result<napi_value> readOption(const Ctx& ctx, napi_value options, const char (&name)[N]) {
  return ctx.getProperty(options, name, N - 1);
}

// undefined and false are the default, true the other form; anything else
// is boolean_expected, naming the option.
Result<bool> readFlag(const Ctx& ctx, napi_value value, const char* name) {
  const Result<OptionalBool> flag = ctx.readOptionalBool(value);
  if (flag.error == ErrorCode::BooleanExpected) {
    return ctx.throwOptionError(errorName(flag.error), name);
  }
  if (!flag.ok()) return flag.error;
  return flag.value == OptionalBool::True;
}

constexpr char kBinariesMessage[] = "The binaries option must be 'string' or 'buffer'";

Result<BinaryForm> readBinaries(const Ctx& ctx, napi_value value) {
  TRY_ASSIGN(const napi_valuetype type, ctx.napiTypeOf(value));
  if (type == napi_undefined) return BinaryForm::String;
  if (type != napi_string) return ctx.throwOptionError(kBinariesMessage, "binaries");
  // Long enough for either name and one more character, which tells a
  // longer string apart.
  char text[8];
  size_t length = 0;
  TRY_NAPI(napi_get_value_string_utf8(ctx.env, value, text, sizeof text, &length));
  if (length == 6 && memcmp(text, "string", 6) == 0) return BinaryForm::String;
  if (length == 6 && memcmp(text, "buffer", 6) == 0) return BinaryForm::Buffer;
  return ctx.throwOptionError(kBinariesMessage, "binaries");
}

// A limit in bytes: undefined or Infinity for none, else a whole number
// from 0 up; anything else throws `message`.
Result<uint64_t> readLimit(const Ctx& ctx, napi_value value, const char* name,
                           const char* message) {
  TRY_ASSIGN(const napi_valuetype type, ctx.napiTypeOf(value));
  if (type == napi_undefined) return kNoLimit;
  if (type != napi_number) return ctx.throwOptionError(message, name);
  double bytes = 0;
  TRY_NAPI(napi_get_value_double(ctx.env, value, &bytes));
  if (bytes == std::numeric_limits<double>::infinity()) return kNoLimit;
  // NaN fails the first test; 2^53 and beyond are no whole number of bytes
  // this side can tell apart.
  if (!(bytes >= 0) || bytes > 9007199254740991.0 || bytes != std::floor(bytes)) {
    return ctx.throwOptionError(message, name);
  }
  return static_cast<uint64_t>(bytes);
}

}  // namespace

Result<DecodeOptions> readDecodeOptions(const Ctx& ctx, napi_value options) {
  DecodeOptions result;
  TRY_ASSIGN(const napi_valuetype type, ctx.napiTypeOf(options));
  if (type == napi_undefined) return result;
  TRY_ASSIGN(napi_value bigints, readOption(ctx, options, "bigintsAsStrings"));
  TRY_ASSIGN(const bool text, readFlag(ctx, bigints, "bigintsAsStrings"));
  if (text) result.bigints = BigintForm::Text;
  TRY_ASSIGN(napi_value terms, readOption(ctx, options, "terms"));
  TRY_ASSIGN(const bool exact, readFlag(ctx, terms, "terms"));
  if (exact) result.terms = TermForm::Exact;
  TRY_ASSIGN(napi_value binaries, readOption(ctx, options, "binaries"));
  TRY_ASSIGN(result.binaries, readBinaries(ctx, binaries));
  TRY_ASSIGN(napi_value inflated, readOption(ctx, options, "maxInflated"));
  TRY_ASSIGN(result.maxInflated,
             readLimit(ctx, inflated, "maxInflated", "The maxInflated option must be a whole number of bytes"));
  TRY_ASSIGN(napi_value bigBytes, readOption(ctx, options, "maxBigIntBytes"));
  TRY_ASSIGN(result.maxBigIntBytes,
             readLimit(ctx, bigBytes, "maxBigIntBytes", "The maxBigIntBytes option must be a whole number of bytes"));
  TRY_ASSIGN(napi_value safe, readOption(ctx, options, "numbersWhenSafe"));
  TRY_ASSIGN(const bool numbers, readFlag(ctx, safe, "numbersWhenSafe"));
  if (numbers) result.safeBigs = SafeBigForm::Number;
  TRY_ASSIGN(napi_value used, readOption(ctx, options, "used"));
  TRY_ASSIGN(const bool withUsed, readFlag(ctx, used, "used"));
  if (withUsed) result.result = ResultForm::ValueAndUsed;
  return result;
}
