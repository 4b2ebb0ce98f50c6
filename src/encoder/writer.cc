// The writer: turns the walk's tape (encode_tape.h) into the bytes of the format.
// The walk has already classified every value, so each entry is one case
// here; strings arrive joined into segments, each read as UTF-16 with one call
// and converted to UTF-8 piece by piece.
#include <algorithm>
#include <bit>
#include <cstdio>
#include <utility>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "protocol.h"  // generated from src/format/protocol.js
#include "encoder.h"
#include "term_order.h"

namespace {

constexpr uint8_t kNilAtom[] = {tag::kSmallAtomUtf8, 3, 'n', 'i', 'l'};
constexpr uint8_t kTrueAtom[] = {tag::kSmallAtomUtf8, 4, 't', 'r', 'u', 'e'};
constexpr uint8_t kFalseAtom[] = {tag::kSmallAtomUtf8, 5, 'f', 'a', 'l', 's', 'e'};
// Room every entry of fixed size fits in (a float: 9 bytes).
constexpr uint64_t kFixedRoom = 16;
// The most numbers written in one run.
constexpr uint32_t kNumberRun = 4096;

inline uint8_t* put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
  return p + 4;
}

// Copies n bytes. Keys, atoms and short strings are a few bytes each: for
// up to 16 they are moved with two overlapping loads and stores instead of
// a call, every load made before any store (the source may end right where
// the destination starts).
inline void copyBytes(uint8_t* dst, const uint8_t* src, size_t n) {
  if (n >= 8 && n <= 16) {
    uint64_t head;
    uint64_t tail;
    memcpy(&head, src, 8);
    memcpy(&tail, src + n - 8, 8);
    memcpy(dst, &head, 8);
    memcpy(dst + n - 8, &tail, 8);
  } else if (n >= 4 && n < 8) {
    uint32_t head;
    uint32_t tail;
    memcpy(&head, src, 4);
    memcpy(&tail, src + n - 4, 4);
    memcpy(dst, &head, 4);
    memcpy(dst + n - 4, &tail, 4);
  } else if (n < 4) {
    for (size_t i = 0; i < n; ++i) dst[i] = src[i];
  } else {
    memcpy(dst, src, n);
  }
}

// Writes the UTF-8 of `n` UTF-16 units at `out`, which has room for three
// bytes a unit, and gives the bytes written. A surrogate that is not half of
// a pair within these units is U+FFFD, as the engine writes a string's lone
// surrogates: a pair split between two pieces is two replacements.
size_t utf8FromUtf16(const char16_t* text, size_t n, uint8_t* out) {
  uint8_t* q = out;
  size_t i = 0;
  while (i < n) {
#if defined(__SSE2__)
    // ASCII eight units at a time while it lasts, narrowed by one pack.
    const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
    while (n - i >= 8) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
      if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, high), _mm_setzero_si128())) != 0xFFFF) {
        break;
      }
      _mm_storel_epi64(reinterpret_cast<__m128i*>(q), _mm_packus_epi16(v, v));
      q += 8;
      i += 8;
    }
    // The last few units of a text that was all ASCII so far: the eight
    // units that end it, if ASCII, stored over the bytes already written.
    if (i != n && n - i < 8 && n >= 8 && static_cast<size_t>(q - out) == i) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + n - 8));
      if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, high), _mm_setzero_si128())) == 0xFFFF) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + n - 8), _mm_packus_epi16(v, v));
        return n;
      }
    }
#endif
    // Then four at a time.
    while (n - i >= 4) {
      uint64_t word;
      memcpy(&word, text + i, 8);
      if ((word & 0xFF80FF80FF80FF80ull) != 0) break;
      q[0] = static_cast<uint8_t>(text[i]);
      q[1] = static_cast<uint8_t>(text[i + 1]);
      q[2] = static_cast<uint8_t>(text[i + 2]);
      q[3] = static_cast<uint8_t>(text[i + 3]);
      q += 4;
      i += 4;
    }
    if (i == n) break;
    const uint32_t c = text[i++];
    if (c < 0x80) {
      *q++ = static_cast<uint8_t>(c);
    } else if (c < 0x800) {
      q[0] = static_cast<uint8_t>(0xC0 | (c >> 6));
      q[1] = static_cast<uint8_t>(0x80 | (c & 0x3F));
      q += 2;
    } else if (c - 0xD800 >= 0x800) {  // not a surrogate
      q[0] = static_cast<uint8_t>(0xE0 | (c >> 12));
      q[1] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
      q[2] = static_cast<uint8_t>(0x80 | (c & 0x3F));
      q += 3;
    } else if (c < 0xDC00 && i < n && static_cast<uint32_t>(text[i]) - 0xDC00 < 0x400) {
      const uint32_t code = 0x10000 + ((c - 0xD800) << 10) + (text[i++] - 0xDC00);
      q[0] = static_cast<uint8_t>(0xF0 | (code >> 18));
      q[1] = static_cast<uint8_t>(0x80 | ((code >> 12) & 0x3F));
      q[2] = static_cast<uint8_t>(0x80 | ((code >> 6) & 0x3F));
      q[3] = static_cast<uint8_t>(0x80 | (code & 0x3F));
      q += 4;
    } else {
      q[0] = 0xEF;
      q[1] = 0xBF;
      q[2] = 0xBD;
      q += 3;
    }
  }
  return static_cast<size_t>(q - out);
}

// A double's bits, every NaN as the one quiet NaN: the engine keeps no NaN's
// payload or sign reliably (a NaN read from a term may come back with
// another), so one value always writes the same bytes.
constexpr uint64_t kQuietNaN = 0x7FF8000000000000ull;
inline uint64_t doubleBits(double d) {
  uint64_t bits;
  memcpy(&bits, &d, sizeof bits);
  return d == d ? bits : kQuietNaN;
}

inline size_t writeFloat(uint8_t* p, double d) {
  const uint64_t bits = doubleBits(d);
  p[0] = tag::kNewFloat;
  for (int b = 0; b < 8; ++b) p[1 + b] = static_cast<uint8_t>(bits >> (56 - 8 * b));
  return 9;
}

// How a number's form is chosen. By branches, which the processor predicts
// and runs ahead of: right for a number alone among other entries, whose
// kinds and values follow the pattern of the data (rows of one shape), and
// where a choice made from the value would hold up every later entry until
// the conversions behind it are done. By masks, with no branch to
// mispredict: right for a run of numbers, where floats and integers of
// mixed magnitude follow no pattern (a branchy run of mixed floats was 20%
// slower, masked single numbers made rows 2-3% slower).
enum class FormChoice : uint8_t { Branches, Masks };

