#include "float_text.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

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

// The number's exact value, rounded once. The C library cannot be trusted
// with this everywhere: Windows' strtod reads no hexadecimal text and has
// rounded some decimal text wrongly, and strtod follows the process's
// locale. The text is at most 31 characters, so exact integer arithmetic on
// a few hundred words is cheap, and old-style floats are rare.

// A natural number of at most kWords 32-bit words, least significant first.
// The largest value made here is below 2^1300 (10^355, or 31 digits shifted
// by 1077 bits, and the divisor shifted by 60 more), far inside.
struct Natural {
  static constexpr int kWords = 64;
  uint32_t word[kWords];
  int used = 0;  // words in use; the top one is not zero

  explicit Natural(uint32_t v) {
    if (v != 0) word[used++] = v;
  }

  // this = this * m + a
  void multiplyAdd(uint32_t m, uint32_t a) {
    uint64_t carry = a;
    for (int i = 0; i < used; ++i) {
      const uint64_t t = uint64_t{word[i]} * m + carry;
      word[i] = static_cast<uint32_t>(t);
      carry = t >> 32;
    }
    if (carry != 0 && used < kWords) word[used++] = static_cast<uint32_t>(carry);
  }

  void shiftLeft(int bits) {
    if (used == 0 || bits == 0) return;
    const int words = bits / 32;
    const int rest = bits % 32;
    int top = used + words + (rest != 0 ? 1 : 0);
    if (top > kWords) top = kWords;
    for (int i = top - 1; i >= 0; --i) {
      const int from = i - words;
      const uint64_t high = from >= 0 && from < used ? word[from] : 0;
      const uint64_t low = from - 1 >= 0 && from - 1 < used ? word[from - 1] : 0;
      word[i] = rest == 0 ? static_cast<uint32_t>(high)
                          : static_cast<uint32_t>((high << rest) | (low >> (32 - rest)));
    }
    used = top;
    trim();
  }

  // this -= other, which is at most this.
  void subtract(const Natural& other) {
    int64_t borrow = 0;
    for (int i = 0; i < used; ++i) {
      int64_t t = int64_t{word[i]} - borrow - (i < other.used ? int64_t{other.word[i]} : 0);
      borrow = t < 0 ? 1 : 0;
      if (t < 0) t += int64_t{1} << 32;
      word[i] = static_cast<uint32_t>(t);
    }
    trim();
  }

  int bitLength() const {
    return used == 0 ? 0 : 32 * (used - 1) + std::bit_width(word[used - 1]);
  }

  int compare(const Natural& other) const {
    if (used != other.used) return used < other.used ? -1 : 1;
    for (int i = used - 1; i >= 0; --i) {
      if (word[i] != other.word[i]) return word[i] < other.word[i] ? -1 : 1;
    }
    return 0;
  }

 private:
  void trim() {
    while (used > 0 && word[used - 1] == 0) --used;
  }
};

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// num / den (neither zero) rounded to the nearest double, ties to even.
// The quotient is taken to 56 or 57 bits, then cut to the 53 of a double
// (fewer below the normal range) with the next bit and whether anything
// after it is not zero.
double roundQuotient(Natural num, Natural den) {
  // num / den lies in (2^(b-1), 2^(b+1)); scaled by 2^-e it lies in
  // (2^55, 2^57), unless e had to be raised to stay within the subnormals.
  const int b = num.bitLength() - den.bitLength();
  const int e = std::max(b - 56, -1077);
  if (e >= 0) {
    den.shiftLeft(e);
  } else {
    num.shiftLeft(-e);
  }
  uint64_t q = 0;
  for (int i = 60; i >= 0; --i) {
    Natural step = den;
    step.shiftLeft(i);
    if (num.compare(step) >= 0) {
      num.subtract(step);
      q |= uint64_t{1} << i;
    }
  }
  if (q == 0) return 0.0;
  bool sticky = num.used != 0;
  // The double is m * 2^f, m below 2^53, f at least -1074.
  const int length = std::bit_width(q);
  const int f = std::max(e + length - 53, -1074);
  const int shift = f - e;  // 3 to 5: see above
  uint64_t m = q >> shift;
  const bool half = ((q >> (shift - 1)) & 1) != 0;
  sticky = sticky || (q & ((uint64_t{1} << (shift - 1)) - 1)) != 0;
  if (half && (sticky || (m & 1) != 0)) ++m;
  int exponent = f;
  if (m == uint64_t{1} << 53) {
    m >>= 1;
    ++exponent;
  }
  if (exponent > 971) return kInfinity;  // beyond (2^53 - 1) * 2^971
  return std::ldexp(static_cast<double>(m), exponent);
}

// Reads the exponent's decimal digits, with its sign; beyond any exponent
// that matters it stops growing.
int readExponent(const char* p) {
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  int exponent = 0;
  for (; *p != '\0'; ++p) {
    if (exponent < 100000) exponent = exponent * 10 + (*p - '0');
  }
  return negative ? -exponent : exponent;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// The value of a text as cleanNumber writes it: decimal digits with at most
// one point and an optional e exponent, or 0x, hexadecimal digits and an
// optional p exponent (of two).
double convert(const char* text) {
  const bool hex = text[0] == '0' && text[1] == 'x';
  const char* p = hex ? text + 2 : text;
  const char marker = hex ? 'p' : 'e';
  Natural digits(0);
  int significant = 0;  // digits after any leading zeros
  int fraction = 0;     // digits after the point
  bool point = false;
  for (; *p != '\0' && *p != marker; ++p) {
    if (*p == '.') {
      point = true;
      continue;
    }
    const int d = hexValue(*p);
    digits.multiplyAdd(hex ? 16 : 10, static_cast<uint32_t>(d));
    if (significant > 0 || d != 0) ++significant;
    if (point) ++fraction;
  }
  const int written = *p == marker ? readExponent(p + 1) : 0;
  if (digits.used == 0) return 0.0;
  if (hex) {
    // digits * 2^power, below 2^(bits + power), at least 2^(bits + power - 1).
    const int power = written - 4 * fraction;
    const int bits = digits.bitLength();
    if (bits + power > 1024) return kInfinity;
    if (bits + power <= -1075) return 0.0;  // below half the least subnormal
    Natural den(1);
    if (power >= 0) {
      digits.shiftLeft(power);
    } else {
      den.shiftLeft(-power);
    }
    return roundQuotient(digits, den);
  }
  // digits * 10^power, below 10^(significant + power), at least a tenth of it.
  const int power = written - fraction;
  if (significant + power > 310) return kInfinity;
  if (significant + power < -324) return 0.0;
  Natural den(1);
  for (int i = 0; i < power; ++i) digits.multiplyAdd(10, 0);
  for (int i = 0; i < -power; ++i) den.multiplyAdd(10, 0);
  return roundQuotient(digits, den);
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
