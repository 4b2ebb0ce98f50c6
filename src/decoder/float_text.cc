#include "float_text.h"

#include <locale.h>
#include <stdlib.h>

#include <cmath>

namespace {

bool isDecimalDigit(uint8_t c) { return c >= '0' && c <= '9'; }

bool isHexDigit(uint8_t c) {
  return isDecimalDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Case-insensitive comparison of the whole text with a lower-case word.
bool equalsWord(const uint8_t* text, size_t length, const char* word) {
  size_t i = 0;
  for (; word[i] != '\0'; ++i) {
    if (i >= length) return false;
    uint8_t c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<uint8_t>(c + ('a' - 'A'));
    if (c != static_cast<uint8_t>(word[i])) return false;
  }
  return i == length;
}

// Copies the number into `out` without its underscores, checking the grammar:
// digits with at most one point and at least one digit, then an optional
// exponent marker, optional sign and at least one decimal digit. An underscore
// must stand between two digits of the base.
bool cleanNumber(const uint8_t* text, size_t length, bool hex, char* out) {
  bool (*const isDigit)(uint8_t) = hex ? isHexDigit : isDecimalDigit;
  const uint8_t marker = hex ? 'p' : 'e';
  size_t i = 0;
  size_t k = 0;
  if (hex) {
    out[k++] = '0';
    out[k++] = 'x';
    i = 2;
  }
  auto underscoreOk = [&](size_t at) {
    return at > 0 && at + 1 < length && isDigit(text[at - 1]) && isDigit(text[at + 1]);
  };
  size_t digits = 0;
  bool point = false;
  for (; i < length; ++i) {
    const uint8_t c = text[i];
    if (isDigit(c)) {
      out[k++] = static_cast<char>(c);
      ++digits;
    } else if (c == '_') {
      if (!underscoreOk(i)) return false;
    } else if (c == '.' && !point) {
      point = true;
      out[k++] = '.';
    } else if ((c | 0x20) == marker) {
      break;
    } else {
      return false;
    }
  }
  if (digits == 0) return false;
  if (i < length) {
    out[k++] = static_cast<char>(marker);
    ++i;
    if (i < length && (text[i] == '+' || text[i] == '-')) out[k++] = static_cast<char>(text[i++]);
    if (i >= length || !isDecimalDigit(text[i])) return false;
    for (; i < length; ++i) {
      const uint8_t c = text[i];
      if (isDecimalDigit(c)) {
        out[k++] = static_cast<char>(c);
      } else if (c == '_') {
        if (!underscoreOk(i)) return false;
      } else {
        return false;
      }
    }
  }
  out[k] = '\0';
  return true;
}

// strtod in the C locale, whatever locale the process has chosen. glibc's
// strtod rounds correctly, ties to even, for decimal and hexadecimal text.
double convert(const char* text) {
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return strtod_l(text, nullptr, cLocale);
}

}  // namespace

bool parseFloatText(const uint8_t* text, size_t length, double* out) {
  bool negative = false;
  if (length > 0 && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    ++text;
    --length;
  }
  if (length == 0) return false;
  if (equalsWord(text, length, "inf") || equalsWord(text, length, "infinity")) {
    *out = negative ? -HUGE_VAL : HUGE_VAL;
    return true;
  }
  if (equalsWord(text, length, "nan")) {
    *out = NAN;
    return true;
  }
  const bool hex = length >= 2 && text[0] == '0' && (text[1] | 0x20) == 'x';
  char clean[40];  // the field holds at most 31 characters
  if (!cleanNumber(text, length, hex, clean)) return false;
  const double magnitude = convert(clean);
  *out = negative ? -magnitude : magnitude;
  return true;
}