// A number as the format has it: integral numbers from -2^31 to 2^32 - 1
// are integers (the range is not symmetrical: 2^31 to 2^32 - 1 are written
// as four-byte big integers); every other number, -0 excepted, is an IEEE
// 754 double. Writes at most 9 bytes and gives how many.
template <FormChoice choice>
inline size_t writeNumber(uint8_t* p, double d) {
  // Clamped first, so that the conversion is defined for every double; a
  // clamped value is never equal to the number, nor is NaN.
  const double low = -2147483648.5;
  const double high = 4294967295.5;
  double clamped;
  if constexpr (choice == FormChoice::Masks) {
    // The processor's maximum and minimum where it has them (MAXSD gives its
    // second operand, low, for NaN), which the compiler otherwise makes
    // branches of.
#if defined(__SSE2__)
    const __m128d atLeastLow = _mm_max_sd(_mm_set_sd(d), _mm_set_sd(low));
    clamped = _mm_cvtsd_f64(_mm_min_sd(atLeastLow, _mm_set_sd(high)));
#else
    clamped = std::min(std::max(low, d), high);  // std::max(low, NaN) is low
#endif
  } else {
    clamped = d >= low ? (d <= high ? d : high) : low;  // NaN: low
  }
  const auto w = static_cast<int64_t>(clamped);
  const bool integral = static_cast<double>(w) == d;
  if (integral && w > 2147483647) [[unlikely]] {
    const auto v = static_cast<uint32_t>(w);
    p[0] = tag::kSmallBig;
    p[1] = 4;
    p[2] = 0;
    p[3] = static_cast<uint8_t>(v);
    p[4] = static_cast<uint8_t>(v >> 8);
    p[5] = static_cast<uint8_t>(v >> 16);
    p[6] = static_cast<uint8_t>(v >> 24);
    return 7;
  }
  const auto v = static_cast<uint32_t>(w);  // the integer's 32 bits
  const bool small = v <= 255;
  if constexpr (std::endian::native == std::endian::little) {
    // Both forms are made and one is kept, in memory order: the tag, then
    // the value (one byte; four most significant first; the float's eight
    // bits most significant first). p has room for sixteen bytes.
    const uint64_t be = __builtin_bswap64(doubleBits(d));
    const uint64_t smallForm = uint64_t{tag::kSmallInteger} | (uint64_t{v & 0xFF} << 8);
    const uint64_t intForm = uint64_t{tag::kInteger} | (uint64_t{__builtin_bswap32(v)} << 8);
    const uint64_t floatForm = uint64_t{tag::kNewFloat} | (be << 8);
    uint64_t word;
    size_t length;
    if constexpr (choice == FormChoice::Masks) {
      const uint64_t smallMask = 0 - static_cast<uint64_t>(small);
      const uint64_t integralMask = 0 - static_cast<uint64_t>(integral);
      const uint64_t intWord = intForm ^ ((smallForm ^ intForm) & smallMask);
      word = floatForm ^ ((intWord ^ floatForm) & integralMask);
      const size_t intLength = 5 - 3 * static_cast<size_t>(small);
      length = 9 - (9 - intLength) * static_cast<size_t>(integral);
    } else {
      const uint64_t intWord = small ? smallForm : intForm;
      word = integral ? intWord : floatForm;
      const size_t intLength = small ? 2 : 5;
      length = integral ? intLength : 9;
    }
    memcpy(p, &word, sizeof word);
    p[8] = static_cast<uint8_t>(be >> 56);
    return length;
  } else {
    if (!integral) return writeFloat(p, d);
    if (small) {
      p[0] = tag::kSmallInteger;
      p[1] = static_cast<uint8_t>(v);
      return 2;
    }
    p[0] = tag::kInteger;
    put32(p + 1, v);
    return 5;
  }
}

// An integral number beyond 32 bits and up to 2^53 - 1 either way as the
// integer it is, SMALL_BIG_EXT of its magnitude's bytes (at most seven), as
// Erlang writes such an integer; 0 for any other number, which is not
// written.
inline size_t writeWideInteger(uint8_t* p, double d) {
  constexpr double kLargestSafe = 9007199254740991.0;
  if (!(d >= -kLargestSafe && d <= kLargestSafe)) return 0;  // NaN too
  if (d >= -2147483648.0 && d <= 4294967295.0) return 0;
  if (static_cast<double>(static_cast<int64_t>(d)) != d) return 0;
  const uint64_t magnitude = static_cast<uint64_t>(d < 0 ? -d : d);
  const int n = (64 - std::countl_zero(magnitude) + 7) / 8;
  p[0] = tag::kSmallBig;
  p[1] = static_cast<uint8_t>(n);
  p[2] = d < 0 ? 1 : 0;
  for (int b = 0; b < n; ++b) p[3 + b] = static_cast<uint8_t>(magnitude >> (8 * b));
  return static_cast<size_t>(3 + n);
}

}  // namespace

// Blocks up to these sizes are kept for the next call.
constexpr size_t kKeptOutput = size_t{1} << 20;
constexpr size_t kKeptScratch = size_t{1} << 20;
constexpr size_t kFirstBlock = 4096;

Encoder::Encoder(Ctx& c)
    : ctx(c),
      buffer(c.encoder.output, kKeptOutput),
      maxLength(c.encoder.maxBufferLength),
      records(c.encoder.records, kKeptScratch),
      segment(c.encoder.segment, kKeptScratch) {}

ErrorCode Encoder::start() {
  if (buffer.length == 0) {
    TRY_ASSIGN(buffer, allocator.allocBytes(kFirstBlock));
  }
  buffer.data[0] = tag::kVersion;
  len = 1;
  return ErrorCode::Ok;
}

ErrorCode Encoder::record(uint64_t offset) {
  const size_t needed = (size_t{recordCount} + 1) * sizeof(Record);
  if (needed > records.length) {
    const size_t capacity = std::bit_ceil(needed < 64 * sizeof(Record) ? 64 * sizeof(Record) : needed);
    TRY_ASSIGN(const Block larger, allocator.allocWords(capacity));
    if (recordCount != 0) memcpy(larger.data, records.data, recordCount * sizeof(Record));
    allocator.release(records);
    records = larger;
  }
  const Record r{offset, static_cast<uint32_t>(len - offset)};
  memcpy(records.data + recordCount * sizeof(Record), &r, sizeof r);
  ++recordCount;
  return ErrorCode::Ok;
}

