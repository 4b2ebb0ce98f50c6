// Ctx: the per-environment record, and the call layer through which the add-on
// uses Node-API. Each operation calls Node-API with the record's environment,
// converts the status at once and gives its result or an ErrorCode.
#pragma once

#include "../decoder/kept_keys.h"
#include "../encoder/kept_key_bytes.h"
#include "allocator.h"
#include "protocol.h"  // generated from src/format/protocol.js
#include "fault.h"
#include "property_key.h"
#include "result.h"

#include <node_api.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

struct Encoder;  // encoder/encoder.h

// The arguments of a native function's call; undefined where the caller
// gave fewer.
struct CbArgs {
  static constexpr size_t kCount = 4;
  napi_value at[kCount];
};

// What the encoder keeps for the environment between calls.
struct EncoderCache {
  // The largest Buffer Node.js makes, which bounds the output.
  uint64_t maxBufferLength = 0;
  // The walk's shared tape: its holder, its counts, and the lanes' memory as
  // last read (read again when the generation among the counts changes).
  struct SharedTape {
    napi_ref holder = nullptr;
    const double* counts = nullptr;
    double generation = -1;  // none read yet
    const uint8_t* kinds = nullptr;
    const int32_t* ints = nullptr;
    const double* floats = nullptr;
    const int64_t* bigs = nullptr;
    size_t length = 0;  // entries in each lane
  };
  SharedTape tape;
  // The window a small output is copied into, for encode's JavaScript to
  // make its Buffer (nullptr where it makes none), and what the writer and
  // that JavaScript tell each other about it (the outputSlot table).
  uint8_t* outputWindow = nullptr;
  double* outputState = nullptr;
  // The memory of the values of encode's options, which src/napi/options.js
  // writes (the encodeOptionSlot table).
  const double* optionValues = nullptr;
  // The writer's memory: its output block (the returned Buffer is a copy),
  // the segment's UTF-16 units and the key records. One writer runs at a time: an
  // encode started from a getter writes before the outer one does.
  OwnedBlock output;
  OwnedBlock segment;
  OwnedBlock records;
  // The bytes of the keys kept between calls.
  KeptKeyBytes keptKeys;
  // The writer of the shared walk's tape while the walk hands it over in
  // pieces (writePiece, encode_entry.cc): made by the call's first piece,
  // ended by its last write, or by the next call's first piece or write
  // when the walk threw in between.
  Encoder* pieces = nullptr;

  void release(napi_env env);
};

// What the decoder keeps for the environment between calls: the shared tape
// (decoder/decode_tape.h), typed arrays over the given memory, lent to one
// decode call at a time.
struct DecoderCache {
  // The property keys kept between calls: the builder's array, and the
  // table of their texts.
  napi_ref keptArray = nullptr;
  KeptKeys keptKeys;
  // The builder's helpers and NOTE_FAULT (js_helpers.h), each held on its
  // own: reading them from the helpers array would cost a property read
  // every call.
  napi_ref helperRefs[helper::kCount] = {};
  // For maps of 1 to kPredictedSize pairs, the kept key met at each place
  // in the last map of that size (KeptKeys::kNone where none was): the next
  // map's keys are checked against them before they are looked up.
  static constexpr uint32_t kPredictedSize = 16;
  uint32_t predictedKeys[kPredictedSize][kPredictedSize];
  DecoderCache() { memset(predictedKeys, 0xFF, sizeof predictedKeys); }
  napi_ref tapeOps = nullptr;
  napi_ref tapeNumbers = nullptr;
  uint32_t* tapeOpSlots = nullptr;
  double* tapeNumberSlots = nullptr;
  uint64_t tapeOpCapacity = 0;
  uint64_t tapeNumberCapacity = 0;
  bool tapeBusy = false;  // a decode reads into the lent tape (takeLentTape)
  // Whether the builder holds the tape's typed arrays as they are now (it
  // takes them from a build of the lent tape; they change when a lane
  // outgrows them), and its array of the values of a term handed over.
  napi_ref lentValues = nullptr;
  bool builderHasTape = false;
  // The memory of the values of decode's options (the decodeOptionSlot
  // table).
  double* optionValues = nullptr;

