// The encoder's tape: what the JavaScript walk (walk.js) read from one value,
// in the order the writer writes it. Each entry is a kind; its data, if any,
// is the next item of the lane the kind names.
#pragma once

#include <node_api.h>

#include <cstdint>

namespace tape {
enum Kind : uint8_t {
  kNil = 0,       // atom nil
  kTrue = 1,      // atom true
  kFalse = 2,     // atom false
  kSmallInt = 3,  // ints: 0..255
  kInt = 4,       // ints: a signed 32-bit integer
  kUint32 = 5,    // ints: 2^31..2^32-1, as a 4-byte big integer
  kFloat = 6,     // floats
  kBig64 = 7,     // bigs: a BigInt that fits in 64 bits
  kBigSide = 8,   // side: a larger BigInt
  kStr = 9,       // ints: UTF-16 length; the next piece of the segment
  kStrSide = 10,  // ints: UTF-16 length; side: the string
  kKey = 11,      // as kStr, and recorded for later kRef
  kKeySide = 12,  // as kStrSide, and recorded
  kAtom = 13,     // ints: UTF-16 length; the next piece, as an atom; recorded
  kAtomSide = 14, // ints: UTF-16 length; side: the name; recorded
  kRef = 15,      // ints: a recorded key's or atom's number; its bytes again
  kSegment = 16,  // the pieces after it are in the next segment
  kList = 17,     // ints: count; the elements, then kListEnd
  kListEnd = 18,
  kMap = 19,      // ints: count; then key and value of each pair
  kTuple = 20,    // ints: count; the elements
  kBinary = 21,   // side: a Uint8Array
  kByte = 22,     // ints: one byte (a tag)
  kU16 = 23,      // ints: two bytes
  kU32 = 24,      // ints: four bytes
  kU64 = 25,      // floats: an integral number, eight bytes
  kKinds = 26,
};
// The most UTF-16 units in one segment (walk.js SEGMENT_UNITS).
constexpr uint32_t kSegmentUnits = 16384;
}  // namespace tape

// The tape of one call as the writer reads it; `counts` are the entries
// used in each lane, which is never more than the lane holds.
struct Tape {
  const uint8_t* kinds;
  const int32_t* ints;
  const double* floats;
  const int64_t* bigs;
  napi_value side;      // a JavaScript array, or undefined
  napi_value segments;  // a JavaScript array of strings, or undefined
  uint32_t kindCount;
  uint32_t intCount;
  uint32_t floatCount;
  uint32_t bigCount;
  uint32_t sideCount;
  uint32_t segmentCount;
};