Result<napi_value> Encoder::sideValue(const Tape& tape, uint32_t index) {
  if (index >= tape.sideCount) return ErrorCode::GenericFailure;
  return ctx.getElement(tape.side, index);
}

ErrorCode Encoder::loadSegment(const Tape& tape) {
  if (segmentIndex >= tape.segmentCount) return ErrorCode::GenericFailure;
  // A tape of one segment holds the segment itself, not a list.
  napi_value text = tape.segments;
  if (tape.segmentCount != 1) {
    TRY_ASSIGN(text, ctx.getElement(tape.segments, segmentIndex));
  }
  // Read with one call into room for one unit more than a segment holds
  // (and the terminator the engine writes): a text that fills it is longer
  // than any segment and refused.
  constexpr size_t kRoomUnits = encode_limit::kSegmentUnits + 2;
  if (segment.length < kRoomUnits * sizeof(char16_t)) {
    allocator.release(segment);
    segment = Block{};
    TRY_ASSIGN(segment, allocator.allocWords(kRoomUnits * sizeof(char16_t)));
  }
  size_t units;
  TRY_NAPI(napi_get_value_string_utf16(ctx.env, text, reinterpret_cast<char16_t*>(segment.data),
                                       kRoomUnits, &units));
  if (units > encode_limit::kSegmentUnits) return ErrorCode::GenericFailure;
  pieceUnits = reinterpret_cast<const char16_t*>(segment.data);
  unitsLeft = units;
  segmentLoaded = true;
  return ErrorCode::Ok;
}

// The next piece of the segment, converted straight into the output after
// room for the longest header; an atom short enough for SMALL_ATOM_UTF8_EXT
// is moved back by the byte its header does not use. The lengths are
// checked against the segment read, whatever the tape holds.
ErrorCode Encoder::writePiece(const Tape& tape, uint32_t units, TextForm form) {
  if (units != 0 && !segmentLoaded) TRY(loadSegment(tape));
  if (units > unitsLeft) return ErrorCode::GenericFailure;
  const bool asAtom = form == TextForm::Atom;
  const uint64_t header = asAtom ? 3 : 5;
  TRY(reserve(header + uint64_t{units} * 3));
  uint8_t* start = buffer.data + len;
  const size_t written = utf8FromUtf16(pieceUnits, units, start + header);
  pieceUnits += units;
  unitsLeft -= units;
  return finishText(form, written);
}

// The header of a text whose `written` UTF-8 bytes stand at the output's
// end after room for the longest header (3 bytes for an atom, 5 for a
// binary): an atom of up to 255 bytes takes the short tag, moved back a byte.
ErrorCode Encoder::finishText(TextForm form, size_t written) {
  uint8_t* start = buffer.data + len;
  if (form == TextForm::Atom) {
    if (written > 0xFFFF) return ctx.throwError("An atom name is at most 255 characters");
    if (written <= 255) {
      memmove(start + 2, start + 3, written);
      start[0] = tag::kSmallAtomUtf8;
      start[1] = static_cast<uint8_t>(written);
      len += 2 + written;
    } else {
      start[0] = tag::kAtomUtf8;
      start[1] = static_cast<uint8_t>(written >> 8);
      start[2] = static_cast<uint8_t>(written);
      len += 3 + written;
    }
    return ErrorCode::Ok;
  }
  start[0] = tag::kBinary;
  put32(start + 1, static_cast<uint32_t>(written));
  len += 5 + written;
  return ErrorCode::Ok;
}

ErrorCode Encoder::writeBinary(const uint8_t* bytes, size_t length) {
  if (length > UINT32_MAX) return ctx.throwError("A binary is at most 4294967295 bytes");
  TRY(reserve(5 + length));
  uint8_t* p = buffer.data + len;
  *p++ = tag::kBinary;
  p = put32(p, static_cast<uint32_t>(length));
  copyBytes(p, bytes, length);
  len += 5 + length;
  return ErrorCode::Ok;
}

// A string of the side array, written straight into the output after room
// for its header. The room handed to the engine is what the string can take
// (three bytes per UTF-16 unit), which stays below 2^31 for any string the
// engine makes, so the engine always writes the whole text.
ErrorCode Encoder::writeSideString(const Tape& tape, uint32_t index, uint32_t units,
                                   TextForm form) {
  const bool asAtom = form == TextForm::Atom;
  TRY_ASSIGN(napi_value s, sideValue(tape, index));
  const uint64_t header = asAtom ? 3 : 5;
  const uint64_t room = uint64_t{units} * 3 + 1;
  TRY(reserve(header + room));
  uint8_t* start = buffer.data + len;
  size_t written;
  TRY_NAPI(napi_get_value_string_utf8(ctx.env, s, reinterpret_cast<char*>(start + header),
                                      room, &written));
  // The engine stops at the room it is given: where the text filled it,
  // the string may be longer than the tape said, which would lose its end.
  if (written + 1 == room) {
    size_t whole;
    TRY_NAPI(napi_get_value_string_utf8(ctx.env, s, nullptr, 0, &whole));
    if (whole != written) return ErrorCode::GenericFailure;
  }
  return finishText(form, written);
}

// BigInts beyond 64 bits: sign and magnitude bytes, least significant
// first; up to 255 bytes as SMALL_BIG_EXT, more as LARGE_BIG_EXT.
ErrorCode Encoder::writeBigint(napi_value value) {
  size_t wordCount;
  TRY_NAPI(napi_get_value_bigint_words(ctx.env, value, nullptr, &wordCount, nullptr));
  TRY_ASSIGN(const Block allocated, allocator.allocWords(wordCount * 8));
  const OwnedBlock scratch{allocated};
  int sign = 0;
  if (wordCount != 0) {
    TRY_NAPI(napi_get_value_bigint_words(ctx.env, value, &sign, &wordCount,
                                         reinterpret_cast<uint64_t*>(scratch.data())));
  }
  const uint8_t* magnitude = scratch.data();  // little-endian words read as bytes
  size_t k = wordCount * 8;
  while (k > 0 && magnitude[k - 1] == 0) --k;
  TRY(reserve(6 + k));
  uint8_t* p = buffer.data + len;
  if (k <= 255) {
    *p++ = tag::kSmallBig;
    *p++ = static_cast<uint8_t>(k);
  } else {
    *p++ = tag::kLargeBig;
    p = put32(p, static_cast<uint32_t>(k));
  }
  *p++ = static_cast<uint8_t>(sign != 0 ? 1 : 0);
  if (k != 0) memcpy(p, magnitude, k);
  len = static_cast<uint64_t>(p - buffer.data) + k;
  return ErrorCode::Ok;
}

