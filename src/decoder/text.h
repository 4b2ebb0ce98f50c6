// Whether bytes are plain ASCII, which the engine can take as one byte per
// character without decoding UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

inline bool isAscii(const uint8_t* bytes, size_t length) {
  uint64_t seen = 0;
  size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    uint64_t word;
    memcpy(&word, bytes + i, sizeof word);
    seen |= word;
  }
  for (; i < length; ++i) seen |= bytes[i];
  return (seen & 0x8080808080808080ull) == 0;
}

// The atom texts that stand for JavaScript constants: true, false, nil, null.
inline bool isSpecialAtomText(const uint8_t* text, size_t length) {
  switch (length) {
    case 3: return memcmp(text, "nil", 3) == 0;
    case 4: return memcmp(text, "true", 4) == 0 || memcmp(text, "null", 4) == 0;
    case 5: return memcmp(text, "false", 5) == 0;
    default: return false;
  }
}

// The characters of Latin-1 text (one a byte) or of UTF-8 text (the bytes
// that do not continue a sequence).
inline size_t codePoints(const uint8_t* text, size_t length, bool latin1) {
  if (latin1) return length;
  size_t count = 0;
  for (size_t i = 0; i < length; ++i) count += (text[i] & 0xc0) != 0x80 ? 1 : 0;
  return count;
}

// The atoms that are JavaScript constants: true, false and nil, and in the
// plain mapping null as well.
inline bool isConstantAtomText(const uint8_t* text, size_t length, bool exact) {
  if (!isSpecialAtomText(text, length)) return false;
  return !exact || text[1] != 'u';
}

// How the key cache tells texts apart (key_cache.h): Latin-1 or UTF-8, and
// in the exact mode atoms from binaries, which are different values there.
inline uint8_t textForm(bool latin1, bool exactAtom) {
  return static_cast<uint8_t>((latin1 ? 1 : 0) | (exactAtom ? 2 : 0));
}
