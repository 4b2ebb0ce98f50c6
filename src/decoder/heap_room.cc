// The heap a tape needs, against the heap left.
//
// What the builder allocates for each operation, in bytes, on 64-bit Node.js
// (measured per element of a long list; no pointer compression): every value
// takes a slot of 8 in its container or object; an array 32 more and, when
// not empty, 16 for its elements' header and 8 per number held in line; an
// object 56 (four properties in the object); a Map about 184; a Tuple,
// Float, Pid, Port, Reference, ExportFun or ImproperList an object of its
// own. The builder makes at least these, so a term refused could not have
// fitted. Strings, BigInts and the plain mode's pids
// were made while the input was read and are in the heap already.
#include "heap_room.h"

#include <cstdio>

namespace {

// Below this many tape entries the values cannot reach this many bytes
// (kMostPerEntry each at most), and the heap is not asked.
constexpr uint64_t kMostPerEntry = 128;
constexpr uint64_t kHeapWorthAsking = 16 * 1024 * 1024;

// The share of the heap left that a decoded value may take.
constexpr double kUsableShare = 0.75;

constexpr uint64_t kSlot = 8;
constexpr uint64_t kArray = 32;
constexpr uint64_t kElements = 16;

uint64_t arrayBytes(uint64_t n) { return kSlot + kArray + (n != 0 ? kElements : 0); }

// Every operation has its case below: a new one must be counted there too.
static_assert(op::kCount == 28, "count the new tape operation in tapeBytes");

// The least the builder allocates for the tape; 0 when the tape is cut short
// (nothing is then refused).
uint64_t tapeBytes(const uint32_t* ops, uint64_t size) {
  uint64_t total = 0;
  uint64_t i = 0;
  while (i < size) {
    const uint32_t code = ops[i++];
    switch (code) {
      case op::kLeaf:
      case op::kNumber:
      case op::kTrue:
      case op::kFalse:
      case op::kNull:
        total += kSlot;
        break;
      case op::kKey:
      case op::kKept:
      case op::kKeptAtom:
      case op::kAtom:
        total += kSlot;
        ++i;
        break;
      case op::kArray:
        total += arrayBytes(ops[i++]);
        break;
      case op::kNumbers:
      case op::kLeaves: {
        const uint64_t n = ops[i++];
        total += arrayBytes(n) + kSlot * n;
        break;
      }
      case op::kMixed:
      case op::kMixedText: {
        if (size - i < 2) return 0;
        const uint64_t n = ops[i];
        const uint64_t bigCount = ops[i + 1];
        i += 2 + bigCount;
        // Each big integer is a BigInt or a string of its own.
        total += arrayBytes(n) + kSlot * n + 32 * bigCount;
        break;
      }
      case op::kBig:
      case op::kBigText:
        total += kSlot + 32;
        break;
      case op::kMap:
        ++i;
        total += kSlot + 56;
        break;
      case op::kJsMap:
        total += kSlot + 184 + 16 * uint64_t{ops[i++]};
        break;
      case op::kTuple:
        total += 56;  // the array that follows counts itself
        break;
      case op::kImproper:
        total += kSlot + 48;
        break;
      case op::kFloat:
        total += kSlot + 56;
        break;
      case op::kPid:
        total += kSlot + 112;
        break;
      case op::kPort:  // a BigInt id counts as its own
        if (i >= size) return 0;
        total += kSlot + 88 + (ops[i++] != 0 ? 32 : 0);
        break;
      case op::kReference: {
        const uint64_t n = ops[i++] & reference_form::kWordsMask;
        total += kSlot + 64 + arrayBytes(n) + kSlot * n;
        break;
      }
      case op::kExport:
        total += kSlot + 72;
        break;
      case op::kBytes:
        ++i;
        total += kSlot + 96;
        break;
      case op::kFun:  // the Fun and its uniq's Buffer; the array after counts itself
        total += kSlot + 88 + 96;
        break;
      case op::kBitBinary:  // the BitBinary and its Buffer
        total += kSlot + 56 + 96;
        break;
      default:
        return 0;
    }
  }
  return total;
}

}  // namespace