// A Uint8Array (a Buffer included) as a binary of its bytes; a detached one
// has none. `seen` is the length the walk saw (modulo 2^32): the bytes are
// read only now, and an array that a later getter detached or resized is
// refused rather than written with other bytes than were seen.
ErrorCode Encoder::writeUint8Array(napi_value value, uint32_t seen) {
  napi_typedarray_type type;
  size_t length;
  void* data;
  napi_value arrayBuffer;
  size_t offset;
  TRY_NAPI(napi_get_typedarray_info(ctx.env, value, &type, &length, &data, &arrayBuffer,
                                    &offset));
  if (type != napi_uint8_array) return ErrorCode::InvalidArg;
  if (data == nullptr) length = 0;
  if (length <= UINT32_MAX && static_cast<uint32_t>(length) != seen) {
    return ctx.throwError("A Uint8Array changed length while it was encoded");
  }
  return writeBinary(static_cast<const uint8_t*>(data), length);
}

// Each kind's bytes, one function a kind; `r` is where the tape is read.

void Encoder::writeFixed(const uint8_t* bytes, size_t n) {
  memcpy(buffer.data + len, bytes, n);
  len += n;
}

// NUMBER: one number, or a run of them written with the position in a
// register: a byte store may alias any member, which would otherwise be
// read back from memory after every number.
ErrorCode Encoder::writeNumbers(TapeReader& r) {
  const Tape& t = r.tape;
  if (minorVersion == MinorVersion::Zero || wideIntegers == WideIntegers::AsIntegers) [[unlikely]] {
    if (r.floatAt >= t.floatCount) return ErrorCode::GenericFailure;
    return writeOneNumber(t.floats[r.floatAt++]);
  }
  uint32_t end = r.kindAt;
  while (end < t.kindCount && t.kinds[end] == tape_kind::kNumber && end - r.kindAt < kNumberRun - 1) {
    ++end;
  }
  const uint32_t n = end - r.kindAt + 1;
  if (n > t.floatCount - r.floatAt) return ErrorCode::GenericFailure;
  if (n == 1) {
    len += writeNumber<FormChoice::Branches>(buffer.data + len, t.floats[r.floatAt++]);
    return ErrorCode::Ok;
  }
  TRY(reserve(uint64_t{n} * 9 + kFixedRoom));
  uint8_t* q = buffer.data + len;
  const double* numbers = t.floats + r.floatAt;
  for (uint32_t j = 0; j < n; ++j) q += writeNumber<FormChoice::Masks>(q, numbers[j]);
  len = static_cast<uint64_t>(q - buffer.data);
  r.floatAt += n;
  r.kindAt = end;
  return ErrorCode::Ok;
}

// One number, under minor version 0 (a float as its text) or the
// safeIntegers option (a wide integer as the integer it is); the room of a
// kind (kFixedRoom) is there.
ErrorCode Encoder::writeOneNumber(double d) {
  if (wideIntegers == WideIntegers::AsIntegers) {
    const size_t wide = writeWideInteger(buffer.data + len, d);
    if (wide != 0) {
      len += wide;
      return ErrorCode::Ok;
    }
  }
  const size_t n = writeNumber<FormChoice::Branches>(buffer.data + len, d);
  if (n == 9 && minorVersion == MinorVersion::Zero) return writeTextFloat(d);
  len += n;
  return ErrorCode::Ok;
}

// FLOAT: NEW_FLOAT_EXT whatever the number.
ErrorCode Encoder::writeFloatTerm(TapeReader& r) {
  if (r.floatAt >= r.tape.floatCount) return ErrorCode::GenericFailure;
  if (minorVersion == MinorVersion::Zero) [[unlikely]] {
    return writeTextFloat(r.tape.floats[r.floatAt++]);
  }
  len += writeFloat(buffer.data + len, r.tape.floats[r.floatAt++]);
  return ErrorCode::Ok;
}

// BIG64: SMALL_BIG_EXT of at most eight digit bytes.
ErrorCode Encoder::writeBig64(TapeReader& r) {
  if (r.bigAt >= r.tape.bigCount) return ErrorCode::GenericFailure;
  const int64_t v = r.tape.bigs[r.bigAt++];
  const uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  const int n = (64 - std::countl_zero(magnitude) + 7) / 8;
  uint8_t* p = buffer.data + len;
  p[0] = tag::kSmallBig;
  p[1] = static_cast<uint8_t>(n);
  p[2] = v < 0 ? 1 : 0;
  for (int b = 0; b < n; ++b) p[3 + b] = static_cast<uint8_t>(magnitude >> (8 * b));
  len += 3 + n;
  return ErrorCode::Ok;
}

// STR, KEY, ATOM: the next piece of the segment; STR_SIDE, KEY_SIDE,
// ATOM_SIDE: the next side string. Keys and atoms are recorded for REF.
ErrorCode Encoder::writeText(TapeReader& r, TextForm form, Recorded recorded) {
  const uint64_t start = len;
  TRY(writePiece(r.tape, static_cast<uint32_t>(r.nextInt()), form));
  if (form == TextForm::Atom && minorVersion != MinorVersion::Two) [[unlikely]] {
    TRY(latin1Atom(start));
  }
  return recorded == Recorded::Yes ? record(start) : ErrorCode::Ok;
}
ErrorCode Encoder::writeSideText(TapeReader& r, TextForm form, Recorded recorded) {
  const uint64_t start = len;
  TRY(writeSideString(r.tape, r.sideAt++, static_cast<uint32_t>(r.nextInt()), form));
  if (form == TextForm::Atom && minorVersion != MinorVersion::Two) [[unlikely]] {
    TRY(latin1Atom(start));
  }
  return recorded == Recorded::Yes ? record(start) : ErrorCode::Ok;
}

