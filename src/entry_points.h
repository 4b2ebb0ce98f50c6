// The native functions behind the exports decode/unpack and encode/pack
// (src/entry_points.js), which read their options first.
#pragma once

#include "napi/ctx.h"

// readTerm(input): the term in the bytes.
Result<napi_value> decodeEntry(Ctx& ctx, napi_value input, napi_value unused);
// writeTape(holder): the Buffer of the walk's tape; for a small output, its
// length, the bytes being in the output window.
Result<napi_value> encodeEntry(Ctx& ctx, napi_value holder, napi_value unused);
