// Tuples, lists and maps.
#include <cstring>

#include "decoder.h"
#include "protocol.h"  // generated from src/format/protocol.js
#include "text.h"

namespace {

// Counts one open container for as long as it lives on the stack, and the
// deepest nesting of containers met.
struct ContainerLevel {
  ContainerLevel(uint32_t& depth, uint32_t& deepest) : depth(depth) {
    if (++depth > deepest) deepest = depth;
  }
  ~ContainerLevel() { --depth; }
  uint32_t& depth;
};

uint32_t readBigEndian32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// The 8 bytes of a NEW_FLOAT_EXT, most significant first.
double readFloatBits(const uint8_t* p) {
  const uint64_t bits = (uint64_t{readBigEndian32(p)} << 32) | readBigEndian32(p + 4);
  double d;
  memcpy(&d, &bits, sizeof d);
  return d;
}

}  // namespace

// A count from the input sizes nothing: the tape grows with the elements as
// they are read, so a count larger than the input ends where the input runs
// out, with BufferSizeMismatch or with the failure of an element before it.
// An array longer than the engine holds is refused once its elements are read.
// Inlined into the lists and tuples that read it, as dispatch is into
// decode(), for a frame less a level of nesting.
[[gnu::always_inline]] inline ErrorCode Decoder::decodeArray(uint32_t count) {
  if (depth <= kMaxDecodeDepth) {
    bool done = false;
    TRY(decodeNumericRun(count, &done));
    if (done) return count > kMaxArrayLength ? fail("Array is too large") : ErrorCode::Ok;
  }
  const uint64_t start = ops.size();
  TRY(emit(op::kArray, count));
  ContainerLevel level(containerDepth, deepestContainer);
  for (uint32_t i = 0; i < count; ++i) TRY(decode());
  if (count > kMaxArrayLength) return fail("Array is too large");
  // An array of strings (or other leaves) only: one run of them.
  if (count != 0 && ops.size() == start + 2 + count) {
    const uint32_t* elements = ops.at(start + 2);
    uint32_t i = 0;
    while (i < count && elements[i] == op::kLeaf) ++i;
    if (i == count) {
      *ops.at(start) = op::kLeaves;
      ops.truncate(start + 2);
    }
  }
  return ErrorCode::Ok;
}

// When the next `count` terms are all small integers, integers, floats and
// big integers that fit 64 bits, they go to the tape as one run of numbers,
// the big integers in their lane and their places after the count. In the
// exact mode a float that needs a Float ends the run. The run is read in one
// pass, each byte once; a term of another kind, or one cut short, undoes
// what the run wrote and leaves the cursor where it was, for the general
// road, which reports it. Sets `done` only when the run is made.
ErrorCode Decoder::decodeNumericRun(uint32_t count, bool* done) {
  if (count == 0 || pos >= length) return ErrorCode::Ok;
  // Most lists are not numbers: look at the first tag before writing.
  const uint8_t first = data[pos];
  if (first != tag::kSmallInteger && first != tag::kInteger && first != tag::kNewFloat &&
      first != tag::kSmallBig) {
    return ErrorCode::Ok;
  }
  // A count larger than the rest of the input cannot be a run.
  if (count > remaining() / 2) return ErrorCode::Ok;
  const uint64_t opsBefore = ops.size();
  const uint64_t numbersBefore = numbers.size();
  const uint64_t bigsBefore = bigs.size();
  TRY(emit(op::kNumbers, count));
  TRY(emit(0));  // the count of big integers, for a mixed run
  TRY_ASSIGN(double* out, numbers.extend(count));
  const uint8_t* p = data + pos;
  const uint8_t* const stop = data + length;
  uint32_t bigCount = 0;
  uint32_t i = 0;
  for (; i < count; ++i) {
    if (p == stop) break;
    const uint8_t t = *p;
    const size_t left = static_cast<size_t>(stop - p) - 1;
    if (t == tag::kSmallInteger && left >= 1) {
      out[i] = p[1];
      p += 2;
    } else if (t == tag::kInteger && left >= 4) {
      out[i] = static_cast<int32_t>(readBigEndian32(p + 1));
      p += 5;
    } else if (t == tag::kNewFloat && left >= 8) {
      out[i] = readFloatBits(p + 1);
      if (floatOp(out[i]) != op::kNumber) break;
      p += 9;
    } else if (t == tag::kSmallBig && left >= 2 && left - 2 >= p[1] && p[1] <= maxBigIntBytes) {
      int64_t v;
      if (!bigFitsInt64(p + 3, p[1], p[2], &v)) break;
      if (safeBigsAsNumbers && isSafeInteger(v)) {
        out[i] = static_cast<double>(v);
        p += 3 + p[1];
        continue;
      }
      TRY(bigs.push(v));
      TRY(ops.push(i));
      out[i] = 0;
      ++bigCount;
      p += 3 + p[1];
    } else {
      break;
    }
  }
  if (i != count) {
    ops.truncate(opsBefore);
    numbers.truncate(numbersBefore);
    bigs.truncate(bigsBefore);
    return ErrorCode::Ok;
  }
  uint32_t* head = ops.at(opsBefore);
  if (bigCount == 0) {
    ops.truncate(opsBefore + 2);  // kNumbers n
  } else {
    head[0] = bigintsAsStrings ? op::kMixedText : op::kMixed;
    head[2] = bigCount;
  }
  pos = static_cast<uint64_t>(p - data);
  *done = true;
  return ErrorCode::Ok;
}

