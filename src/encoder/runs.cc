// Encoding arrays and objects through the run reader (run_reader.h).
#include <cstring>

#include "../decoder/tags.h"
#include "../napi/js_helpers.h"
#include "encoder.h"

namespace {

// The UTF-8 length of the next `units` UTF-16 code units of well-formed
// UTF-8 text (the engine writes lone surrogates as U+FFFD). Gives false when
// the text ends first or a character would straddle the end.
bool utf8Length(const uint8_t* text, size_t available, uint32_t units, size_t* bytes) {
  size_t p = 0;
  while (units > 0) {
    if (p >= available) return false;
    const uint8_t lead = text[p];
    if (lead < 0x80) {
      p += 1;
    } else if (lead < 0xE0) {
      p += 2;
    } else if (lead < 0xF0) {
      p += 3;
    } else {
      if (units < 2) return false;
      p += 4;
      --units;
    }
    --units;
  }
  if (p > available) return false;
  *bytes = p;
  return true;
}

// Arrays shorter than this are read element by element.
constexpr uint32_t kShortArray = 8;
// Containers this many levels below the top or deeper are walked without
// the run reader.
constexpr uint16_t kRunLevels = 32;

}  // namespace

ErrorCode Encoder::appendBinary(const uint8_t* bytes, uint32_t length) {
  const uint8_t header[5] = {tag::kBinary, static_cast<uint8_t>(length >> 24),
                             static_cast<uint8_t>(length >> 16),
                             static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
  TRY(append(header, sizeof header));
  return append(bytes, length);
}

// The environment's buffers when they are free; otherwise (an encode called
// from a getter during another one) buffers of this call's own.
ErrorCode Encoder::prepareRuns() {
  napi_value helpers;
  TRY_NAPI(napi_get_reference_value(ctx.env, ctx.helpers, &helpers));
  TRY_NAPI(napi_get_element(ctx.env, helpers, helper::kReadRun, &runs.function));
  TRY_NAPI(napi_get_undefined(ctx.env, &runs.undefined));
  if (!ctx.runBuffersBusy) {
    TRY_NAPI(napi_get_reference_value(ctx.env, ctx.runBuffers, &runs.buffers.holder));
    runs.buffers.kinds = ctx.runKinds;
    runs.buffers.numbers = ctx.runNumbers;
    runs.buffers.lengths = ctx.runLengths;
    runs.buffers.io = ctx.runIo;
    ctx.runBuffersBusy = true;
    runs.shared = true;
  } else {
    TRY_ASSIGN(runs.buffers, createRunBuffers(ctx.env, helpers));
  }
  runs.ready = true;
  return ErrorCode::Ok;
}

void Encoder::finish() {
  allocator.release(runs.text);
  runs.text = Block{};
  if (runs.shared) {
    // Let go of the last held value, so the environment keeps nothing alive.
    if (runs.held) napi_set_element(ctx.env, runs.buffers.holder, kHeldSlot, runs.undefined);
    ctx.runBuffersBusy = false;
    runs.shared = false;
  }
}

// Calls the run reader once and encodes what it read, from entry `i` on;
// gives the index of the first entry not yet encoded.
Result<uint32_t> Encoder::encodeRun(napi_value* args, bool isObject, uint32_t i,
                                    uint16_t depth, RunInfo* info) {
  const RunBuffers& b = runs.buffers;
  napi_value text;
  TRY_NAPI(napi_call_function(ctx.env, runs.undefined, runs.function, 3, args, &text));
  // Read before any held value is encoded: a nested run reuses the buffers.
  const uint32_t kinds = b.io[2];
  const uint32_t units = b.io[3];
  if (kinds > 2 * run::kEntries) return ErrorCode::GenericFailure;
  info->firstKind = kinds != 0 ? b.kinds[0] : uint8_t{run::kNil};
  info->kinds = kinds;

  size_t textBytes = 0;
  if (units != 0) {
    const size_t room = size_t{units} * 3 + 1;
    if (runs.text.length < room) {
      allocator.release(runs.text);
      runs.text = Block{};
      TRY_ASSIGN(runs.text, allocator.allocBytes(room));
    }
    TRY_NAPI(napi_get_value_string_utf8(ctx.env, text, reinterpret_cast<char*>(runs.text.data),
                                        room, &textBytes));
  }
  const bool textIsAscii = textBytes == units;
  const uint8_t* piece = runs.text.data;
  size_t left = textBytes;
  uint32_t number = 0;
  uint32_t length = 0;
  bool keyDone = false;  // for objects: the current entry's key is written
  for (uint32_t k = 0; k < kinds; ++k) {
    switch (b.kinds[k]) {
      case run::kNil:
        TRY(append("\x77\x03nil", 5));
        break;
      case run::kFalse:
        TRY(append("\x77\x05" "false", 7));
        break;
      case run::kTrue:
        TRY(append("\x77\x04true", 6));
        break;
      case run::kNumber:
        TRY(encodeDouble(b.numbers[number++]));
        break;
      case run::kString: {
        // The lengths are checked against the text written, whatever the
        // typed arrays hold.
        const uint32_t pieceUnits = b.lengths[length++];
        size_t bytes = pieceUnits;
        if (textIsAscii ? bytes > left : !utf8Length(piece, left, pieceUnits, &bytes)) {
          return ErrorCode::GenericFailure;
        }
        TRY(appendBinary(piece, static_cast<uint32_t>(bytes)));
        piece += bytes;
        left -= bytes;
        break;
      }
      case run::kHeldValue: {
        runs.held = true;
        napi_value held;
        TRY_NAPI(napi_get_element(ctx.env, b.holder, kHeldSlot, &held));
        TRY(encode(held, depth));
        break;
      }
      case run::kHeldKey: {
        runs.held = true;
        napi_value key;
        TRY_NAPI(napi_get_element(ctx.env, b.holder, kHeldSlot, &key));
        TRY(encode(key, depth));
        TRY_ASSIGN(napi_value value, ctx.getProperty2(args[0], key));
        TRY(encode(value, depth));
        keyDone = true;  // the entry is complete
        break;
      }
      default:
        return ErrorCode::GenericFailure;
    }
    if (!isObject || keyDone) {
      ++i;
      keyDone = false;
    } else {
      keyDone = true;
    }
  }
  return i;
}

Result<uint32_t> Encoder::encodeRuns(napi_value source, napi_value names, uint32_t n,
                                     uint16_t depth) {
  // Entries are encoded one level deeper; where that level fails, the plain
  // walk reports it. A few elements cost less one by one than a call. Deep
  // levels are walked without the reader, so that the JavaScript stack it
  // takes stays small however deep the value.
  if (n == 0 || depth <= 1 || (names == nullptr && n < kShortArray)) return 0u;
  if (kEncodeDepth - depth > kRunLevels) return 0u;
  if (!runs.ready) TRY(prepareRuns());
  const RunBuffers& b = runs.buffers;
  napi_value args[3] = {source, names != nullptr ? names : runs.undefined, b.holder};
  uint32_t i = 0;
  while (i < n) {
    b.io[0] = i;
    b.io[1] = n - i < run::kEntries ? n : i + run::kEntries;
    const uint32_t from = i;
    RunInfo info;
    TRY_ASSIGN(i, encodeRun(args, names != nullptr, i, depth, &info));
    // An array that starts with an object is an array of objects: its
    // elements are read one by one from here on, sparing a call per element.
    if (names == nullptr && from == 0 && info.kinds == 1 && info.firstKind == run::kHeldValue) {
      break;
    }
  }
  return i;
}
