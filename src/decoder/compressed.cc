// Compressed terms: tag 80, the 4-byte size of the term inside, and a zlib
// stream that inflates to exactly that many bytes.
#include "../napi/zlib_functions.h"
#include "decoder.h"

// The term inside is read whole, to its last inflated byte, before the
// inflated bytes are released; the cursor then goes back to the input,
// after the zlib stream. A compressed term is accepted only as the
// top-level term. Anywhere deeper, inside a container or as the content of another
// compressed term, it is refused before it is inflated, as Erlang refuses
// it: layers of compression would multiply the output of a few input bytes.
ErrorCode Decoder::decodeCompressed() {
  if (depth != 1) return fail("Nested compressed term is not supported");
  const ZlibFunctions& zlib = zlibFunctions();
  if (!zlib.ok()) return fail(zlib.unavailable);
  TRY_ASSIGN(const uint32_t size, read32());
  if (size > maxInflated) {
    return failLimit("The compressed term inflates to %llu bytes, more than maxInflated (%llu)",
                     size, maxInflated);
  }
  const Result<Block> allocated = allocator.allocBytes(size);
  if (!allocated.ok()) return fail("Out of memory");
  const OwnedBlock inflated{allocated.value};

  uLongf written = size;
  uLong consumed = static_cast<uLong>(remaining());
  const int status = zlib.uncompress2(inflated.data(), &written, data + pos, &consumed);
  // A stream whose content is shorter than the declared size is refused too,
  // as Erlang refuses it: the bytes zlib did not write are never read.
  if (status != Z_OK || written != size) return fail("Failed to uncompress");
  const uint8_t* const outer = data;
  const uint64_t outerLength = length;
  const uint64_t streamEnd = pos + consumed;
  keys.clear();
  shortTexts.clear();
  data = inflated.data();
  length = size;
  pos = 0;
  inInflated = true;
  ErrorCode term = raise(decode());
  if (term == ErrorCode::Ok && pos != length) term = fail("BufferSizeMismatch: Items leftover.");
  inInflated = false;
  // The cursor goes back to the input, after the zlib stream: what follows
  // the stream is not part of the term.
  data = outer;
  length = outerLength;
  pos = streamEnd;
  keys.clear();  // their entries point into the inflated bytes
  shortTexts.clear();
  topCompressed = true;
  return term;
}