// A tuple: in the exact mode the array that follows is made a Tuple.
ErrorCode Decoder::decodeTupleOf(uint32_t arity) {
  if (exact) TRY(emit(op::kTuple));
  return decodeArray(arity);
}

ErrorCode Decoder::decodeSmallTuple() {
  TRY_ASSIGN(const uint8_t arity, read8());
  return decodeTupleOf(arity);
}

ErrorCode Decoder::decodeLargeTuple() {
  TRY_ASSIGN(const uint32_t arity, read32());
  return decodeTupleOf(arity);
}

// The plain mapping accepts proper lists only: the tail must be NIL_EXT.
// The exact one reads any other tail as a term, and the list becomes an
// ImproperList: kImproper goes before the array already on the tape.
ErrorCode Decoder::decodeList() {
  TRY_ASSIGN(const uint32_t count, read32());
  const uint64_t start = ops.size();
  TRY(decodeArray(count));
  if (pos >= length) return ErrorCode::BufferSizeMismatch;
  if (data[pos] == tag::kNil) {
    ++pos;
    return ErrorCode::Ok;
  }
  if (!exact) return fail("Invalid tail");
  const uint64_t end = ops.size();
  TRY_ASSIGN(uint32_t* const grown, ops.extend(1));
  (void)grown;
  uint32_t* at = ops.at(start);
  memmove(at + 1, at, (end - start) * sizeof *at);
  *at = op::kImproper;
  ContainerLevel level(containerDepth, deepestContainer);
  return decode();
}

// Each pair becomes an own data property, defined rather than assigned, as
// JSON.parse makes it: no setter runs, and a key "__proto__" is an ordinary
// property. A key that is not a string names the property its string form
// spells; a later pair with the same name replaces the value in place.
// In the exact mode a map becomes a Map, its keys decoded as any other term.
ErrorCode Decoder::decodeMap() {
  TRY_ASSIGN(const uint32_t count, read32());
  TRY(emit(exact ? op::kJsMap : op::kMap, count));
  ContainerLevel level(containerDepth, deepestContainer);
  uint32_t* predicted = count != 0 && count <= DecoderCache::kPredictedSize
                            ? ctx.decoder.predictedKeys[count - 1]
                            : nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    if (predicted == nullptr) {
      TRY(decodeKey(KeptKeys::kNone, nullptr));
    } else if (!exact && skipPredictedKey(predicted[i])) {
      TRY(emit(op::kKept, predicted[i]));
    } else {
      // In the plain mapping a text key was just checked against the
      // prediction: it is looked up at once.
      uint32_t kept = KeptKeys::kNone;
      TRY(decodeKey(exact ? predicted[i] : KeptKeys::kNone, &kept));
      predicted[i] = kept;
    }
    TRY(decode());
  }
  return ErrorCode::Ok;
}

// Whether the key at the cursor is a binary or an atom spelling the kept
// key `guess` (the one an earlier map of this size had here), as most keys
// of maps of one kind are; if so, the cursor moves past it. Any other key,
// and an atom that is a constant, is left to decodeKey.
bool Decoder::skipPredictedKey(uint32_t guess) {
  if (guess == KeptKeys::kNone || depth > kMaxDecodeDepth) return false;
  const uint8_t* p = data + pos;
  const uint64_t left = remaining();
  uint32_t header;
  uint32_t n;
  uint8_t form;
  if (left >= 5 && p[0] == tag::kBinary) {
    header = 5;
    n = readBigEndian32(p + 1);
    form = textForm(TextEncoding::Utf8, false);
  } else if (left >= 2 && (p[0] == tag::kSmallAtomUtf8 || p[0] == tag::kSmallAtom)) {
    header = 2;
    n = p[1];
    form = textForm(p[0] == tag::kSmallAtom ? TextEncoding::Latin1 : TextEncoding::Utf8, false);
  } else if (left >= 3 && (p[0] == tag::kAtomUtf8 || p[0] == tag::kAtom)) {
    header = 3;
    n = (uint32_t{p[1]} << 8) | p[2];
    form = textForm(p[0] == tag::kAtom ? TextEncoding::Latin1 : TextEncoding::Utf8, false);
  } else {
    return false;
  }
  if (header != 5 && left - header >= n && isSpecialAtomText(p + header, n)) return false;
  if (left - header < n || !ctx.decoder.keptKeys.holds(guess, p + header, n, form)) return false;
  pos += header + n;
  return true;
}

