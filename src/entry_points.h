// The native functions behind the exports decode/unpack and encode/pack
// (src/entry_points.js), which read their options first.
#pragma once

#include "napi/ctx.h"

// readTerm(input): the term in the bytes.
Result<napi_value> decodeEntry(Ctx& ctx, const CbArgs& args);
// writeSharedTape(segments, side, slab) and writeOwnTape(holder, segments,
// side, slab): the Buffer of the walk's tape (in the shared holder, or in
// one of its own) with its segments and side values; for an output made in
// JavaScript, undefined, the bytes being in the output window or, pooled,
// in the slab, and their length and place in src/encoder/output.js's state
// (the outputSlot table).
Result<napi_value> encodeSharedEntry(Ctx& ctx, napi_callback_info info);
Result<napi_value> encodeOwnEntry(Ctx& ctx, napi_callback_info info);
// writePiece(first, segments, side): writes the shared tape as it is now,
// with its segments and side values, after the pieces before it (the first
// starts the output), for the walk to fill the tape again; the call's last
// piece is written by writeSharedTape.
Result<napi_value> encodePieceEntry(Ctx& ctx, const CbArgs& args);
// Ends the writer of a walk's pieces, if any.
void endPieces(EncoderCache& cache);