namespace {

// The bytes the heap has left for lasting values (js helper HEAP_ROOM).
Result<double> heapLeft(const Ctx& ctx) {
  napi_value helpers;
  TRY_NAPI(napi_get_reference_value(ctx.env, ctx.helpers, &helpers));
  TRY_ASSIGN(napi_value heapRoom, ctx.getElement(helpers, helper::kHeapRoom));
  napi_value undefined;
  TRY_NAPI(napi_get_undefined(ctx.env, &undefined));
  napi_value roomValue;
  TRY_NAPI(napi_call_function(ctx.env, undefined, heapRoom, 0, nullptr, &roomValue));
  double left;
  TRY_NAPI(napi_get_value_double(ctx.env, roomValue, &left));
  return left;
}

ErrorCode refuse(const Ctx& ctx, uint64_t needed, double left, double room) {
  char message[200];
  snprintf(message, sizeof message,
           "The decoded value would not fit in the JavaScript heap (it needs at least %llu MB; "
           "%llu MB are left, of which %llu MB can be used)",
           static_cast<unsigned long long>(needed >> 20),
           static_cast<unsigned long long>(static_cast<uint64_t>(left) >> 20),
           static_cast<unsigned long long>(static_cast<uint64_t>(room) >> 20));
  return ctx.throwError(message);
}

// The least a value made while the input is read takes: a string of two
// characters (a shorter one is one the engine keeps made), a BigInt; a
// Buffer (its ArrayBuffer and view) takes more.
constexpr uint64_t kLeastLeaf = 24;
constexpr uint64_t kLeastBuffer = 96;
// The fewest input bytes such a value comes from: a binary of two bytes.
constexpr uint64_t kFewestLeafBytes = 7;

}  // namespace

ErrorCode checkHeapRoom(const Decoder& decoder) {
  const uint64_t entries = decoder.ops.size() + decoder.numbers.size() + decoder.bigs.size();
  if (entries < kHeapWorthAsking / kMostPerEntry) return ErrorCode::Ok;
  const Ctx& ctx = decoder.ctx;
  TRY_ASSIGN(const double left, heapLeft(ctx));
  // The collector needs room of its own to work in: a heap filled to its
  // limit aborts the process as surely as one that overflows, after a long
  // time spent collecting. A quarter of what is left stays free.
  const double room = left * kUsableShare;
  // Most tapes cannot need what is left even at the most per entry.
  if (static_cast<double>(entries * kMostPerEntry) <= room) return ErrorCode::Ok;
  const uint64_t needed = tapeBytes(decoder.ops.data(), decoder.ops.size());
  if (static_cast<double>(needed) <= room) return ErrorCode::Ok;
  return refuse(ctx, needed, left, room);
}

ErrorCode checkLeafRoom(const Decoder& decoder, uint32_t made) {
  const Ctx& ctx = decoder.ctx;
  TRY_ASSIGN(const double left, heapLeft(ctx));
  const double room = left * kUsableShare;
  // As many more again, or as many as the rest of the input can still make.
  const uint64_t canCome = decoder.remaining() / kFewestLeafBytes;
  const uint64_t next = canCome < made ? canCome : made;
  // The values to come are taken to be Buffers in the share made so far.
  const uint64_t buffers = made == 0 ? 0 : next * decoder.buffersMade / made;
  const uint64_t needed = next * kLeastLeaf + buffers * (kLeastBuffer - kLeastLeaf);
  if (static_cast<double>(needed) <= room) return ErrorCode::Ok;
  return refuse(ctx, needed, left, room);
}

ErrorCode Decoder::leavesGrew(const void* self, uint32_t size) {
  return checkLeafRoom(*static_cast<const Decoder*>(self), size);
}
