// zlib's one-shot functions, found when first needed instead of linked.
//
// Node.js carries its own zlib and exports its symbols, so an add-on linked
// against nothing works there; Bun and Deno export no zlib, and an add-on that
// relies on the host for it dies on its first compressed term with an
// unresolved symbol. So the add-on looks the functions up itself, on every
// system: first in the process (Node's own copy), else in the system's shared
// zlib. When neither has them, every compressed term gets a thrown Error
// naming the reason.
#pragma once

// zlib's types and result code as zlib.h declares them (repeating a typedef
// of the same type is allowed), so that no zlib.h is needed to build: the
// add-on is built for systems that have none.
typedef unsigned char Bytef;
typedef unsigned long uLong;
typedef uLong uLongf;
#ifndef Z_OK
#define Z_OK 0
#define Z_DEFAULT_COMPRESSION (-1)
#endif

struct ZlibFunctions {
  using Compress2 = int (*)(Bytef* dest, uLongf* destLen, const Bytef* source, uLong sourceLen,
                            int level);
  using CompressBound = uLong (*)(uLong sourceLen);
  using Uncompress2 = int (*)(Bytef* dest, uLongf* destLen, const Bytef* source,
                              uLong* sourceLen);

  // Null when zlib could not be found; then `unavailable` says why.
  Compress2 compress2 = nullptr;
  CompressBound compressBound = nullptr;
  Uncompress2 uncompress2 = nullptr;
  const char* unavailable = nullptr;

  bool ok() const { return unavailable == nullptr; }
};

// Looks zlib up on the first call, from any thread; later calls give the
// same answer. The record and its message live as long as the process.
const ZlibFunctions& zlibFunctions();