// REF: the bytes of a recorded key or atom again.
ErrorCode Encoder::writeRef(TapeReader& r) {
  const auto id = static_cast<uint32_t>(r.nextInt());
  if (id >= recordCount) return ErrorCode::GenericFailure;
  Record rec;
  memcpy(&rec, records.data + id * sizeof(Record), sizeof rec);
  TRY(reserve(rec.length));
  copyBytes(buffer.data + len, buffer.data + rec.offset, rec.length);
  len += rec.length;
  return ErrorCode::Ok;
}

// KEEP: a key's text, as KEY writes it, stored under its kept number as a
// binary term (an atom's text is stored behind a binary's header, before
// it is rewritten for the minor versions 0 and 1, which KEPT does again).
ErrorCode Encoder::writeKeep(TapeReader& r) {
  const uint64_t start = len;
  const auto units = static_cast<uint32_t>(r.nextInt());
  const auto number = static_cast<uint32_t>(r.nextInt());
  if (units > encode_limit::kKeptKeyUnits) return ErrorCode::GenericFailure;
  TRY(writePiece(r.tape, units, keyForm));
  KeptKeyBytes& kept = ctx.encoder.keptKeys;
  if (keyForm == TextForm::Binary) return kept.store(number, buffer.data + start, len - start);
  // A short atom: its tag and length byte, then the text.
  const size_t written = len - start - 2;
  uint8_t binary[KeptKeyBytes::kSlotBytes];
  if (written > sizeof binary - KeptKeyBytes::kBinaryHeader) return ErrorCode::GenericFailure;
  binary[0] = tag::kBinary;
  put32(binary + 1, static_cast<uint32_t>(written));
  memcpy(binary + KeptKeyBytes::kBinaryHeader, buffer.data + start + 2, written);
  TRY(kept.store(number, binary, KeptKeyBytes::kBinaryHeader + written));
  return minorVersion != MinorVersion::Two ? latin1Atom(start) : ErrorCode::Ok;
}

// KEPT: a kept key again, in the call's key form.
ErrorCode Encoder::writeKept(TapeReader& r) {
  TRY_ASSIGN(const KeptKeyBytes::Bytes kept,
             ctx.encoder.keptKeys.at(static_cast<uint32_t>(r.nextInt())));
  TRY(reserve(kept.length));
  uint8_t* p = buffer.data + len;
  if (keyForm == TextForm::Binary) [[likely]] {
    copyBytes(p, kept.data, kept.length);
    len += kept.length;
    return ErrorCode::Ok;
  }
  const uint64_t start = len;
  const size_t written = kept.length - KeptKeyBytes::kBinaryHeader;
  p[0] = tag::kSmallAtomUtf8;
  p[1] = static_cast<uint8_t>(written);
  copyBytes(p + 2, kept.data + KeptKeyBytes::kBinaryHeader, written);
  len += 2 + written;
  return minorVersion != MinorVersion::Two ? latin1Atom(start) : ErrorCode::Ok;
}

// The atom entry that a pid, port, reference or export fun names: ATOM,
// ATOM_SIDE or REF, nothing else.
ErrorCode Encoder::writeAtomEntry(TapeReader& r) {
  if (r.kindAt >= r.tape.kindCount) return ErrorCode::GenericFailure;
  switch (r.tape.kinds[r.kindAt++]) {
    case tape_kind::kAtom:
      return writeText(r, TextForm::Atom, Recorded::Yes);
    case tape_kind::kAtomSide:
      return writeSideText(r, TextForm::Atom, Recorded::Yes);
    case tape_kind::kRef:
      return writeRef(r);
    default:
      return ErrorCode::GenericFailure;
  }
}

// SEGMENT: the pieces after it are in the next segment.
void Encoder::nextSegment() {
  ++segmentIndex;
  segmentLoaded = false;
  unitsLeft = 0;
}

// LIST n: LIST_EXT and its count; the elements and the tail follow. For
// deterministic output the list stays open until its end.
ErrorCode Encoder::writeListHead(TapeReader& r) {
  const auto n = static_cast<uint32_t>(r.nextInt());
  uint8_t* p = buffer.data + len;
  p[0] = tag::kList;
  put32(p + 1, n);
  if (sortMaps) [[unlikely]] TRY(open(Open::List, len, n));
  len += 5;
  return ErrorCode::Ok;
}

// LIST_END: the tail of a proper list.
ErrorCode Encoder::writeListEnd() {
  if (sortMaps) [[unlikely]] return closeList();
  buffer.data[len++] = tag::kNil;
  return ErrorCode::Ok;
}

// MAP n: MAP_EXT and its count; the pairs follow. For deterministic output
// the map stays open until MAP_END, which sorts its pairs.
ErrorCode Encoder::writeMapHead(TapeReader& r) {
  const auto n = static_cast<uint32_t>(r.nextInt());
  uint8_t* p = buffer.data + len;
  p[0] = tag::kMap;
  put32(p + 1, n);
  len += 5;
  if (sortMaps && n != 0) [[unlikely]] TRY(open(Open::Map, len, n));
  return ErrorCode::Ok;
}

// FUN: NEW_FUN_EXT's head: its size (written at FUN_END, when its terms
// are), arity, uniq, index and count of free values, then the module's
// atom. The old index, old uniq, pid and free values follow as terms.
ErrorCode Encoder::writeFunHead(TapeReader& r) {
  const auto arity = static_cast<uint32_t>(r.nextInt());
  const auto index = static_cast<uint32_t>(r.nextInt());
  const auto freeCount = static_cast<uint32_t>(r.nextInt());
  uint32_t uniq[4];
  for (uint32_t& word : uniq) word = static_cast<uint32_t>(r.nextInt());
  if (arity > term_limit::kArity) return ErrorCode::GenericFailure;
  TRY(reserve(30));
  uint8_t* p = buffer.data + len;
  p[0] = tag::kNewFun;
  TRY(open(Open::Fun, len + 1, 0));
  p = buffer.data + len + 5;  // the size, later
  *p++ = static_cast<uint8_t>(arity);
  for (const uint32_t word : uniq) p = put32(p, word);
  p = put32(p, index);
  put32(p, freeCount);
  len += 30;
  return writeAtomEntry(r);
}

// FUN_END: the local fun's size, which counts every byte from its own first.
ErrorCode Encoder::writeFunEnd() {
  TRY_ASSIGN(const OpenContainer fun, close(Open::Fun));
  const uint64_t size = len - fun.start;
  if (size > UINT32_MAX) return ErrorCode::GenericFailure;
  put32(buffer.data + fun.start, static_cast<uint32_t>(size));
  return ErrorCode::Ok;
}

