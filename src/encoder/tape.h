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
  kSmallInt = 3,  // ints: 0..255, as SMALL_INTEGER_EXT
  kNumber = 4,    // floats: a JavaScript number, written as the format says
  kFloat = 5,     // floats: always NEW_FLOAT_EXT (a Float term)
  kBig64 = 6,     // bigs: a BigInt that fits in 64 bits
  kBigSide = 7,   // side: a larger BigInt
  kStr = 8,       // ints: UTF-16 length; the next piece of the segment
  kStrSide = 9,   // ints: UTF-16 length; side: the string
  kKey = 10,      // as kStr, and recorded for later kRef
  kKeySide = 11,  // as kStrSide, and recorded
  kAtom = 12,     // ints: UTF-16 length; the next piece, as an atom; recorded
  kAtomSide = 13, // ints: UTF-16 length; side: the name; recorded
  kRef = 14,      // ints: a recorded key's or atom's number; its bytes again
  kSegment = 15,  // the pieces after it are in the next segment
  kList = 16,     // ints: count; the elements, then kListEnd
  kListEnd = 17,
  kMap = 18,      // ints: count; then key and value of each pair
  kTuple = 19,    // ints: count; the elements
  kBinary = 20,   // side: a Uint8Array; int: its length when the walk saw it
  kByte = 21,     // ints: one byte (a tag)
  kU16 = 22,      // ints: two bytes
  kU32 = 23,      // ints: four bytes
  kU64 = 24,      // floats: an integral number, eight bytes
  kMapEnd = 25,   // the pairs of the kMap before are done (deterministic only)
  kImproperEnd = 26,  // the tail of an improper list is done (deterministic only)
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
  double sideUnits;  // UTF-16 units of the strings in `side`
};
