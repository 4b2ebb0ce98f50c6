// encode(value, options): a new Buffer holding the value as one term, version
// byte first, compressed with zlib on request; the options are those of
// Erlang's term_to_binary/2 (compressed, deterministic, minor_version) and
// atomKeys.
#include <cinttypes>
#include <cstdio>

#include "decoder/tags.h"
#include "encoder/encoder.h"
#include "entry_points.h"
#include "napi/zlib_functions.h"

namespace {

constexpr size_t kFirstBlock = 4096;
// Output blocks up to this size are kept for the next call.
constexpr size_t kKeptOutput = size_t{1} << 20;
constexpr size_t kCompressedHeader = 6;  // version, tag, 4-byte size

// How the output is compressed: not at all; always, at zlib's default level
// (`compress: true`); or at a level, as Erlang's {compressed, Level}: the
// plain form where compressing does not make the output smaller, and level
// 0 is the plain form.
enum class Compression : uint8_t { None, Always, WhenSmaller };

struct EncodeOptions {
  Compression compression = Compression::None;
  int level = Z_DEFAULT_COMPRESSION;
  WalkFlags walk = 0;
  MinorVersion minorVersion = MinorVersion::Two;
};

template <size_t N>
Result<napi_value> readOption(const Ctx& ctx, napi_value options, const char (&name)[N]) {
  return ctx.getProperty(options, name, N - 1);
}

// A boolean, or a whole number from 0 to 9.
ErrorCode readCompress(const Ctx& ctx, napi_value value, EncodeOptions* options) {
  TRY_ASSIGN(const napi_valuetype type, ctx.napiTypeOf(value));
  if (type == napi_number) {
    double level;
    TRY_NAPI(napi_get_value_double(ctx.env, value, &level));
    if (!(level >= 0 && level <= 9) || level != static_cast<double>(static_cast<int>(level))) {
      return ctx.throwError("The compress option must be a boolean or a level from 0 to 9");
    }
    options->level = static_cast<int>(level);
    options->compression = level == 0 ? Compression::None : Compression::WhenSmaller;
    return ErrorCode::Ok;
  }
  TRY_ASSIGN(const OptionalBool compress, ctx.parseNapiValue(value));
  if (compress == OptionalBool::True) options->compression = Compression::Always;
  return ErrorCode::Ok;
}

ErrorCode readMinorVersion(const Ctx& ctx, napi_value value, EncodeOptions* options) {
  TRY_ASSIGN(const napi_valuetype type, ctx.napiTypeOf(value));
  if (type == napi_undefined) return ErrorCode::Ok;
  double minor = -1;
  if (type == napi_number) TRY_NAPI(napi_get_value_double(ctx.env, value, &minor));
  if (minor != 0 && minor != 1 && minor != 2) {
    return ctx.throwError("The minorVersion option must be 0, 1 or 2");
  }
  options->minorVersion = static_cast<MinorVersion>(static_cast<int>(minor));
  return ErrorCode::Ok;
}

// compress, deterministic, minorVersion and atomKeys, read once each in that
// order, before the value is touched.
Result<EncodeOptions> readEncodeOptions(const Ctx& ctx, napi_value options) {
  EncodeOptions result;
  TRY_ASSIGN(const napi_valuetype type, ctx.napiTypeOf(options));
  if (type == napi_undefined) return result;
  TRY_ASSIGN(napi_value compress, readOption(ctx, options, "compress"));
  TRY(readCompress(ctx, compress, &result));
  TRY_ASSIGN(napi_value deterministic, readOption(ctx, options, "deterministic"));
  TRY_ASSIGN(const OptionalBool sorted, ctx.parseNapiValue(deterministic));
  if (sorted == OptionalBool::True) result.walk |= kWalkDeterministic;
  TRY_ASSIGN(napi_value minor, readOption(ctx, options, "minorVersion"));
  TRY(readMinorVersion(ctx, minor, &result));
  TRY_ASSIGN(napi_value atomKeys, readOption(ctx, options, "atomKeys"));
  TRY_ASSIGN(const OptionalBool atoms, ctx.parseNapiValue(atomKeys));
  if (atoms == OptionalBool::True) result.walk |= kWalkAtomKeys;
  return result;
}

// 131, 80, the term's length without the version byte, then the zlib stream
// of those bytes. Gives undefined (no Buffer) when `whenSmaller` and the
// compressed form is longer than the plain one, which is then returned.
Result<napi_value> compressedBuffer(const Ctx& ctx, const Allocator& allocator,
                                    const uint8_t* term, uint64_t termLength, int level,
                                    bool whenSmaller) {
  if (termLength > UINT32_MAX) return ErrorCode::OutOfMemory;
  const ZlibFunctions& zlib = zlibFunctions();
  if (!zlib.ok()) return ctx.throwError(zlib.unavailable);
  const uLong bound = zlib.compressBound(static_cast<uLong>(termLength));
  TRY_ASSIGN(const Block out, allocator.allocBytes(bound + kCompressedHeader));
  uLongf written = bound;
  if (zlib.compress2(out.data + kCompressedHeader, &written, term,
                     static_cast<uLong>(termLength), level) != Z_OK) {
    allocator.release(out);
    return ctx.throwError("Failed to compress");
  }
  // Erlang keeps the compressed form when it is at most as long as the
  // plain one, version byte included.
  if (whenSmaller && written + kCompressedHeader > termLength + 1) {
    allocator.release(out);
    return nullptr;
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

// The counts of a tape, each checked against what its lane holds.
ErrorCode readCounts(const double* counts, size_t laneLength, Tape* tape) {
  uint32_t* fields[6] = {&tape->kindCount, &tape->intCount, &tape->floatCount,
                         &tape->bigCount, &tape->sideCount, &tape->segmentCount};
  for (uint32_t i = 0; i < 6; ++i) {
    if (!(counts[i] >= 0 && counts[i] <= 4294967295.0)) return ErrorCode::GenericFailure;
    *fields[i] = static_cast<uint32_t>(counts[i]);
    if (i < 4 && *fields[i] > laneLength) return ErrorCode::GenericFailure;
  }
  if (!(counts[7] >= 0)) return ErrorCode::GenericFailure;
  tape->sideUnits = counts[7];
  return ErrorCode::Ok;
}

// The four lanes of a holder ([kinds, ints, floats, bigs, side, segs,
// counts]); they have one length.
ErrorCode readLanes(const Ctx& ctx, napi_value holder, Ctx::EncodeTape* lanes) {
  void* data[4];
  size_t lengths[4];
  for (uint32_t i = 0; i < 4; ++i) {
    TRY_ASSIGN(napi_value lane, ctx.getElement(holder, i));
    TRY_NAPI(napi_get_typedarray_info(ctx.env, lane, nullptr, &lengths[i], &data[i], nullptr,
                                      nullptr));
  }
  if (lengths[1] != lengths[0] || lengths[2] != lengths[0] || lengths[3] != lengths[0]) {
    return ErrorCode::GenericFailure;
  }
  lanes->kinds = static_cast<const uint8_t*>(data[0]);
  lanes->ints = static_cast<const int32_t*>(data[1]);
  lanes->floats = static_cast<const double*>(data[2]);
  lanes->bigs = static_cast<const int64_t*>(data[3]);
  lanes->length = lengths[0];
  return ErrorCode::Ok;
}

// The side values and segments, when the tape has any.
ErrorCode readSide(const Ctx& ctx, napi_value holder, Tape* tape) {
  napi_value undefined;
  TRY_NAPI(napi_get_undefined(ctx.env, &undefined));
  tape->side = undefined;
  tape->segments = undefined;
  if (tape->sideCount != 0) {
    TRY_ASSIGN(tape->side, ctx.getElement(holder, 4));
  }
  if (tape->segmentCount != 0) {
    TRY_ASSIGN(tape->segments, ctx.getElement(holder, 5));
  }
  return ErrorCode::Ok;
}

void useLanes(const Ctx::EncodeTape& lanes, Tape* tape) {
  tape->kinds = lanes.kinds;
  tape->ints = lanes.ints;
  tape->floats = lanes.floats;
  tape->bigs = lanes.bigs;
}

// The tape of a walk that used the environment's shared tape.
ErrorCode readSharedTape(const Ctx& ctx, napi_value* holder, Tape* tape) {
  Ctx::EncodeTape& shared = ctx.encodeTape;
  TRY_NAPI(napi_get_reference_value(ctx.env, shared.holder, holder));
  if (shared.counts[6] != shared.generation) {
    TRY(readLanes(ctx, *holder, &shared));
    shared.generation = shared.counts[6];
  }
  TRY(readCounts(shared.counts, shared.length, tape));
  useLanes(shared, tape);
  return readSide(ctx, *holder, tape);
}

// The tape of a walk that came in a holder of its own.
ErrorCode readOwnTape(const Ctx& ctx, napi_value holder, Tape* tape) {
  Ctx::EncodeTape lanes;
  TRY(readLanes(ctx, holder, &lanes));
  TRY_ASSIGN(napi_value countArray, ctx.getElement(holder, 6));
  void* counts;
  size_t length;
  TRY_NAPI(napi_get_typedarray_info(ctx.env, countArray, nullptr, &length, &counts, nullptr,
                                    nullptr));
  if (length < 8) return ErrorCode::GenericFailure;
  TRY(readCounts(static_cast<const double*>(counts), lanes.length, tape));
  useLanes(lanes, tape);
  return readSide(ctx, holder, tape);
}

// Lets go of the side values and segments of the shared tape, so that the
// environment keeps none of the caller's strings alive. After a refusal the
// call's Error is pending, and Node-API stores nothing while it is: it is
// put aside for the stores and thrown again after them.
void releaseShared(const Ctx& ctx, napi_value holder, const Tape& tape) {
  if (tape.sideCount == 0 && tape.segmentCount == 0) return;
  napi_value exception = nullptr;
  bool pending = false;
  if (napi_is_exception_pending(ctx.env, &pending) == napi_ok && pending &&
      napi_get_and_clear_last_exception(ctx.env, &exception) != napi_ok) {
    return;
  }
  napi_value undefined;
  if (napi_get_undefined(ctx.env, &undefined) == napi_ok) {
    napi_set_element(ctx.env, holder, 4, undefined);
    napi_set_element(ctx.env, holder, 5, undefined);
  }
  if (exception != nullptr) napi_throw(ctx.env, exception);
}

// Output this large is handed to its Buffer as it is, without a copy, so
// that a term of gigabytes needs its memory once; the Buffer frees it.
constexpr uint64_t kHandOver = uint64_t{1} << 26;

void freeOutput(napi_env /*env*/, void* data, void* /*hint*/) { systemAllocator.free(data); }

Result<napi_value> outputBuffer(const Ctx& ctx, Block* buffer, uint64_t length) {
  if (length >= kHandOver) {
    napi_value v;
    const napi_status status = napi_create_external_buffer(
        ctx.env, static_cast<size_t>(length), buffer->data, freeOutput, nullptr, &v);
    if (status == napi_ok) {
      *buffer = Block{};  // the Buffer owns it now
      return v;
    }
    // Where the host allows no outside memory in a Buffer, it is copied.
    if (status != napi_no_external_buffers_allowed) return statusToError(status);
  }
  return ctx.createArrayBuffer(buffer->data, static_cast<size_t>(length));
}

// The side strings could make more bytes than the largest Buffer holds
// (three per unit at most): their exact lengths, and a byte for each other
// entry, tell before anything is written whether the output can fit.
ErrorCode checkFits(const Ctx& ctx, const Tape& tape) {
  if (tape.sideUnits * 3 + 9.0 * tape.kindCount + 16 <= static_cast<double>(ctx.maxBufferLength)) {
    return ErrorCode::Ok;
  }
  uint64_t least = 1 + tape.kindCount - tape.segmentCount;
  for (uint32_t i = 0; i < tape.sideCount; ++i) {
    TRY_ASSIGN(napi_value v, ctx.getElement(tape.side, i));
    TRY_ASSIGN(const napi_valuetype type, ctx.napiTypeOf(v));
    if (type != napi_string) continue;
    size_t bytes;
    TRY_NAPI(napi_get_value_string_utf8(ctx.env, v, nullptr, 0, &bytes));
    least += bytes;
  }
  if (least > ctx.maxBufferLength) {
    char message[96];
    snprintf(message, sizeof message,
             "The encoded term would be larger than the largest Buffer (%" PRIu64 " bytes)",
             ctx.maxBufferLength);
    return ctx.throwError(message);
  }
  return ErrorCode::Ok;
}

// Runs the walk over the value: all the JavaScript of the call runs here.
Result<napi_value> walkValue(const Ctx& ctx, napi_value value, WalkFlags flags) {
  napi_value walk;
  TRY_NAPI(napi_get_reference_value(ctx.env, ctx.encodeWalk, &walk));
  napi_value undefined;
  TRY_NAPI(napi_get_undefined(ctx.env, &undefined));
  napi_value args[2] = {value, nullptr};
  TRY_ASSIGN(args[1], ctx.createInt32(flags));
  napi_value holder;
  TRY_NAPI(napi_call_function(ctx.env, undefined, walk, 2, args, &holder));
  return holder;
}

}  // namespace

Result<napi_value> encodeEntry(const Ctx& ctx, napi_value value, napi_value options) {
  TRY_ASSIGN(const EncodeOptions encodeOptions, readEncodeOptions(ctx, options));
  TRY_ASSIGN(napi_value walked, walkValue(ctx, value, encodeOptions.walk));
  TRY_ASSIGN(const napi_valuetype walkedType, ctx.napiTypeOf(walked));
  const bool shared = walkedType == napi_undefined;
  napi_value holder = walked;
  Tape tape;
  TRY(shared ? readSharedTape(ctx, &holder, &tape) : readOwnTape(ctx, holder, &tape));
  const ErrorCode fits = checkFits(ctx, tape);
  if (fits != ErrorCode::Ok) {
    if (shared) releaseShared(ctx, holder, tape);
    return fits;
  }

  const Allocator& allocator = systemAllocator;
  Block first = ctx.encodeOutput;
  ctx.encodeOutput = Block{};
  if (first.length == 0) {
    TRY_ASSIGN(first, allocator.allocBytes(kFirstBlock));
  }
  first.data[0] = tag::kVersion;
  Encoder encoder{first, 1, ctx, allocator, ctx.maxBufferLength};
  encoder.minorVersion = encodeOptions.minorVersion;
  encoder.sortMaps = (encodeOptions.walk & kWalkDeterministic) != 0;
  encoder.start();

  const ErrorCode code = encoder.write(tape);
  encoder.finish();
  if (shared) releaseShared(ctx, holder, tape);
  Result<napi_value> result = ErrorCode::Ok;
  if (code != ErrorCode::Ok) {
    result = code;
  } else {
    if (encodeOptions.compression != Compression::None) {
      result = compressedBuffer(ctx, allocator, encoder.buffer.data + 1, encoder.len - 1,
                                encodeOptions.level,
                                encodeOptions.compression == Compression::WhenSmaller);
    }
    if (result.ok() && result.value == nullptr) {
      result = outputBuffer(ctx, &encoder.buffer, encoder.len);
    }
  }
  // The output block is kept for the next call unless it went to the
  // Buffer or is large.
  if (encoder.buffer.length <= kKeptOutput && ctx.encodeOutput.length == 0) {
    ctx.encodeOutput = encoder.buffer;
  } else {
    allocator.release(encoder.buffer);
  }
  return result;
}