// BIT_BINARY: BIT_BINARY_EXT of the next side value, a Uint8Array of the
// length the walk saw, and the bits of its last byte; with all 8 bits, the
// binary it is (as Erlang writes it).
ErrorCode Encoder::writeBitBinary(TapeReader& r) {
  const auto bits = static_cast<uint32_t>(r.nextInt());
  const auto seen = static_cast<uint32_t>(r.nextInt());
  if (bits < 1 || bits > 8) return ErrorCode::GenericFailure;
  TRY_ASSIGN(napi_value v, sideValue(r.tape, r.sideAt++));
  // Written as a binary first, then given the bit binary's header.
  const uint64_t start = len;
  TRY(writeUint8Array(v, seen));
  if (bits == 8) return ErrorCode::Ok;
  TRY(reserve(1));
  uint8_t* p = buffer.data + start;
  const uint64_t n = len - start - 5;
  memmove(p + 6, p + 5, n);
  p[0] = tag::kBitBinary;
  p[5] = static_cast<uint8_t>(bits);
  // Only the first `bits` bits of the last byte belong to the term; the
  // rest are written as zeros, as Erlang writes them.
  if (n != 0) p[5 + n] &= static_cast<uint8_t>(0xFF << (8 - bits));
  len += 1;
  return ErrorCode::Ok;
}

// IMPROPER_END: the tail of an improper list is written (deterministic
// output only); the list is closed as it is.
ErrorCode Encoder::writeImproperEnd() {
  TRY_ASSIGN(const OpenContainer list, close(Open::List));
  (void)list;
  return ErrorCode::Ok;
}

// TUPLE n: SMALL_TUPLE_EXT up to 255 elements, LARGE_TUPLE_EXT beyond.
void Encoder::writeTupleHead(TapeReader& r) {
  const auto n = static_cast<uint32_t>(r.nextInt());
  uint8_t* p = buffer.data + len;
  if (n <= 255) {
    p[0] = tag::kSmallTuple;
    p[1] = static_cast<uint8_t>(n);
    len += 2;
  } else {
    p[0] = tag::kLargeTuple;
    put32(p + 1, n);
    len += 5;
  }
}

// BINARY: the next side value, a Uint8Array, and the length the walk saw.
ErrorCode Encoder::writeBinaryEntry(TapeReader& r) {
  const auto seen = static_cast<uint32_t>(r.nextInt());
  TRY_ASSIGN(napi_value v, sideValue(r.tape, r.sideAt++));
  return writeUint8Array(v, seen);
}

// PID: NEW_PID_EXT, the node atom, then id, serial and creation.
ErrorCode Encoder::writePid(TapeReader& r) {
  const auto id = static_cast<uint32_t>(r.nextInt());
  const auto serial = static_cast<uint32_t>(r.nextInt());
  const auto creation = static_cast<uint32_t>(r.nextInt());
  buffer.data[len++] = tag::kNewPid;
  TRY(writeAtomEntry(r));
  TRY(reserve(12));
  uint8_t* p = buffer.data + len;
  p = put32(p, id);
  p = put32(p, serial);
  put32(p, creation);
  len += 12;
  return ErrorCode::Ok;
}

// PORT: as OTP 25 writes a port, NEW_PORT_EXT for an id of the 28 bits
// that older nodes read and V4_PORT_EXT beyond; the node atom, the id, the
// creation.
ErrorCode Encoder::writePort(TapeReader& r) {
  const auto high = static_cast<uint32_t>(r.nextInt());
  const auto low = static_cast<uint32_t>(r.nextInt());
  const auto creation = static_cast<uint32_t>(r.nextInt());
  constexpr uint32_t kNewPortIdLimit = uint32_t{1} << 28;
  const bool wide = high != 0 || low >= kNewPortIdLimit;
  buffer.data[len++] = wide ? tag::kV4Port : tag::kNewPort;
  TRY(writeAtomEntry(r));
  TRY(reserve(12));
  uint8_t* p = buffer.data + len;
  if (wide) p = put32(p, high);
  p = put32(p, low);
  put32(p, creation);
  len += wide ? 12 : 8;
  return ErrorCode::Ok;
}

// REFERENCE: NEWER_REFERENCE_EXT, its word count, the node atom, the
// creation, then the id's words.
ErrorCode Encoder::writeReference(TapeReader& r) {
  const auto words = static_cast<uint32_t>(r.nextInt());
  const auto creation = static_cast<uint32_t>(r.nextInt());
  if (words > kMaxReferenceWords) return ErrorCode::GenericFailure;
  uint32_t id[kMaxReferenceWords];
  for (uint32_t i = 0; i < words; ++i) id[i] = static_cast<uint32_t>(r.nextInt());
  uint8_t* p = buffer.data + len;
  p[0] = tag::kNewerReference;
  p[1] = static_cast<uint8_t>(words >> 8);
  p[2] = static_cast<uint8_t>(words);
  len += 3;
  TRY(writeAtomEntry(r));
  TRY(reserve(4 + 4 * words));
  p = put32(buffer.data + len, creation);
  for (uint32_t i = 0; i < words; ++i) p = put32(p, id[i]);
  len += 4 + 4 * words;
  return ErrorCode::Ok;
}

// EXPORT: EXPORT_EXT, the module and function atoms, the arity as a small
// integer.
ErrorCode Encoder::writeExport(TapeReader& r) {
  const auto arity = static_cast<uint32_t>(r.nextInt());
  if (arity > term_limit::kArity) return ErrorCode::GenericFailure;
  buffer.data[len++] = tag::kExport;
  TRY(writeAtomEntry(r));
  TRY(writeAtomEntry(r));
  TRY(reserve(2));
  buffer.data[len] = tag::kSmallInteger;
  buffer.data[len + 1] = static_cast<uint8_t>(arity);
  len += 2;
  return ErrorCode::Ok;
}

