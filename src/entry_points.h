// The native functions behind the exports decode/unpack and encode/pack
// (src/entry_points.js), which read their options first.
#pragma once

#include "napi/ctx.h"

// readTerm(input): the term in the bytes.
Result<napi_value> decodeEntry(Ctx& ctx, const CbArgs& args);
// writeSharedTape(segments, side) and writeOwnTape(holder, segments, side):
// the Buffer of the walk's tape (in the shared holder, or in one of its
// own) with its segments and side values; for a small output, undefined,
// the bytes being in the output window and their length in the shared
// counts (OUTPUT_BYTES).
Result<napi_value> encodeSharedEntry(Ctx& ctx, napi_callback_info info);
Result<napi_value> encodeOwnEntry(Ctx& ctx, napi_callback_info info);
// writePiece(first, segments, side): writes the shared tape as it is now,
// with its segments and side values, after the pieces before it (the first
// starts the output), for the walk to fill the tape again; the call's last
// piece is written by writeSharedTape.
Result<napi_value> encodePieceEntry(Ctx& ctx, const CbArgs& args);
// Ends the writer of a walk's pieces, if any.
void endPieces(EncoderCache& cache);