// A key that is a short binary or atom is looked up among the keys met so
// far in this call and refers to the one made first. Every other key, and
// every key that would fail, takes the general road, which reports the
// failure. (In the exact mode with binaries as Buffers, a binary key is a
// Buffer of its own, read as any other binary.)
ErrorCode Decoder::decodeKey(uint32_t predicted, uint32_t* kept) {
  if (depth > kMaxDecodeDepth || remaining() < 2) return decode();
  const uint8_t* p = data + pos;
  uint64_t header;
  uint32_t n;
  TextEncoding encoding;
  bool atom = true;
  switch (p[0]) {
    case tag::kBinary:
      if (exact && binaryBuffers) {
        ++pos;
        return decodeBinary();
      }
      if (remaining() < 5) return decode();
      header = 5;
      n = readBigEndian32(p + 1);
      encoding = TextEncoding::Utf8;
      atom = false;
      break;
    case tag::kSmallAtomUtf8:
    case tag::kSmallAtom:
      header = 2;
      n = p[1];
      encoding = p[0] == tag::kSmallAtom ? TextEncoding::Latin1 : TextEncoding::Utf8;
      break;
    case tag::kAtomUtf8:
    case tag::kAtom:
      if (remaining() < 3) return decode();
      header = 3;
      n = (uint32_t{p[1]} << 8) | p[2];
      encoding = p[0] == tag::kAtom ? TextEncoding::Latin1 : TextEncoding::Utf8;
      break;
    default:
      return decode();
  }
  if (remaining() - header < n) return decode();
  const uint8_t* text = p + header;
  // An atom that is not UTF-8 is refused on the general road (in the exact
  // mode; the plain mapping takes it as a binary's bytes).
  if (exact && atom && encoding == TextEncoding::Utf8 && !isValidUtf8(text, n)) return decode();
  // The atoms that are constants are not texts (in the plain mapping nil
  // and null name the property "null"); they too take the general road.
  if (atom && isConstantAtomText(text, n, exact)) return decode();
  if (n > KeyCache::kMaxKeyLength) {
    // A long binary key names the property it spells, Buffers or not.
    if (atom || !binaryBuffers) return decode();
    pos += header + n;
    TRY_ASSIGN(napi_value key, makeText(text, n, TextEncoding::Utf8));
    return emitLeaf(key);
  }
  pos += header + n;
  const bool exactAtom = exact && atom;
  return emitCachedText(text, n, textForm(encoding, exactAtom), exactAtom ? op::kAtom : op::kKey,
                        predicted, kept);
}

// The property key of a short text.
Result<napi_value> Decoder::makePropertyKey(const uint8_t* text, uint32_t n, uint8_t form) {
  napi_value key;
  const char* chars = reinterpret_cast<const char*>(text);
  if ((form & 1) != 0 || isAscii(text, n)) {
    TRY_NAPI(createPropertyKeyLatin1(ctx.env, chars, n, &key));
  } else {
    TRY_NAPI(createPropertyKeyUtf8(ctx.env, chars, n, &key));
  }
  return key;
}

// A short text made once per call: `operation` (kKey for a string, kAtom
// for an atom) refers to the leaf that holds it, made at its
// first use.
ErrorCode Decoder::emitCachedText(const uint8_t* text, uint32_t n, uint8_t form,
                                  uint32_t operation, uint32_t predicted, uint32_t* keptAs) {
  // Property keys and the names of atoms first come from the environment's
  // kept ones, and are kept while there is room (an atom's form tells it
  // from a string of its text); the builder keeps the atom it makes of a
  // kept name with it. A key predicted from an earlier map is only
  // compared; `keptAs` learns the kept key used.
  {
    const uint32_t keptOp = operation == op::kKey ? op::kKept : op::kKeptAtom;
    KeptKeys& kept = ctx.decoder.keptKeys;
    if (predicted != KeptKeys::kNone && kept.holds(predicted, text, n, form)) {
      if (keptAs != nullptr) *keptAs = predicted;
      return emit(keptOp, predicted);
    }
    const KeptKeys::Lookup found = kept.find(text, n, form);
    if (found.index != KeptKeys::kNone) {
      if (keptAs != nullptr) *keptAs = found.index;
      return emit(keptOp, found.index);
    }
    if (found.slot != KeptKeys::kNone) {
      TRY_ASSIGN(napi_value key, makePropertyKey(text, n, form));
      const uint32_t index = kept.add(found, text, n, form);
      if (index != KeptKeys::kNone) {
        napi_value array;
        TRY_NAPI(napi_get_reference_value(ctx.env, ctx.decoder.keptArray, &array));
        TRY_NAPI(napi_set_element(ctx.env, array, index, key));
        if (keptAs != nullptr) *keptAs = index;
        return emit(keptOp, index);
      }
    }
  }
  KeyCache::Entry* entry = keys.find(text, n, form);
  if (entry == nullptr || !entry->made) {
    TRY_ASSIGN(napi_value key, makePropertyKey(text, n, form));
    const uint32_t leaf = leaves.size() - kReservedLeaves;
    TRY(leaves.push(key));
    if (entry == nullptr) return emit(operation, leaf);
    entry->made = true;
    entry->leaf = leaf;
  }
  return emit(operation, entry->leaf);
}