// The dispatcher: every entry is written by its kind's function. Each lane
// is read only within what the walk wrote; a tape that asks for more fails.
ErrorCode Encoder::write(const Tape& t, TapeEnd end) {
  TapeReader r{t};
  // Each tape, or piece of one, has segments of its own.
  segmentIndex = 0;
  segmentLoaded = false;
  unitsLeft = 0;
  while (r.kindAt < t.kindCount) {
    if (buffer.length - len < kFixedRoom) [[unlikely]] TRY(grow(len + kFixedRoom));
    switch (t.kinds[r.kindAt++]) {
      case tape_kind::kNil:
        TRY(writeConstantAtom(kNilAtom, sizeof kNilAtom));
        break;
      case tape_kind::kTrue:
        TRY(writeConstantAtom(kTrueAtom, sizeof kTrueAtom));
        break;
      case tape_kind::kFalse:
        TRY(writeConstantAtom(kFalseAtom, sizeof kFalseAtom));
        break;
      case tape_kind::kNumber:
        TRY(writeNumbers(r));
        break;
      case tape_kind::kFloat:
        TRY(writeFloatTerm(r));
        break;
      case tape_kind::kBig64:
        TRY(writeBig64(r));
        break;
      case tape_kind::kBigSide: {
        TRY_ASSIGN(napi_value v, sideValue(t, r.sideAt++));
        TRY(writeBigint(v));
        break;
      }
      case tape_kind::kStr:
        TRY(writeText(r, TextForm::Binary, Recorded::No));
        break;
      case tape_kind::kKey:
        TRY(writeText(r, TextForm::Binary, Recorded::Yes));
        break;
      case tape_kind::kAtom:
        TRY(writeText(r, TextForm::Atom, Recorded::Yes));
        break;
      case tape_kind::kStrSide:
        TRY(writeSideText(r, TextForm::Binary, Recorded::No));
        break;
      case tape_kind::kKeySide:
        TRY(writeSideText(r, TextForm::Binary, Recorded::Yes));
        break;
      case tape_kind::kAtomSide:
        TRY(writeSideText(r, TextForm::Atom, Recorded::Yes));
        break;
      case tape_kind::kRef:
        TRY(writeRef(r));
        break;
      case tape_kind::kKeep:
        TRY(writeKeep(r));
        break;
      case tape_kind::kKept:
        TRY(writeKept(r));
        break;
      case tape_kind::kSegment:
        nextSegment();
        break;
      case tape_kind::kList:
        TRY(writeListHead(r));
        break;
      case tape_kind::kListEnd:
        TRY(writeListEnd());
        break;
      case tape_kind::kMap:
        TRY(writeMapHead(r));
        break;
      case tape_kind::kMapEnd:
        TRY(closeMap());
        break;
      case tape_kind::kImproperEnd:
        TRY(writeImproperEnd());
        break;
      case tape_kind::kFun:
        TRY(writeFunHead(r));
        break;
      case tape_kind::kFunEnd:
        TRY(writeFunEnd());
        break;
      case tape_kind::kBitBinary:
        TRY(writeBitBinary(r));
        break;
      case tape_kind::kTuple:
        writeTupleHead(r);
        break;
      case tape_kind::kBinary:
        TRY(writeBinaryEntry(r));
        break;
      case tape_kind::kPid:
        TRY(writePid(r));
        break;
      case tape_kind::kPort:
        TRY(writePort(r));
        break;
      case tape_kind::kReference:
        TRY(writeReference(r));
        break;
      case tape_kind::kExport:
        TRY(writeExport(r));
        break;
      default:
        return ErrorCode::GenericFailure;
    }
  }
  if (r.overrun || (end == TapeEnd::Complete && openCount != 0)) return ErrorCode::GenericFailure;
  return ErrorCode::Ok;
}

// The keys and atoms recorded inside a map whose pairs were just moved:
// each now lies where its pair went. The pairs' old starts ascend.
void Encoder::moveRecords(uint32_t first, const uint64_t* oldStart, const uint64_t* newStart,
                          uint32_t count) {
  for (uint32_t r = first; r < recordCount; ++r) {
    Record record;
    memcpy(&record, records.data + r * sizeof(Record), sizeof record);
    const uint64_t* at = std::upper_bound(oldStart, oldStart + count, record.offset);
    const auto pair = static_cast<size_t>(at - oldStart) - 1;
    record.offset = newStart[pair] + (record.offset - oldStart[pair]);
    memcpy(records.data + r * sizeof(Record), &record, sizeof record);
  }
}

// NIL, TRUE, FALSE: the atom's bytes as they are, or as ATOM_EXT for minor
// versions 0 and 1.
ErrorCode Encoder::writeConstantAtom(const uint8_t* atom, size_t length) {
  if (minorVersion == MinorVersion::Two) [[likely]] {
    writeFixed(atom, length);
    return ErrorCode::Ok;
  }
  const size_t n = length - 2;  // the UTF-8 form's tag and length byte
  TRY(reserve(3 + n));
  uint8_t* p = buffer.data + len;
  p[0] = tag::kAtom;
  p[1] = 0;
  p[2] = static_cast<uint8_t>(n);
  memcpy(p + 3, atom + 2, n);
  len += 3 + n;
  return ErrorCode::Ok;
}

// An atom just written at `start` in a UTF-8 form, rewritten as ATOM_EXT
// (2-byte length, one byte a character) when every character is Latin-1, as
// Erlang writes atoms under minor versions 0 and 1.
ErrorCode Encoder::latin1Atom(uint64_t start) {
  const uint8_t* atom = buffer.data + start;
  const size_t header = atom[0] == tag::kSmallAtomUtf8 ? 2 : 3;
  const uint8_t* text = atom + header;
  const size_t n = len - start - header;
  size_t characters = 0;
  for (size_t i = 0; i < n; ++characters) {
    if (text[i] < 0x80) {
      i += 1;
    } else if ((text[i] == 0xC2 || text[i] == 0xC3) && i + 1 < n) {
      i += 2;
    } else {
      return ErrorCode::Ok;  // a character beyond Latin-1: stays UTF-8
    }
  }
  // At most one byte longer than the UTF-8 form (a 2-byte header before).
  TRY(reserve(1));
  uint8_t* out = buffer.data + start;
  const uint8_t* in = out + header;
  if (header == 2) {
    memmove(out + 3, out + 2, n);
    in = out + 3;
  }
  uint8_t* q = out + 3;
  for (size_t i = 0; i < n;) {
    if (in[i] < 0x80) {
      *q++ = in[i];
      i += 1;
    } else {
      *q++ = static_cast<uint8_t>(((in[i] & 0x03) << 6) | (in[i + 1] & 0x3F));
      i += 2;
    }
  }
  out[0] = tag::kAtom;
  out[1] = static_cast<uint8_t>(characters >> 8);
  out[2] = static_cast<uint8_t>(characters);
  len = start + 3 + characters;
  return ErrorCode::Ok;
}

