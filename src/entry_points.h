// The functions behind the exports: decode/unpack and encode/pack.
#pragma once

#include "napi/ctx.h"

Result<napi_value> decodeEntry(Ctx& ctx, napi_value input, napi_value options);
Result<napi_value> encodeEntry(Ctx& ctx, napi_value value, napi_value options);
