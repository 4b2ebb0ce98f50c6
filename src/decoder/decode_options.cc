// Decode's options: each is read once, getters included, in a fixed order,
// before the input is looked at. The reading itself is JavaScript
// (src/napi/options.js), before the call crosses into the add-on; this side
// takes the values it leaves.
#include "decode_options.h"

#include "protocol.h"  // generated from src/format/protocol.js

namespace {

// A limit as the reader leaves it: -1 for none.
uint64_t limitOf(double value) {
  return value < 0 ? kNoLimit : static_cast<uint64_t>(value);
}

}  // namespace

DecodeOptions decodeOptionsOf(const double* values) {
  DecodeOptions result;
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