// FLOAT_EXT: the float as printf's "%.20e" writes it, in 31 bytes padded
// with zeros, as Erlang writes floats under minor version 0.
ErrorCode Encoder::writeTextFloat(double d) {
  TRY(reserve(32));
  uint8_t* p = buffer.data + len;
  char text[40];
  const int written = snprintf(text, sizeof text, "%.20e", d);
  if (written < 0 || static_cast<size_t>(written) >= sizeof text) return ErrorCode::GenericFailure;
  // printf writes the decimal point of the process's locale, which native
  // code elsewhere in the process may have set; Erlang reads only '.'. Any
  // byte that is not a digit, a sign, 'e' or a letter of inf and nan is part
  // of that point, which may be several bytes long.
  size_t n = 0;
  bool point = false;
  for (int i = 0; i < written; i++) {
    const char c = text[i];
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '-' || c == '+') {
      text[n++] = c;
    } else if (!point) {
      text[n++] = '.';
      point = true;
    }
  }
  if (n > 31) return ErrorCode::GenericFailure;
  p[0] = tag::kFloat;
  memset(p + 1, 0, 31);
  memcpy(p + 1, text, n);
  len += 32;
  return ErrorCode::Ok;
}

ErrorCode Encoder::open(Open kind, uint64_t start, uint32_t count) {
  const size_t needed = (size_t{openCount} + 1) * sizeof(OpenContainer);
  if (needed > openBlock.length) {
    TRY_ASSIGN(const Block larger, allocator.allocWords(needed * 2));
    if (openCount != 0) memcpy(larger.data, openBlock.data, openCount * sizeof(OpenContainer));
    allocator.release(openBlock);
    openBlock = larger;
  }
  const OpenContainer c{start, count, recordCount, kind};
  memcpy(openBlock.data + openCount * sizeof(OpenContainer), &c, sizeof c);
  ++openCount;
  return ErrorCode::Ok;
}

Result<Encoder::OpenContainer> Encoder::close(Open kind) {
  if (openCount == 0) return ErrorCode::GenericFailure;
  OpenContainer c;
  memcpy(&c, openBlock.data + --openCount * sizeof(OpenContainer), sizeof c);
  if (c.kind != kind) return ErrorCode::GenericFailure;
  return c;
}

// The end of a proper list: [] alone is NIL_EXT, a list of bytes (small
// integers 0 to 255, at most 65,535) is STRING_EXT, as Erlang writes them.
ErrorCode Encoder::closeList() {
  TRY_ASSIGN(const OpenContainer list, close(Open::List));
  TRY(reserve(1));
  uint8_t* start = buffer.data + list.start;
  bool bytes = list.count <= 0xFFFF && len - list.start - 5 == uint64_t{list.count} * 2;
  for (uint32_t i = 0; bytes && i < list.count; ++i) bytes = start[5 + 2 * i] == tag::kSmallInteger;
  if (list.count == 0) {
    start[0] = tag::kNil;
    len = list.start + 1;
  } else if (bytes) {
    start[0] = tag::kString;
    start[1] = static_cast<uint8_t>(list.count >> 8);
    start[2] = static_cast<uint8_t>(list.count);
    for (uint32_t i = 0; i < list.count; ++i) start[3 + i] = start[6 + 2 * i];
    len = list.start + 3 + list.count;
  } else {
    buffer.data[len++] = tag::kNil;
  }
  return ErrorCode::Ok;
}

// The pairs of the innermost open map, all written now, put in the order of
// their keys. Maps inside them were sorted when they closed, so equal terms
// give equal bytes at every level.
ErrorCode Encoder::closeMap() {
  TRY_ASSIGN(const OpenContainer m, close(Open::Map));
  struct Pair {
    uint64_t start;
    uint64_t length;
    uint32_t index;
  };
  // The pairs, then for each pair (by its place as written) where it
  // started and where it starts once sorted.
  const uint64_t pairBytes = uint64_t{m.count} * sizeof(Pair);
  TRY_ASSIGN(const Block pairBlock, allocator.allocWords(pairBytes + uint64_t{m.count} * 16));
  Pair* pairs = reinterpret_cast<Pair*>(pairBlock.data);
  uint64_t* oldStart = reinterpret_cast<uint64_t*>(pairBlock.data + pairBytes);
  uint64_t* newStart = oldStart + m.count;
  const uint8_t* base = buffer.data;
  const uint8_t* end = base + len;
  const uint8_t* p = base + m.start;
  bool sorted = true;
  for (uint32_t i = 0; i < m.count; ++i) {
    const uint8_t* key = p;
    const uint8_t* value = key != nullptr ? skipTerm(key, end) : nullptr;
    p = value != nullptr ? skipTerm(value, end) : nullptr;
    if (p == nullptr) {
      allocator.release(pairBlock);
      return ErrorCode::GenericFailure;
    }
    pairs[i] = Pair{static_cast<uint64_t>(key - base), static_cast<uint64_t>(p - key), i};
    oldStart[i] = pairs[i].start;
    if (i != 0 && sorted && compareTerms(base + pairs[i - 1].start, key) > 0) sorted = false;
  }
  ErrorCode code = p == end ? ErrorCode::Ok : ErrorCode::GenericFailure;
  if (code == ErrorCode::Ok && !sorted) {
    // Equal keys (which Erlang never has) keep their order.
    std::sort(pairs, pairs + m.count, [base](const Pair& x, const Pair& y) {
      const int c = compareTerms(base + x.start, base + y.start);
      return c != 0 ? c < 0 : x.index < y.index;
    });
    const uint64_t bytes = len - m.start;
    const Result<Block> copy = allocator.allocBytes(bytes);
    if (!copy.ok()) {
      code = copy.error;
    } else {
      uint8_t* q = copy.value.data;
      for (uint32_t i = 0; i < m.count; ++i) {
        memcpy(q, base + pairs[i].start, pairs[i].length);
        newStart[pairs[i].index] = m.start + static_cast<uint64_t>(q - copy.value.data);
        q += pairs[i].length;
      }
      memcpy(buffer.data + m.start, copy.value.data, bytes);
      allocator.release(copy.value);
      moveRecords(m.firstRecord, oldStart, newStart, m.count);
    }
  }
  allocator.release(pairBlock);
  return code;
}

