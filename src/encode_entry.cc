// encode(value, options): a new Buffer holding the value as one term, version
// byte first, compressed with zlib on request.
#include "decoder/tags.h"
#include "encoder/encoder.h"
#include "entry_points.h"
#include "napi/zlib_functions.h"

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
  const ZlibFunctions& zlib = zlibFunctions();
  if (!zlib.ok()) return ctx.throwError(zlib.unavailable);
  const uLong bound = zlib.compressBound(static_cast<uLong>(termLength));
  TRY_ASSIGN(const Block out, allocator.allocBytes(bound + kCompressedHeader));
  uLongf written = bound;
  if (zlib.compress(out.data + kCompressedHeader, &written, term,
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

}  // namespace

Result<napi_value> encodeEntry(const Ctx& ctx, napi_value value, napi_value options) {
  TRY_ASSIGN(const bool compressOutput, readCompress(ctx, options));

  const Allocator& allocator = systemAllocator;
  TRY_ASSIGN(Block first, allocator.allocBytes(kFirstBlock));
  first.data[0] = tag::kVersion;
  Encoder encoder{first, 1, ctx, allocator};

  const ErrorCode code = encoder.encode(value, kEncodeDepth);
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
