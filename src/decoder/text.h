// Whether bytes are plain ASCII, which the engine can take as one byte per
// character without decoding UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Whether the first and the last words of type Word of two runs are equal,
// for a length from sizeof(Word) to twice that: together they cover it.
template <typename Word>
inline bool sameEnds(const uint8_t* a, const uint8_t* b, size_t length) {
  Word a0, a1, b0, b1;
  memcpy(&a0, a, sizeof(Word));
  memcpy(&a1, a + length - sizeof(Word), sizeof(Word));
  memcpy(&b0, b, sizeof(Word));
  memcpy(&b1, b + length - sizeof(Word), sizeof(Word));
  return ((a0 ^ b0) | (a1 ^ b1)) == 0;
}

// Whether two runs of `length` bytes are equal. Short ones, as most map keys
// are, are compared a word or two at a time (overlapping words, each within
// the runs), longer ones by memcmp; no byte is read for an empty run.
inline bool sameBytes(const uint8_t* a, const uint8_t* b, size_t length) {
  if (length >= 8 && length <= 16) return sameEnds<uint64_t>(a, b, length);
  if (length >= 4 && length < 8) return sameEnds<uint32_t>(a, b, length);
  if (length < 4) {
    // The first, middle and last bytes are every byte of up to three.
    return length == 0 ||
           (a[0] == b[0] && a[length >> 1] == b[length >> 1] && a[length - 1] == b[length - 1]);
  }
  return memcmp(a, b, length) == 0;
}

// How a text's bytes spell its characters: Latin-1 (one byte a code point,
// as ATOM_EXT and SMALL_ATOM_EXT carry them) or UTF-8.
enum class TextEncoding : uint8_t { Utf8, Latin1 };

// Eight bytes at a time; the last word overlaps the one before it rather
// than ending byte by byte, and a text shorter than a word is read as two
// overlapping halves or its first, middle and last bytes.
inline bool isAscii(const uint8_t* bytes, size_t length) {
  if (length < 8) {
    if (length >= 4) {
      uint32_t first;
      uint32_t last;
      memcpy(&first, bytes, sizeof first);
      memcpy(&last, bytes + length - 4, sizeof last);
      return ((first | last) & 0x80808080u) == 0;
    }
    if (length == 0) return true;
    return ((bytes[0] | bytes[length >> 1] | bytes[length - 1]) & 0x80) == 0;
  }
  uint64_t seen = 0;
  size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    uint64_t word;
    memcpy(&word, bytes + i, sizeof word);
    seen |= word;
  }
  uint64_t last;
  memcpy(&last, bytes + length - 8, sizeof last);
  seen |= last;
  return (seen & 0x8080808080808080ull) == 0;
}

// Whether bytes are well-formed UTF-8 as Erlang reads an atom's: no
// sequence cut short, no overlong form, no surrogate, nothing beyond
// U+10FFFF. ASCII, the usual case, is told at once.
inline bool isValidUtf8(const uint8_t* bytes, size_t length) {
  if (isAscii(bytes, length)) return true;
  size_t i = 0;
  while (i < length) {
    const uint8_t b = bytes[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    size_t more;
    uint32_t c;
    uint32_t least;
    if (b >= 0xc2 && b <= 0xdf) {
      more = 1, c = b & 0x1f, least = 0x80;
    } else if (b >= 0xe0 && b <= 0xef) {
      more = 2, c = b & 0x0f, least = 0x800;
    } else if (b >= 0xf0 && b <= 0xf4) {
      more = 3, c = b & 0x07, least = 0x10000;
    } else {
      return false;  // a continuation byte first, C0, C1, or F5 and above
    }
    if (length - i - 1 < more) return false;
    for (size_t k = 1; k <= more; ++k) {
      const uint8_t next = bytes[i + k];
      if ((next & 0xc0) != 0x80) return false;
      c = (c << 6) | (next & 0x3f);
    }
    if (c < least || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)) return false;
    i += 1 + more;
  }
  return true;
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
inline size_t codePoints(const uint8_t* text, size_t length, TextEncoding encoding) {
  if (encoding == TextEncoding::Latin1) return length;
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
inline uint8_t textForm(TextEncoding encoding, bool exactAtom) {
  return static_cast<uint8_t>((encoding == TextEncoding::Latin1 ? 1 : 0) | (exactAtom ? 2 : 0));
}
