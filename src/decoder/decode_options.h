// The options of decode(buffer, options), read once before the input is.
#pragma once

#include "../napi/ctx.h"

#include <cstdint>

// How a big integer is given: as a BigInt, or as its decimal text.
enum class BigintForm : uint8_t { BigInt, Text };
// Which mapping is used: the plain one (atoms as strings, tuples as arrays,
// maps as objects), or the exact one, which gives every term a value that
// encodes back to an equal term (src/napi/terms.js).
enum class TermForm : uint8_t { Plain, Exact };
// How a binary is given: as a string (its bytes as UTF-8), or as a Buffer of
// its own.
enum class BinaryForm : uint8_t { String, Buffer };

// How a big integer whose value is a safe integer (at most 2^53 - 1 in
// magnitude) is given: in its big form, or as a number.
enum class SafeBigForm : uint8_t { Big, Number };
// What decode gives: the term alone, the input holding exactly one term; or
// `{ value, used }`, the term and the count of bytes it took, bytes after
// it allowed (binary_to_term(B, [used])).
enum class ResultForm : uint8_t { Value, ValueAndUsed };
// A limit a caller may set; none by default.
constexpr uint64_t kNoLimit = UINT64_MAX;

struct DecodeOptions {
  BigintForm bigints = BigintForm::BigInt;
  TermForm terms = TermForm::Plain;
  BinaryForm binaries = BinaryForm::String;
  // The most bytes a compressed term may inflate to (maxInflated), and the
  // most magnitude bytes of a big integer (maxBigIntBytes).
  uint64_t maxInflated = kNoLimit;
  uint64_t maxBigIntBytes = kNoLimit;
  SafeBigForm safeBigs = SafeBigForm::Big;
  ResultForm result = ResultForm::Value;
};

// The options as src/napi/options.js left their values (the
// decodeOptionSlot table), having read bigintsAsStrings, terms, binaries,
// maxInflated, maxBigIntBytes, numbersWhenSafe and used, in that order.
DecodeOptions decodeOptionsOf(const double* values);
