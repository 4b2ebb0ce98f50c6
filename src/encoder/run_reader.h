// The run reader: a JavaScript helper that reads a run of an object's keys
// and values, or of an array's elements, and hands them to the encoder
// through typed arrays, so that plain values cost no Node-API call each.
//
// It reads exactly what the encoder would read, in the same order, one
// ordinary property read per value, and stops right after the first value
// whose encoding could run JavaScript or fail (an object, an array, a BigInt,
// a symbol, a function) and leaves it in held[0]: the encoder encodes that
// value itself before the next run starts, so getters and proxy traps run
// in the order the plain walk would run them.
//
// Per entry it writes a kind (below); numbers go to `numbers`, strings are
// joined into one text returned by the call, with their UTF-16 lengths in
// `lengths`. io[0] and io[1] are the first entry and the end of the run, set
// by the encoder; io[2] is the count of kinds written and io[3] the text's
// UTF-16 length. A string that ends with a lone high surrogate would merge
// with a following low surrogate inside the joined text, and a very long one
// could make the joined text longer than the engine allows, so either stops
// the run like an object does.
#pragma once

#include <node_api.h>

#include <cstdint>

#include "../napi/result.h"

namespace run {
enum Kind : uint8_t {
  kNil = 0,     // undefined or null
  kFalse = 1,
  kTrue = 2,
  kNumber = 3,  // next of `numbers`
  kString = 4,  // next piece of the text
  kHeldValue = 5,  // the value in held[0]; the run ends
  kHeldKey = 7,    // the key in held[0], its value not read yet; the run ends
};
// Entries in one run; kinds, numbers and lengths have room for two per entry.
constexpr uint32_t kEntries = 512;

}  // namespace run

// The typed arrays live in one JavaScript array, `holder`: kinds
// (Uint8Array), numbers (Float64Array), lengths and io (Uint32Array), the
// held value at index 4.
constexpr uint32_t kHeldSlot = 4;

struct RunBuffers {
  napi_value holder;
  uint8_t* kinds;
  double* numbers;
  uint32_t* lengths;
  uint32_t* io;
};

// New buffers in a new holder, made by the helpers' holder maker.
Result<RunBuffers> createRunBuffers(napi_env env, napi_value helpers);
