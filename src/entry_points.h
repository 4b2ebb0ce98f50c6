// The native functions behind the exports decode/unpack and encode/pack
// (src/entry_points.js), which read their options first.
#pragma once

#include "napi/ctx.h"

// readTerm(input): the term in the bytes.
Result<napi_value> decodeEntry(Ctx& ctx, const CbArgs& args);
// writeTape(holder, segments, side): the Buffer of the walk's tape (in the
// holder, or in the shared one when it is undefined) with its segments and
// side values; for a small output, its length, the bytes being in the
// output window.
Result<napi_value> encodeEntry(Ctx& ctx, const CbArgs& args);
// writePiece(first, segments, side): writes the shared tape as it is now,
// with its segments and side values, after the pieces before it (the first
// starts the output), for the walk to fill the tape again; the call's last
// piece is written by writeTape.
Result<napi_value> encodePieceEntry(Ctx& ctx, const CbArgs& args);
// Ends the writer of a walk's pieces, if any.
void endPieces(EncoderCache& cache);