// NEW_FUN_EXT, in the exact mode: Size(4) Arity(1) Uniq(16) Index(4)
// NumFree(4) Module(atom) OldIndex(integer) OldUniq(integer) Pid(term)
// Free(NumFree terms). Read as OTP 25 reads it: the size is not looked at
// (the writer gives the true one), the pid may be any term (Erlang
// neither checks nor compares it). The module, arity, index and uniq go
// to the tape after kFun; the old index, old uniq, pid and free values
// follow as one array.
ErrorCode Decoder::decodeNewFun() {
  if (remaining() < 4) return ErrorCode::BufferSizeMismatch;
  pos += 4;  // the size
  TRY_ASSIGN(const uint8_t arity, read8());
  if (remaining() < 16) return ErrorCode::BufferSizeMismatch;
  const uint8_t* uniq = data + pos;
  pos += 16;
  TRY_ASSIGN(const uint32_t index, read32());
  TRY_ASSIGN(const uint32_t freeCount, read32());
  if (freeCount > kMaxArrayLength - 3) return fail("Array is too large");
  TRY_ASSIGN(napi_value module, decodeAtomValue());
  TRY(emit(op::kFun));
  TRY(leaves.push(module));
  TRY(numbers.push(arity));
  TRY(numbers.push(index));
  TRY(emitBytes(uniq, 16));
  TRY(emit(op::kArray, 3 + freeCount));
  ContainerLevel level(containerDepth, deepestContainer);
  TRY(decodeFunWord());
  TRY(decodeFunWord());
  TRY(decode());
  for (uint32_t i = 0; i < freeCount; ++i) TRY(decode());
  return ErrorCode::Ok;
}

// A local fun's old index or old uniq: an integer term of any form whose
// value a 64-bit Erlang node holds as a small integer (-2^59 to 2^59 - 1;
// a wider one is SignificantBitError). Erlang keeps its low 32 bits, as a
// signed number, and so does the exact mode: the Fun then writes back the
// bytes Erlang writes for it.
ErrorCode Decoder::decodeFunWord() {
  static constexpr uint8_t kIntegerTags[] = {tag::kSmallInteger, tag::kInteger, tag::kSmallBig,
                                             tag::kLargeBig};
  TRY(ensureNextTagOneOf(kIntegerTags, sizeof(kIntegerTags)));
  if (depth > kMaxDecodeDepth) return fail("Reached nesting limit");
  const uint64_t at = pos;
  const uint8_t tagByte = data[pos++];
  int64_t value;
  if (tagByte == tag::kSmallInteger) {
    TRY_ASSIGN(const uint8_t small, read8());
    value = small;
  } else if (tagByte == tag::kInteger) {
    TRY_ASSIGN(const uint32_t bits, read32());
    value = static_cast<int32_t>(bits);
  } else {
    uint32_t count;
    if (tagByte == tag::kSmallBig) {
      TRY_ASSIGN(count, read8());
    } else {
      TRY_ASSIGN(count, read32());
    }
    TRY_ASSIGN(const uint8_t sign, read8());
    if (remaining() < count) return ErrorCode::BufferSizeMismatch;
    uint64_t magnitude = 0;
    bool wide = false;
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t digit = data[pos + i];
      if (i < 8) {
        magnitude |= uint64_t{digit} << (8 * i);
      } else if (digit != 0) {
        wide = true;
      }
    }
    constexpr uint64_t kSmallLimit = uint64_t{1} << 59;
    if (wide || magnitude > (sign != 0 ? kSmallLimit : kSmallLimit - 1)) {
      pos = at;  // the error's offset is the integer's
      return ErrorCode::SignificantBitError;
    }
    pos += count;
    value = sign != 0 ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  }
  return emitNumber(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value))));
}
