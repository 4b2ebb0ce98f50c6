// The encoder's tape: what the JavaScript walk (walk.js) read from one value,
// in the order the writer writes it. Each entry is a kind (the `tapeKind`
// table of src/format/protocol.js, generated as tape_kind::k...); its data,
// if any, is the next item of the lane the kind names.
#pragma once

#include <node_api.h>

#include <cstdint>

#include "protocol.h"  // generated from src/format/protocol.js

// The tape of one call as the writer reads it; `counts` are the entries
// used in each lane, which is never more than the lane holds.
struct Tape {
  const uint8_t* kinds;
  const int32_t* ints;
  const double* floats;
  const int64_t* bigs;
  napi_value side;      // a JavaScript array, or undefined
  napi_value segments;  // a JavaScript array of strings; the string itself when
                        // there is one segment; or undefined
  uint32_t kindCount;
  uint32_t intCount;
  uint32_t floatCount;
  uint32_t bigCount;
  uint32_t sideCount;
  uint32_t segmentCount;
  uint32_t pieces;   // pieces of the same tape written before this one
  double sideUnits;  // UTF-16 units of the strings in `side`
};
