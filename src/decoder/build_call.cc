// Turning the tape into JavaScript values with one call of the builder
// (js_helpers.h).
#include <cstring>

#include "../napi/typed_array.h"
#include "decoder.h"

// One of the builder's helpers (those the environment holds one by one).
Result<napi_value> Decoder::helper(uint32_t index) {
  if (undefinedValue == nullptr) TRY_NAPI(napi_get_undefined(ctx.env, &undefinedValue));
  const napi_ref ref = index < helper::kCount ? ctx.decoder.helperRefs[index] : nullptr;
  if (ref == nullptr) return ErrorCode::GenericFailure;
  napi_value fn;
  TRY_NAPI(napi_get_reference_value(ctx.env, ref, &fn));
  return fn;
}

namespace {

// A new ArrayBuffer-backed typed array holding a copy of `count` items.
template <typename T>
Result<napi_value> typedCopy(napi_env env, napi_typedarray_type type, const T* items,
                             uint64_t count) {
  void* storage;
  napi_value typed;
  TRY_NAPI(createTypedArray(env, type, count, &typed, &storage));
  if (count != 0) memcpy(storage, items, count * sizeof(T));
  return typed;
}

// Whether the environment holds a lane of more than kHeldTapeBytes, kept
// large for an earlier term.
bool holdsLargeLane(const DecoderCache& cache) {
  return cache.tapeOpCapacity > kHeldTapeBytes / sizeof(uint32_t) ||
         cache.tapeNumberCapacity > kHeldTapeBytes / sizeof(double);
}

}  // namespace

// A lane that outgrew the environment's tape: copied into a typed array of
// the room it grew to, which becomes the environment's tape for the lane
// (the one it replaces is let go); or, by returnLargeLanes, one of the
// shared tape's size again. Only the decoder that was lent the tape
// does this, so no other call is using the tape replaced.
template <typename T>
Result<napi_value> Decoder::keepLarger(napi_typedarray_type type, const T* items, uint64_t count,
                                       uint64_t capacity, napi_ref* kept, T** slots,
                                       uint64_t* keptCapacity) {
  void* storage;
  napi_value typed;
  TRY_NAPI(createTypedArray(ctx.env, type, capacity, &typed, &storage));
  if (count != 0) memcpy(storage, items, count * sizeof(T));
  napi_ref larger;
  TRY_NAPI(napi_create_reference(ctx.env, typed, 1, &larger));
  napi_delete_reference(ctx.env, *kept);
  *kept = larger;
  *slots = static_cast<T*>(storage);
  *keptCapacity = capacity;
  return typed;
}

// The first chunk of values becomes the array through a rest parameter; each
// later chunk is pushed onto it. The slot before a chunk, whose value is
// already in the array, carries the array itself as the first argument.
Result<napi_value> Decoder::valuesArray(napi_value* items, uint32_t count) {
  if (count == 0) return ctx.createArray(0);
  TRY_ASSIGN(napi_value arrayOf, helper(helper::kArrayOf));
  const uint32_t first = count < helper_limit::kMaxArguments ? count : helper_limit::kMaxArguments;
  napi_value array;
  TRY_NAPI(napi_call_function(ctx.env, undefinedValue, arrayOf, first, items, &array));
  if (first == count) return array;
  TRY_ASSIGN(napi_value pushAll, helper(helper::kPushAll));
  for (uint32_t done = first; done < count;) {
    const uint32_t chunk =
        count - done < helper_limit::kMaxArguments ? count - done : helper_limit::kMaxArguments;
    napi_value* args = items + done - 1;
    *args = array;
    napi_value ignored;
    TRY_NAPI(napi_call_function(ctx.env, undefinedValue, pushAll, chunk + 1, args, &ignored));
    done += chunk;
  }
  return array;
}

// One lane kept large goes back to the shared tape's size: its items are
// copied into a typed array of that size, which the environment keeps
// instead, and the builder takes hold of it at this build.
template <typename T>
ErrorCode Decoder::returnLargeLane(napi_typedarray_type type, TapeArray<T>* lane,
                                   uint64_t sharedSize, napi_ref* kept, T** slots,
                                   uint64_t* keptCapacity) {
  if (*keptCapacity <= kHeldTapeBytes / sizeof(T)) return ErrorCode::Ok;
  ctx.decoder.builderHasTape = false;
  TRY_ASSIGN(const napi_value smaller,
             keepLarger(type, lane->data(), lane->size(), sharedSize, kept, slots, keptCapacity));
  (void)smaller;
  lane->lend(*slots, *keptCapacity);
  return ErrorCode::Ok;
}

// The lanes that the environment kept large for an earlier term go back
// to the shared tape's size at a term that fits it.
ErrorCode Decoder::returnLargeLanes() {
  DecoderCache& cache = ctx.decoder;
  if (!ops.inLentStorage() || !numbers.inLentStorage() || ops.size() > kSharedTapeOps ||
      numbers.size() > kSharedTapeNumbers) {
    return ErrorCode::Ok;
  }
  TRY(returnLargeLane(napi_uint32_array, &ops, kSharedTapeOps, &cache.tapeOps,
                      &cache.tapeOpSlots, &cache.tapeOpCapacity));
  return returnLargeLane(napi_float64_array, &numbers, kSharedTapeNumbers, &cache.tapeNumbers,
                         &cache.tapeNumberSlots, &cache.tapeNumberCapacity);
}