  // The lent tape goes to one decode at a time: none while another decode
  // reads into it, or while the builder builds a term handed over on it
  // (the builder's TAPE_BUSY; a setter it runs may decode).
  bool takeLentTape() {
    if (tapeBusy || handOverSlots[hand_over_slot::kTapeBusy] != 0) return false;
    tapeBusy = true;
    return true;
  }
  void returnLentTape() { tapeBusy = false; }
  // The term on the lent tape is left for the builder, which clears the mark.
  void handOverTerm() { handOverSlots[hand_over_slot::kHandedOver] = 1; }
  // The memory of the builder's HAND_OVER (the handOverSlot table).
  double* handOverSlots = nullptr;

  void release(napi_env env);
};

struct Ctx {
  explicit Ctx(napi_env e) : env(e) {}

  napi_env env;
  napi_ref helpers = nullptr;  // the array of JavaScript helpers (js_helpers.h)
  EncoderCache encoder;
  DecoderCache decoder;

  // Values. Handles belong to the current callback's handle scope.
  Result<napi_value> createObject() const {
    napi_value v;
    TRY_NAPI(napi_create_object(env, &v));
    return v;
  }
  Result<napi_value> createArray(uint64_t length) const {
    napi_value v;
    TRY_NAPI(napi_create_array_with_length(env, static_cast<size_t>(length), &v));
    return v;
  }
  Result<napi_value> createUint32(uint32_t n) const {
    napi_value v;
    TRY_NAPI(napi_create_uint32(env, n, &v));
    return v;
  }
  Result<napi_value> createDouble(double d) const {
    napi_value v;
    TRY_NAPI(napi_create_double(env, d, &v));
    return v;
  }
  Result<napi_value> createBoolean(bool b) const {
    napi_value v;
    TRY_NAPI(napi_get_boolean(env, b, &v));
    return v;
  }
  Result<napi_value> getNull() const {
    napi_value v;
    TRY_NAPI(napi_get_null(env, &v));
    return v;
  }
  // UTF-8 bytes with an explicit length: no terminator needed, NUL kept.
  Result<napi_value> createString(const uint8_t* bytes, size_t length) const {
    napi_value v;
    TRY_NAPI(napi_create_string_utf8(env, reinterpret_cast<const char*>(bytes),
                                     length, &v));
    return v;
  }
  // A new Node.js Buffer holding a copy of the bytes; `copy`, when given,
  // receives where the copy's bytes are.
  Result<napi_value> createBufferCopy(const uint8_t* bytes, size_t length,
                                      uint8_t** copy = nullptr) const {
    napi_value v;
    void* at = nullptr;
    TRY_NAPI(napi_create_buffer_copy(env, length, bytes, &at, &v));
    if (copy != nullptr) *copy = static_cast<uint8_t*>(at);
    return v;
  }

  // Properties and elements.
  ErrorCode setNamedProperty(napi_value object, const char* name,
                             napi_value value) const {
    return statusToError(napi_set_named_property(env, object, name, value));
  }
  Result<napi_value> getProperty(napi_value object, const char* name,
                                 size_t length) const {
    napi_value key;
    TRY_NAPI(createPropertyKeyUtf8(env, name, length, &key));
    return getPropertyByKey(object, key);
  }
  Result<napi_value> getPropertyByKey(napi_value object, napi_value key) const {
    napi_value v;
    TRY_NAPI(napi_get_property(env, object, key, &v));
    return v;
  }
  Result<napi_value> getElement(napi_value array, uint32_t index) const {
    napi_value v;
    TRY_NAPI(napi_get_element(env, array, index, &v));
    return v;
  }

  // Inspection.
  Result<napi_valuetype> napiTypeOf(napi_value value) const {
    napi_valuetype t;
    TRY_NAPI(napi_typeof(env, value, &t));
    return t;
  }
  Result<CbArgs> getCbArgs(napi_callback_info info) const {
    size_t argc = CbArgs::kCount;
    CbArgs args;
    TRY_NAPI(napi_get_cb_info(env, info, &argc, args.at, nullptr, nullptr));
    return args;
  }

  // Throws a plain Error, its stable code noted for errorInfo (fault.h).
  // Gives ExceptionThrown when the throw took place; otherwise the code of
  // the refusal, pending_exception when an exception is already pending.
  ErrorCode throwError(const char* message) const {
    return throwFault(env, faultNote(), message, kNoOffset);
  }
  // The same for a fault in decode's input, found at byte `offset`.
  ErrorCode throwErrorAt(const char* message, uint64_t offset) const {
    return throwFault(env, faultNote(), message, static_cast<double>(offset));
  }

 private:
  napi_ref faultNote() const { return decoder.helperRefs[helper::kNoteFault]; }
};

// Releases the record when its environment is torn down.
void ctxFinalize(napi_env env, void* data, void* hint);
