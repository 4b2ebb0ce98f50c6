// The Buffers that encode returns. A short one is a view of an ArrayBuffer
// that many of them share, as Node.js's own Buffer.from does for short
// strings: creating a Buffer of its own memory costs far more than a short
// term takes to encode. A longer one gets memory of its own. (A pooled
// Buffer keeps its pool alive: at most 16 KiB, as for Node.js's 8 KiB pool.)
#pragma once

#include "ctx.h"

// Outputs up to this length share the pool; the pool holds kPoolSize bytes.
constexpr size_t kPooledLength = 4096;
constexpr size_t kPoolSize = 16 * 1024;

// A new Buffer holding a copy of the bytes.
Result<napi_value> newBuffer(const Ctx& ctx, const uint8_t* bytes, size_t length);
