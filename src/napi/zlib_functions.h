// zlib's one-shot functions, found when first needed instead of linked.
//
// Node.js carries its own zlib and exports its symbols, so an add-on linked
// against nothing works there; Bun and Deno export no zlib, and an add-on that
// relies on the host for it dies on its first compressed term with an
// unresolved symbol. So the add-on looks the functions up itself: first in the
// process (Node's own copy), else in the system's shared zlib. When neither
// has them, every compressed term gets a thrown Error naming the reason.
#pragma once

#include <zlib.h>

struct ZlibFunctions {
  // Null when zlib could not be found; then `unavailable` says why.
  decltype(&::compress2) compress2 = nullptr;
  decltype(&::compressBound) compressBound = nullptr;
  decltype(&::uncompress2) uncompress2 = nullptr;
  const char* unavailable = nullptr;

  bool ok() const { return unavailable == nullptr; }
};

// Looks zlib up on the first call, from any thread; later calls give the
// same answer. The record and its message live as long as the process.
const ZlibFunctions& zlibFunctions();
