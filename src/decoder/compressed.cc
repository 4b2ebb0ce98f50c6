// Compressed terms: tag 80, the 4-byte size of the term inside, and a zlib
// stream that inflates to exactly that many bytes.
#include "../napi/zlib_functions.h"
#include "decoder.h"

// The inflated bytes are released when this case returns, while the cursor
// stays in them, so nothing may be read after a compressed term. It is
// therefore accepted only as the top-level term, where nothing follows it.
// Anywhere deeper, inside a container or as the content of another
// compressed term, it is refused before it is inflated, as Erlang refuses
// it: layers of compression would multiply the output of a few input bytes.
ErrorCode Decoder::decodeCompressed() {
  if (depth != 1) return fail("Nested compressed term is not supported");
  const ZlibFunctions& zlib = zlibFunctions();
  if (!zlib.ok()) return fail(zlib.unavailable);
  TRY_ASSIGN(const uint32_t size, read32());
  const Result<Block> allocated = allocator.allocBytes(size);
  if (!allocated.ok()) return fail("Out of memory");
  const OwnedBlock inflated{allocated.value};

  uLongf written = size;
  const int status = zlib.uncompress(inflated.data(), &written, data + pos,
                                     static_cast<uLong>(remaining()));
  // A stream whose content is shorter than the declared size is refused too,
  // as Erlang refuses it: the bytes zlib did not write are never read.
  if (status != Z_OK || written != size) return fail("Failed to uncompress");
  keys.clear();
  data = inflated.data();
  length = size;
  pos = 0;
  return decode();
}
