// encode(value, options): a new Buffer holding the value as one term, version
// byte first, compressed with zlib on request.
#include <zlib.h>

#include "decoder/tags.h"
#include "encoder/encoder.h"
#include "entry_points.h"

namespace {

constexpr size_t kFirstBlock = 4096;
constexpr size_t kCompressedHeader = 6;  // version, tag, 4-byte size

Result<bool> readCompress(const Ctx& ctx, napi_value options) {
  TRY_ASSIGN(const napi_valuetype type, ctx.napiTypeOf(options));
  if (type == napi_undefined) return false;
  static constexpr char kName[] = "compress";
  TRY_ASSIGN(napi_value value, ctx.getProperty(options, kName, sizeof kName - 1));
  TRY_ASSIGN(const OptionalBool compress, ctx.parseNapiValue(value));
  return compress == OptionalBool::True;
}

// 131, 80, the term's length without the version byte, then the zlib stream
// of those bytes at the default level.
Result<napi_value> compressedBuffer(const Ctx& ctx, const Allocator& allocator,
                                    const uint8_t* term, uint64_t termLength) {
  if (termLength > UINT32_MAX) return ErrorCode::OutOfMemory;
  const uLong bound = compressBound(static_cast<uLong>(termLength));
  TRY_ASSIGN(const Block out, allocator.allocBytes(bound + kCompressedHeader));
  uLongf written = bound;
  if (compress(out.data + kCompressedHeader, &written, term,
               static_cast<uLong>(termLength)) != Z_OK) {
    allocator.release(out);
    return ctx.throwError("Failed to compress");
  }
  const auto size = static_cast<uint32_t>(termLength);
  out.data[0] = tag::kVersion;
  out.data[1] = tag::kCompressed;
  out.data[2] = static_cast<uint8_t>(size >> 24);
  out.data[3] = static_cast<uint8_t>(size >> 16);
  out.data[4] = static_cast<uint8_t>(size >> 8);
  out.data[5] = static_cast<uint8_t>(size);
  Result<napi_value> result = ctx.createArrayBuffer(out.data, written + kCompressedHeader);
  allocator.release(out);
  return result;
}

// The typed arrays and counts of the tape the walk gave (walk.js: its
// holder is [kinds, ints, floats, bigs, side, segs, counts]).
ErrorCode readTape(const Ctx& ctx, napi_value holder, Tape* tape) {
  void* lanes[5];
  size_t lengths[5];
  for (uint32_t i = 0; i < 4; ++i) {
    TRY_ASSIGN(napi_value lane, ctx.getElement(holder, i));
    TRY_NAPI(napi_get_typedarray_info(ctx.env, lane, nullptr, &lengths[i], &lanes[i], nullptr,
                                      nullptr));
  }
  TRY_ASSIGN(tape->side, ctx.getElement(holder, 4));
  TRY_ASSIGN(tape->segments, ctx.getElement(holder, 5));
  TRY_ASSIGN(napi_value countArray, ctx.getElement(holder, 6));
  TRY_NAPI(napi_get_typedarray_info(ctx.env, countArray, nullptr, &lengths[4], &lanes[4],
                                    nullptr, nullptr));
  if (lengths[4] < 6) return ErrorCode::GenericFailure;
  const auto* counts = static_cast<const int32_t*>(lanes[4]);
  uint32_t* fields[6] = {&tape->kindCount, &tape->intCount, &tape->floatCount,
                         &tape->bigCount, &tape->sideCount, &tape->segmentCount};
  for (uint32_t i = 0; i < 6; ++i) {
    if (counts[i] < 0) return ErrorCode::GenericFailure;
    *fields[i] = static_cast<uint32_t>(counts[i]);
    if (i < 4 && *fields[i] > lengths[i]) return ErrorCode::GenericFailure;
  }
  tape->kinds = static_cast<const uint8_t*>(lanes[0]);
  tape->ints = static_cast<const int32_t*>(lanes[1]);
  tape->floats = static_cast<const double*>(lanes[2]);
  tape->bigs = static_cast<const int64_t*>(lanes[3]);
  return ErrorCode::Ok;
}

// Runs the walk over the value: all the JavaScript of the call runs here.
Result<napi_value> walkValue(const Ctx& ctx, napi_value value) {
  napi_value walk;
  TRY_NAPI(napi_get_reference_value(ctx.env, ctx.encodeWalk, &walk));
  napi_value undefined;
  TRY_NAPI(napi_get_undefined(ctx.env, &undefined));
  napi_value holder;
  TRY_NAPI(napi_call_function(ctx.env, undefined, walk, 1, &value, &holder));
  return holder;
}

}  // namespace

Result<napi_value> encodeEntry(const Ctx& ctx, napi_value value, napi_value options) {
  TRY_ASSIGN(const bool compressOutput, readCompress(ctx, options));
  TRY_ASSIGN(napi_value holder, walkValue(ctx, value));
  Tape tape;
  TRY(readTape(ctx, holder, &tape));

  const Allocator& allocator = systemAllocator;
  TRY_ASSIGN(Block first, allocator.allocBytes(kFirstBlock));
  first.data[0] = tag::kVersion;
  Encoder encoder{first, 1, ctx, allocator, ctx.maxBufferLength};

  const ErrorCode code = encoder.write(tape);
  encoder.finish();
  Result<napi_value> result = ErrorCode::Ok;
  if (code != ErrorCode::Ok) {
    result = code;
  } else if (compressOutput) {
    result = compressedBuffer(ctx, allocator, encoder.buffer.data + 1, encoder.len - 1);
  } else {
    result = ctx.createArrayBuffer(encoder.buffer.data, encoder.len);
  }
  allocator.release(encoder.buffer);
  return result;
}