Result<napi_value> Decoder::build(Handover handover) {
  // Lanes kept large for an earlier term go back at this one, a lone value
  // too (a program may decode nothing else after a large term). The
  // builder lets go of the large ones it holds when it is handed the tape
  // again, so such a term goes to it even when it is a lone value.
  bool lanesReturned = false;
  if (lentTape && holdsLargeLane(ctx.decoder)) [[unlikely]] {
    TRY(returnLargeLanes());
    lanesReturned = true;
  }
  // A lone value needs no call.
  const uint32_t* tape = ops.data();
  if (ops.size() == 1 && !lanesReturned) {
    switch (tape[0]) {
      case op::kLeaf:
        return *leaves.at(kReservedLeaves);
      case op::kNumber:
        return ctx.createDouble(*numbers.data());
      case op::kTrue:
      case op::kFalse:
        return ctx.createBoolean(tape[0] == op::kTrue);
      case op::kNull:
        return ctx.getNull();
      default:
        break;
    }
  }
  if (ops.size() == 2 && tape[0] == op::kArray && tape[1] == 0 && !lanesReturned) {
    return ctx.createArray(0);
  }

  DecoderCache& cache = ctx.decoder;
  // A shallow term of operations, numbers and a few values, still in the
  // lent tape that the builder holds: it is handed over for decode's
  // JavaScript to build. The first value is returned, the others left in
  // the builder's array of them.
  const uint32_t valueCount = leaves.size() - kReservedLeaves;
  if (handover == Handover::LentTapeAllowed && cache.builderHasTape && ops.inLentStorage() &&
      numbers.inLentStorage() && valueCount <= lent_tape::kValues && bigs.size() == 0 &&
      deepestContainer <= kShallowBuild) {
    if (valueCount > 1) {
      napi_value values;
      TRY_NAPI(napi_get_reference_value(ctx.env, cache.lentValues, &values));
      for (uint32_t i = 1; i < valueCount; ++i) {
        TRY_NAPI(napi_set_element(ctx.env, values, i, *leaves.at(kReservedLeaves + i)));
      }
    }
    napi_value first;
    if (valueCount != 0) {
      first = *leaves.at(kReservedLeaves);
    } else {
      TRY_NAPI(napi_get_undefined(ctx.env, &first));
    }
    cache.handOverTerm();
    return first;
  }

  // The tape's typed arrays: the environment's own when the tape stayed in
  // them, else copies. The lanes that are empty are not made.
  const bool manyLeaves = leaves.size() > helper_limit::kMaxArguments;
  TRY_ASSIGN(napi_value builder, helper(manyLeaves ? helper::kBuild : helper::kBuildFromArgs));
  napi_value* args = leaves.at(0);
  // Whether each lane is handed over in the environment's tape (as lent, or
  // in the larger one it now keeps) or in a copy.
  bool opsKept = true;
  bool numbersKept = true;
  if (ops.inLentStorage()) {
    TRY_NAPI(napi_get_reference_value(ctx.env, cache.tapeOps, &args[0]));
  } else if (lentTape && ops.capacity() * sizeof(uint32_t) <= kKeptTapeBytes) {
    cache.builderHasTape = false;
    TRY_ASSIGN(args[0], keepLarger(napi_uint32_array, tape, ops.size(), ops.capacity(),
                                   &cache.tapeOps, &cache.tapeOpSlots, &cache.tapeOpCapacity));
  } else {
    opsKept = false;
    TRY_ASSIGN(args[0], typedCopy(ctx.env, napi_uint32_array, tape, ops.size()));
  }
  if (numbers.inLentStorage()) {
    TRY_NAPI(napi_get_reference_value(ctx.env, cache.tapeNumbers, &args[1]));
  } else if (lentTape && numbers.capacity() * sizeof(double) <= kKeptTapeBytes) {
    cache.builderHasTape = false;
    TRY_ASSIGN(args[1], keepLarger(napi_float64_array, numbers.data(), numbers.size(),
                                   numbers.capacity(), &cache.tapeNumbers,
                                   &cache.tapeNumberSlots, &cache.tapeNumberCapacity));
  } else {
    numbersKept = false;
    TRY_ASSIGN(args[1], typedCopy(ctx.env, napi_float64_array, numbers.data(), numbers.size()));
  }
  // Both lanes in the environment's tape: the builder takes hold of them
  // (LENT), once the call has run.
  const bool handsTape = opsKept && numbersKept;
  const uint32_t flags = (deepestContainer > kShallowBuild ? build_flag::kDeep : 0) |
                         (exact ? build_flag::kExact : 0) | (handsTape ? build_flag::kLent : 0);
  TRY_ASSIGN(args[2], ctx.createUint32(flags));
  if (bigs.size() != 0) {
    TRY_ASSIGN(args[3], typedCopy(ctx.env, napi_bigint64_array, bigs.data(), bigs.size()));
  } else {
    args[3] = undefinedValue;
  }
  napi_value result;
  if (!manyLeaves) {
    // The leaves follow the lanes and the flag as arguments.
    TRY_NAPI(napi_call_function(ctx.env, undefinedValue, builder, leaves.size(), args, &result));
    if (handsTape) cache.builderHasTape = true;
    return result;
  }
  napi_value lanes[kReservedLeaves + 1];
  for (uint32_t i = 0; i < kReservedLeaves; ++i) lanes[i] = args[i];
  TRY_ASSIGN(lanes[kReservedLeaves],
             valuesArray(leaves.at(kReservedLeaves), leaves.size() - kReservedLeaves));
  TRY_NAPI(napi_call_function(ctx.env, undefinedValue, builder, kReservedLeaves + 1, lanes,
                              &result));
  if (handsTape) cache.builderHasTape = true;
  return result;
}
