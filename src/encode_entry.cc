// encode(value, options): a new Buffer holding the value as one term, version
// byte first, compressed with zlib on request; the options are those of
// Erlang's term_to_binary/2 (compressed, deterministic, minor_version) and
// atomKeys. The options were read and the value walked before this side is
// called (src/entry_points.js); it writes the walk's tape.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>

#include "protocol.h"  // generated from src/format/protocol.js
#include "encoder/encoder.h"
#include "entry_points.h"
#include "napi/zlib_functions.h"

namespace {

constexpr size_t kCompressedHeader = 6;  // version, tag, 4-byte size

// How the output is compressed (the `compression` table, which
// src/napi/options.js settles): not at all; always (`compress: true`); or
// as Erlang's {compressed, Level}, keeping the plain form where compressing
// does not make the output smaller.
enum class Compression : uint8_t { None, Always, WhenSmaller };
static_assert(compression::kNone == 0 && compression::kAlways == 1 && compression::kWhenSmaller == 2);

struct EncodeOptions {
  Compression compression = Compression::None;
  int level = Z_DEFAULT_COMPRESSION;
  WalkFlags walk = 0;
  MinorVersion minorVersion = MinorVersion::Two;
};

// The options, as src/napi/options.js left their values before the walk.
EncodeOptions encodeOptionsOf(const double* values) {
  EncodeOptions result;
  const double compress = values[encode_option_slot::kCompress];
  if (compress == compression::kAlways) result.compression = Compression::Always;
  if (compress == compression::kWhenSmaller) result.compression = Compression::WhenSmaller;
  const double level = values[encode_option_slot::kCompressionLevel];
  if (level >= 0 && level <= 9) result.level = static_cast<int>(level);
  const double minor = values[encode_option_slot::kMinorVersion];
  result.minorVersion = minor == 0 ? MinorVersion::Zero : minor == 1 ? MinorVersion::One : MinorVersion::Two;
  result.walk = static_cast<WalkFlags>(values[encode_option_slot::kWalkFlags]);
  return result;
}

bool pooled(const EncodeOptions& options) { return (options.walk & walk_flag::kPooled) != 0; }

// Whether an output is a Buffer of its own (as the README specifies) or,
// under the pooled option, may be a slice of a slab shared with other
// outputs.
enum class Output : uint8_t { OwnBuffer, Pooled };

// Where an output goes: its kind, and under the pooled option the slab
// that src/encoder/output.js makes pooled outputs slices of now (an
// ArrayBuffer; anything else, or nullptr, where there is none).
struct OutputPlace {
  Output kind = Output::OwnBuffer;
  napi_value slab = nullptr;
};

// Output of up to kSmallOutputBytes becomes a Buffer in JavaScript, which
// keeps it in the engine's heap, and so does pooled output below
// kPooledOutputBytes, which becomes a slice of a slab shared with other
// outputs (src/encoder/output.js).
bool madeInJavaScript(const Ctx& ctx, uint64_t length, Output output) {
  if (ctx.encoder.outputWindow == nullptr) return false;
  return length <= encode_limit::kSmallOutputBytes ||
         (output == Output::Pooled && length < encode_limit::kPooledOutputBytes);
}

// Where in the slab a pooled output of `length` bytes goes, after what is
// handed out: nullptr where there is no slab, where it has no room left, or
// where a program detached it.
uint8_t* slabRoom(const Ctx& ctx, napi_value slab, uint64_t length) {
  if (slab == nullptr) return nullptr;
  void* data = nullptr;
  size_t slabLength = 0;
  if (napi_get_arraybuffer_info(ctx.env, slab, &data, &slabLength) != napi_ok) return nullptr;
  const double used = ctx.encoder.outputState[output_slot::kSlabUsed];
  if (data == nullptr || slabLength != encode_limit::kSlabBytes) return nullptr;
  if (!(used >= 0 && used + static_cast<double>(length) <= encode_limit::kSlabBytes)) return nullptr;
  const auto offset = static_cast<size_t>(used);
  if (static_cast<double>(offset) != used) return nullptr;
  return static_cast<uint8_t*>(data) + offset;
}

// An output made in JavaScript: its bytes go into the slab where they fit
// there, else into the window, and output.js is told which. The call gives
// undefined.
Result<napi_value> outputForJavaScript(const Ctx& ctx, const uint8_t* bytes, uint64_t length,
                                       const OutputPlace& place) {
  double* state = ctx.encoder.outputState;
  state[output_slot::kBytes] = static_cast<double>(length);
  if (place.kind == Output::Pooled && length > encode_limit::kSmallOutputBytes) {
    uint8_t* room = slabRoom(ctx, place.slab, length);
    if (room != nullptr) {
      memcpy(room, bytes, length);
      state[output_slot::kSlabAt] = state[output_slot::kSlabUsed];
      return nullptr;
    }
    state[output_slot::kSlabAt] = -1;
  }
  memcpy(ctx.encoder.outputWindow, bytes, length);
  return nullptr;
}

// 131, 80, the term's length without the version byte, then the zlib stream
// of those bytes, made the output in `*result`. Gives false, and no output,
// under Compression::WhenSmaller when the compressed form is longer than
// the plain one, which is then returned instead.
Result<bool> compressedBuffer(const Ctx& ctx, const Allocator& allocator, const uint8_t* term,
                              uint64_t termLength, int level, Compression compression,
                              const OutputPlace& place, napi_value* result) {
  if (termLength > UINT32_MAX) return ErrorCode::OutOfMemory;
  const ZlibFunctions& zlib = zlibFunctions();
  if (!zlib.ok()) return ctx.throwError(zlib.unavailable);
  const uLong bound = zlib.compressBound(static_cast<uLong>(termLength));
  TRY_ASSIGN(const Block allocated, allocator.allocBytes(bound + kCompressedHeader));
  const OwnedBlock out{allocated};
  uint8_t* p = out.data();
  uLongf written = bound;
  if (zlib.compress2(p + kCompressedHeader, &written, term, static_cast<uLong>(termLength),
                     level) != Z_OK) {
    return ctx.throwError("Failed to compress");
  }
  // Erlang keeps the compressed form when it is at most as long as the
  // plain one, version byte included.
  if (compression == Compression::WhenSmaller && written + kCompressedHeader > termLength + 1) {
    return false;
  }
  const auto size = static_cast<uint32_t>(termLength);
  p[0] = tag::kVersion;
  p[1] = tag::kCompressed;
  p[2] = static_cast<uint8_t>(size >> 24);
  p[3] = static_cast<uint8_t>(size >> 16);
  p[4] = static_cast<uint8_t>(size >> 8);
  p[5] = static_cast<uint8_t>(size);
  const uint64_t length = written + kCompressedHeader;
  if (madeInJavaScript(ctx, length, place.kind)) {
    TRY_ASSIGN(*result, outputForJavaScript(ctx, p, length, place));
  } else {
    TRY_ASSIGN(*result, ctx.createBufferCopy(p, length));
  }
  return true;
}

// The counts of a tape, each checked against what its lane holds.
ErrorCode readCounts(const double* counts, size_t laneLength, Tape* tape) {
  struct Field {
    uint32_t slot;
    uint32_t* count;
    bool inLane;  // counts entries of a typed-array lane
  };
  const Field fields[] = {
      {count_slot::kKinds, &tape->kindCount, true},
      {count_slot::kInts, &tape->intCount, true},
      {count_slot::kFloats, &tape->floatCount, true},
      {count_slot::kBigs, &tape->bigCount, true},
      {count_slot::kSide, &tape->sideCount, false},
      {count_slot::kSegments, &tape->segmentCount, false},
      {count_slot::kPieces, &tape->pieces, false},
  };
  for (const Field& f : fields) {
    const double n = counts[f.slot];
    if (!(n >= 0 && n <= 4294967295.0)) return ErrorCode::GenericFailure;
    *f.count = static_cast<uint32_t>(n);
    if (f.inLane && *f.count > laneLength) return ErrorCode::GenericFailure;
  }
  if (!(counts[count_slot::kSideUnits] >= 0)) return ErrorCode::GenericFailure;
  tape->sideUnits = counts[count_slot::kSideUnits];
  return ErrorCode::Ok;
}

// The four lanes of a holder (its slots: the `holderSlot` table); they have
// one length.
ErrorCode readLanes(const Ctx& ctx, napi_value holder, EncoderCache::SharedTape* lanes) {
  constexpr uint32_t kLaneSlots[4] = {holder_slot::kKinds, holder_slot::kInts,
                                      holder_slot::kFloats, holder_slot::kBigs};
  void* data[4];
  size_t lengths[4];
  for (uint32_t i = 0; i < 4; ++i) {
    TRY_ASSIGN(napi_value lane, ctx.getElement(holder, kLaneSlots[i]));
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

void useLanes(const EncoderCache::SharedTape& lanes, Tape* tape) {
  tape->kinds = lanes.kinds;
  tape->ints = lanes.ints;
  tape->floats = lanes.floats;
  tape->bigs = lanes.bigs;
}

// The tape of a walk that used the environment's shared tape: its lanes'
// memory is read again only when the walk grew them (and changed their
// generation among the counts).
ErrorCode readSharedTape(Ctx& ctx, Tape* tape) {
  EncoderCache::SharedTape& shared = ctx.encoder.tape;
  if (shared.counts[count_slot::kGeneration] != shared.generation) {
    napi_value holder;
    TRY_NAPI(napi_get_reference_value(ctx.env, shared.holder, &holder));
    TRY(readLanes(ctx, holder, &shared));
    shared.generation = shared.counts[count_slot::kGeneration];
  }
  TRY(readCounts(shared.counts, shared.length, tape));
  useLanes(shared, tape);
  return ErrorCode::Ok;
}

// The tape of a walk that came in a holder of its own.
ErrorCode readOwnTape(const Ctx& ctx, napi_value holder, Tape* tape) {
  EncoderCache::SharedTape lanes;
  TRY(readLanes(ctx, holder, &lanes));
  TRY_ASSIGN(napi_value countArray, ctx.getElement(holder, holder_slot::kCounts));
  void* counts;
  size_t length;
  TRY_NAPI(napi_get_typedarray_info(ctx.env, countArray, nullptr, &length, &counts, nullptr,
                                    nullptr));
  if (length != count_slot::kCount) return ErrorCode::GenericFailure;
  TRY(readCounts(static_cast<const double*>(counts), lanes.length, tape));
  useLanes(lanes, tape);
  return ErrorCode::Ok;
}

// Output this large is handed to its Buffer as it is, without a copy, so
// that a term of gigabytes needs its memory once; the Buffer frees it.
constexpr uint64_t kHandOver = uint64_t{1} << 26;

void freeOutput(napi_env /*env*/, void* data, void* /*hint*/) { systemAllocator.free(data); }

Result<napi_value> outputBuffer(const Ctx& ctx, Block* buffer, uint64_t length,
                                const OutputPlace& place) {
  if (madeInJavaScript(ctx, length, place.kind)) {
    return outputForJavaScript(ctx, buffer->data, length, place);
  }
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
  return ctx.createBufferCopy(buffer->data, static_cast<size_t>(length));
}

// The side strings could make more bytes than the largest Buffer holds
// (three per unit at most): their exact lengths, and a byte for each other
// entry, tell before anything is written whether the output can fit.
// `written` is the bytes the pieces before this tape wrote.
ErrorCode checkFits(const Ctx& ctx, const Tape& tape, uint64_t written) {
  if (written + tape.sideUnits * 3 + 9.0 * tape.kindCount + 16 <=
      static_cast<double>(ctx.encoder.maxBufferLength)) {
    return ErrorCode::Ok;
  }
  uint64_t least = written + tape.kindCount - tape.segmentCount;
  for (uint32_t i = 0; i < tape.sideCount; ++i) {
    TRY_ASSIGN(napi_value v, ctx.getElement(tape.side, i));
    TRY_ASSIGN(const napi_valuetype type, ctx.napiTypeOf(v));
    if (type != napi_string) continue;
    size_t bytes;
    TRY_NAPI(napi_get_value_string_utf8(ctx.env, v, nullptr, 0, &bytes));
    least += bytes;
  }
  if (least > ctx.encoder.maxBufferLength) {
    char message[96];
    snprintf(message, sizeof message,
             "The encoded term would be larger than the largest Buffer (%" PRIu64 " bytes)",
             ctx.encoder.maxBufferLength);
    return ctx.throwError(message);
  }
  return ErrorCode::Ok;
}

}  // namespace

namespace {

// The walk's segments and side values come as arguments, and its
// JavaScript lets go of them after the call (src/entry_points.js).
// The writer's options, from encode's option values.
void setUp(Encoder* encoder, const EncodeOptions& options) {
  encoder->minorVersion = options.minorVersion;
  encoder->sortMaps = (options.walk & walk_flag::kDeterministic) != 0;
  if ((options.walk & walk_flag::kSafeIntegers) != 0) encoder->wideIntegers = WideIntegers::AsIntegers;
  if ((options.walk & walk_flag::kAtomKeys) != 0) encoder->keyForm = Encoder::TextForm::Atom;
}

// The output of the whole tape `encoder` wrote, compressed if asked.
Result<napi_value> finish(Ctx& ctx, Encoder& encoder, const EncodeOptions& encodeOptions,
                          napi_value slab) {
  const OutputPlace place{pooled(encodeOptions) ? Output::Pooled : Output::OwnBuffer, slab};
  if (encodeOptions.compression != Compression::None) {
    napi_value compressed;
    TRY_ASSIGN(const bool madeCompressed,
               compressedBuffer(ctx, encoder.allocator, encoder.buffer.data + 1, encoder.len - 1,
                                encodeOptions.level, encodeOptions.compression, place,
                                &compressed));
    if (madeCompressed) return compressed;
  }
  return outputBuffer(ctx, &encoder.buffer, encoder.len, place);
}

Result<napi_value> writeTape(Ctx& ctx, const EncodeOptions& encodeOptions, const Tape& tape,
                             napi_value slab) {
  TRY(checkFits(ctx, tape, 0));
  Encoder encoder{ctx};
  setUp(&encoder, encodeOptions);
  TRY(encoder.start());
  TRY(encoder.write(tape));
  return finish(ctx, encoder, encodeOptions, slab);
}

// The last piece of a tape handed over in pieces, written after them.
Result<napi_value> writeLastPiece(Ctx& ctx, const EncodeOptions& encodeOptions, const Tape& tape,
                                  napi_value slab) {
  EncoderCache& cache = ctx.encoder;
  if (cache.pieces == nullptr) return ErrorCode::GenericFailure;
  Encoder& encoder = *cache.pieces;
  ErrorCode written = checkFits(ctx, tape, encoder.len);
  if (written == ErrorCode::Ok) written = encoder.write(tape);
  Result<napi_value> out = written == ErrorCode::Ok ? finish(ctx, encoder, encodeOptions, slab)
                                                    : Result<napi_value>{written};
  endPieces(cache);
  return out;
}

}  // namespace

void endPieces(EncoderCache& cache) {
  if (cache.pieces == nullptr) return;
  Encoder* pieces = cache.pieces;
  cache.pieces = nullptr;
  // Its blocks go back to the environment's slots, as after any write.
  pieces->~Encoder();
  systemAllocator.free(pieces);
}

// A walk too large for the shared tape hands it over whenever it is full,
// so that no lane grows with the term: each piece is written at once, after
// the ones before it, and the walk fills the same lanes again. The first
// piece of a call makes the writer, with the call's options (the walk hands
// pieces over only while they are the call's own: no encode started from a
// getter has run before its first piece).
Result<napi_value> encodePieceEntry(Ctx& ctx, const CbArgs& args) {
  bool first = false;
  TRY_NAPI(napi_get_value_bool(ctx.env, args.at[0], &first));
  EncoderCache& cache = ctx.encoder;
  if (first) {
    endPieces(cache);
    TRY_ASSIGN(const Block memory, systemAllocator.allocBytes(sizeof(Encoder)));
    cache.pieces = new (memory.data) Encoder{ctx};
    setUp(cache.pieces, encodeOptionsOf(cache.optionValues));
    if (const ErrorCode started = cache.pieces->start(); started != ErrorCode::Ok) {
      endPieces(cache);
      return started;
    }
  }
  if (cache.pieces == nullptr) return ErrorCode::GenericFailure;
  Tape tape;
  ErrorCode written = readSharedTape(ctx, &tape);
  tape.segments = args.at[1];
  tape.side = args.at[2];
  if (written == ErrorCode::Ok) written = checkFits(ctx, tape, cache.pieces->len);
  if (written == ErrorCode::Ok) written = cache.pieces->write(tape, Encoder::TapeEnd::Continues);
  // A piece that failed ends the call's writer: the walk throws.
  if (written != ErrorCode::Ok) {
    endPieces(cache);
    return written;
  }
  napi_value undefined;
  TRY_NAPI(napi_get_undefined(ctx.env, &undefined));
  return undefined;
}

// writeSharedTape(segments, side, slab): the shared tape, whose lanes and
// counts the environment keeps; its arguments are read only where the
// counts say there are segments or side values, or the output may go to
// the slab.
Result<napi_value> encodeSharedEntry(Ctx& ctx, napi_callback_info info) {
  const EncodeOptions encodeOptions = encodeOptionsOf(ctx.encoder.optionValues);
  Tape tape;
  TRY(readSharedTape(ctx, &tape));
  tape.segments = nullptr;
  tape.side = nullptr;
  napi_value slab = nullptr;
  if (tape.segmentCount != 0 || tape.sideCount != 0 || pooled(encodeOptions)) {
    TRY_ASSIGN(const CbArgs args, ctx.getCbArgs(info));
    tape.segments = args.at[0];
    tape.side = args.at[1];
    slab = args.at[2];
  }
  if (tape.pieces != 0) return writeLastPiece(ctx, encodeOptions, tape, slab);
  // The pieces of a walk that threw are let go of here.
  endPieces(ctx.encoder);
  return writeTape(ctx, encodeOptions, tape, slab);
}

// writeOwnTape(holder, segments, side, slab): a tape in a holder of its own.
Result<napi_value> encodeOwnEntry(Ctx& ctx, napi_callback_info info) {
  const EncodeOptions encodeOptions = encodeOptionsOf(ctx.encoder.optionValues);
  TRY_ASSIGN(const CbArgs args, ctx.getCbArgs(info));
  Tape tape;
  TRY(readOwnTape(ctx, args.at[0], &tape));
  tape.segments = args.at[1];
  tape.side = args.at[2];
  return writeTape(ctx, encodeOptions, tape, args.at[3]);
}
