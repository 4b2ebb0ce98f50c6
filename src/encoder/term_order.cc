// Erlang's term order over encoded terms (term_order.h).
#include "term_order.h"

#include <cstdlib>
#include <cstring>

#include "../decoder/float_text.h"
#include "protocol.h"  // generated from src/format/protocol.js

namespace {

uint32_t be16(const uint8_t* p) { return (uint32_t{p[0]} << 8) | p[1]; }
uint32_t be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// The classes of the term order, smallest first.
enum Rank : int {
  kNumberRank,
  kAtomRank,
  kReferenceRank,
  kFunRank,
  kPortRank,
  kPidRank,
  kTupleRank,
  kMapRank,
  kNilRank,
  kListRank,
  kBitstringRank,
  kNoRank,
};

Rank rankOf(uint8_t t) {
  switch (t) {
    case tag::kSmallInteger:
    case tag::kInteger:
    case tag::kSmallBig:
    case tag::kLargeBig:
    case tag::kNewFloat:
    case tag::kFloat:
      return kNumberRank;
    case tag::kAtom:
    case tag::kSmallAtom:
    case tag::kAtomUtf8:
    case tag::kSmallAtomUtf8:
      return kAtomRank;
    case tag::kNewerReference:
      return kReferenceRank;
    case tag::kExport:
    case tag::kNewFun:
      return kFunRank;
    case tag::kNewPort:
    case tag::kV4Port:
      return kPortRank;
    case tag::kNewPid:
      return kPidRank;
    case tag::kSmallTuple:
    case tag::kLargeTuple:
      return kTupleRank;
    case tag::kMap:
      return kMapRank;
    case tag::kNil:
      return kNilRank;
    case tag::kList:
    case tag::kString:
      return kListRank;
    case tag::kBinary:
    case tag::kBitBinary:
      return kBitstringRank;
    default:
      return kNoRank;
  }
}

bool has(const uint8_t* p, const uint8_t* end, uint64_t n) {
  return p <= end && static_cast<uint64_t>(end - p) >= n;
}

// The end of the atom at p (any of the four forms).
const uint8_t* skipAtom(const uint8_t* p, const uint8_t* end) {
  if (!has(p, end, 2)) return nullptr;
  switch (p[0]) {
    case tag::kSmallAtom:
    case tag::kSmallAtomUtf8:
      return has(p, end, 2 + uint64_t{p[1]}) ? p + 2 + p[1] : nullptr;
    case tag::kAtom:
    case tag::kAtomUtf8:
      if (!has(p, end, 3)) return nullptr;
      return has(p, end, 3 + uint64_t{be16(p + 1)}) ? p + 3 + be16(p + 1) : nullptr;
    default:
      return nullptr;
  }
}

// `count` terms from p.
const uint8_t* skipTerms(const uint8_t* p, const uint8_t* end, uint64_t count) {
  for (uint64_t i = 0; i < count && p != nullptr; ++i) p = skipTerm(p, end);
  return p;
}

// Fixed-width fields after an atom.
const uint8_t* skipAtomThen(const uint8_t* p, const uint8_t* end, uint64_t fields) {
  p = skipAtom(p, end);
  return p != nullptr && has(p, end, fields) ? p + fields : nullptr;
}

// An integer as sign and magnitude bytes, least significant first.
struct Integer {
  bool negative;
  uint8_t small[8];
  const uint8_t* digits;
  uint32_t count;
};

Integer integerOf(const uint8_t* p) {
  Integer n{};
  if (p[0] == tag::kSmallInteger || p[0] == tag::kInteger) {
    const int64_t v = p[0] == tag::kSmallInteger ? p[1] : static_cast<int32_t>(be32(p + 1));
    n.negative = v < 0;
    uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    for (int i = 0; i < 8; ++i) n.small[i] = static_cast<uint8_t>(magnitude >> (8 * i));
    n.digits = n.small;
    n.count = 8;
  } else if (p[0] == tag::kSmallBig) {
    n.count = p[1];
    n.negative = p[2] != 0;
    n.digits = p + 3;
  } else {
    n.count = be32(p + 1);
    n.negative = p[5] != 0;
    n.digits = p + 6;
  }
  while (n.count > 0 && n.digits[n.count - 1] == 0) --n.count;
  if (n.count == 0) n.negative = false;
  return n;
}

int compareIntegers(const uint8_t* a, const uint8_t* b) {
  const Integer x = integerOf(a);
  const Integer y = integerOf(b);
  if (x.negative != y.negative) return x.negative ? -1 : 1;
  int magnitude = 0;
  if (x.count != y.count) {
    magnitude = x.count < y.count ? -1 : 1;
  } else {
    for (uint32_t i = x.count; i-- > 0;) {
      if (x.digits[i] != y.digits[i]) {
        magnitude = x.digits[i] < y.digits[i] ? -1 : 1;
        break;
      }
    }
  }
  return x.negative ? -magnitude : magnitude;
}

double floatOf(const uint8_t* p) {
  if (p[0] == tag::kNewFloat) {
    const uint64_t bits = (uint64_t{be32(p + 1)} << 32) | be32(p + 5);
    double d;
    memcpy(&d, &bits, sizeof d);
    return d;
  }
  // The writer's own text ("%.20e", padded with zeros), read by the same
  // locale-free parser as decoded text.
  const uint8_t* text = p + 1;
  size_t length = 0;
  while (length < 31 && text[length] != 0) length++;
  double d = 0;
  parseFloatText(text, length, &d);
  return d;
}

bool isFloat(uint8_t t) { return t == tag::kNewFloat || t == tag::kFloat; }

int compareNumbers(const uint8_t* a, const uint8_t* b) {
  const bool fa = isFloat(a[0]);
  const bool fb = isFloat(b[0]);
  // Map key order: every integer before every float.
  if (fa != fb) return fa ? 1 : -1;
  if (!fa) return compareIntegers(a, b);
  const double x = floatOf(a);
  const double y = floatOf(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

// The characters of an atom, one code point at a time.
struct AtomText {
  const uint8_t* p;
  const uint8_t* end;
  bool latin1;

  explicit AtomText(const uint8_t* atom) {
    const bool wide = atom[0] == tag::kAtom || atom[0] == tag::kAtomUtf8;
    const uint32_t n = wide ? be16(atom + 1) : atom[1];
    p = atom + (wide ? 3 : 2);
    end = p + n;
    latin1 = atom[0] == tag::kAtom || atom[0] == tag::kSmallAtom;
  }
  bool done() const { return p >= end; }
  uint32_t next() {
    const uint8_t lead = *p++;
    if (latin1 || lead < 0x80) return lead;
    int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
    uint32_t c = lead & (0x3F >> extra);
    for (; extra > 0 && p < end; --extra) c = (c << 6) | (*p++ & 0x3F);
    return c;
  }
};

int compareAtoms(const uint8_t* a, const uint8_t* b) {
  AtomText x(a);
  AtomText y(b);
  while (!x.done() && !y.done()) {
    const uint32_t cx = x.next();
    const uint32_t cy = y.next();
    if (cx != cy) return cx < cy ? -1 : 1;
  }
  return x.done() == y.done() ? 0 : x.done() ? -1 : 1;
}

// Compares `count` terms from a and from b in turn; moves both past them.
int compareRuns(const uint8_t** a, const uint8_t** b, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i) {
    const int c = compareTerms(*a, *b);
    if (c != 0) return c;
    *a = skipTerm(*a, *a + (uint64_t{1} << 62));
    *b = skipTerm(*b, *b + (uint64_t{1} << 62));
  }
  return 0;
}

// The end of a term already known to be whole.
const uint8_t* after(const uint8_t* p) { return skipTerm(p, p + (uint64_t{1} << 62)); }

int compareUnsigned(uint64_t x, uint64_t y) { return x < y ? -1 : x > y ? 1 : 0; }

// Bit strings: bit by bit, a prefix before the longer string.
int compareBitstrings(const uint8_t* a, const uint8_t* b) {
  auto bitsOf = [](const uint8_t* p, const uint8_t** bytes) -> uint64_t {
    const uint64_t n = be32(p + 1);
    if (p[0] == tag::kBinary) {
      *bytes = p + 5;
      return n * 8;
    }
    *bytes = p + 6;
    return n == 0 ? 0 : (n - 1) * 8 + p[5];
  };
  const uint8_t* x;
  const uint8_t* y;
  const uint64_t bx = bitsOf(a, &x);
  const uint64_t by = bitsOf(b, &y);
  const uint64_t common = bx < by ? bx : by;
  const uint64_t whole = common / 8;
  if (whole != 0) {
    const int c = memcmp(x, y, whole);
    if (c != 0) return c < 0 ? -1 : 1;
  }
  const uint32_t rest = common % 8;
  if (rest != 0) {
    const uint8_t mask = static_cast<uint8_t>(0xFF << (8 - rest));
    const uint8_t cx = x[whole] & mask;
    const uint8_t cy = y[whole] & mask;
    if (cx != cy) return cx < cy ? -1 : 1;
  }
  return compareUnsigned(bx, by);
}

// A place in a list: the elements left in the current cons run (of a
// LIST_EXT, or the bytes of a STRING_EXT), then its tail.
struct ListCursor {
  const uint8_t* p;
  uint64_t left = 0;
  bool bytes = false;
  uint8_t element[2] = {tag::kSmallInteger, 0};

  explicit ListCursor(const uint8_t* list) : p(list) { enter(); }
  // Into the next run while the tail is itself a list.
  void enter() {
    while (left == 0) {
      if (p[0] == tag::kList && be32(p + 1) != 0) {
        left = be32(p + 1);
        p += 5;
        bytes = false;
      } else if (p[0] == tag::kString && be16(p + 1) != 0) {
        left = be16(p + 1);
        p += 3;
        bytes = true;
      } else if (p[0] == tag::kList) {
        p += 5;  // an empty run: its tail follows
      } else if (p[0] == tag::kString) {
        p = tailOfEmptyString();
        return;
      } else {
        return;
      }
    }
  }
  // A STRING_EXT ends with [], which a static NIL_EXT stands for.
  static const uint8_t* tailOfEmptyString() {
    static const uint8_t kNilTerm[] = {tag::kNil};
    return kNilTerm;
  }
  bool atTail() const { return left == 0; }
  const uint8_t* head() {
    if (!bytes) return p;
    element[1] = p[0];
    return element;
  }
  void next() {
    p = bytes ? p + 1 : after(p);
    if (--left == 0 && bytes) p = tailOfEmptyString();
    enter();
  }
};

// Lists element by element; a list that ends first is smaller, and an
// improper tail compares as the term it is against the rest of the other.
int compareLists(const uint8_t* a, const uint8_t* b) {
  ListCursor x(a);
  ListCursor y(b);
  for (;;) {
    if (x.atTail() || y.atTail()) {
      if (x.atTail() && y.atTail()) return compareTerms(x.p, y.p);
      const Rank rx = x.atTail() ? rankOf(x.p[0]) : kListRank;
      const Rank ry = y.atTail() ? rankOf(y.p[0]) : kListRank;
      return rx < ry ? -1 : rx > ry ? 1 : 0;
    }
    const int c = compareTerms(x.head(), y.head());
    if (c != 0) return c;
    x.next();
    y.next();
  }
}

// The sign of the 32-bit difference x - y, wrapping as Erlang's own
// comparison of fun indexes and uniqs does: the plain order for values
// less than 2^31 apart.
int compareWrapped(uint32_t x, uint32_t y) {
  const auto d = static_cast<int32_t>(x - y);
  return d < 0 ? -1 : d > 0 ? 1 : 0;
}

// The value of the SMALL_INTEGER_EXT or INTEGER_EXT at p, as 32 bits.
uint32_t smallIntegerOf(const uint8_t* p) { return p[0] == tag::kSmallInteger ? p[1] : be32(p + 1); }

// NEW_FUN_EXT: Size, Arity, Uniq (16), Index, NumFree, Module, OldIndex,
// OldUniq, Pid, then NumFree free values. Erlang orders local funs by
// module, Index, OldUniq, the number of free values and then the values
// themselves; arity, Uniq, OldIndex and Pid do not take part. Funs that
// agree on all of those are ordered by their bytes, for one order.
int compareLocalFuns(const uint8_t* a, const uint8_t* b) {
  constexpr uint32_t kIndexAt = 1 + 4 + 1 + 16;
  const uint8_t* ma = a + kIndexAt + 8;
  const uint8_t* mb = b + kIndexAt + 8;
  int c = compareAtoms(ma, mb);
  if (c != 0) return c;
  c = compareWrapped(be32(a + kIndexAt), be32(b + kIndexAt));
  if (c != 0) return c;
  const uint8_t* oa = after(after(ma));  // OldUniq
  const uint8_t* ob = after(after(mb));
  c = compareWrapped(smallIntegerOf(oa), smallIntegerOf(ob));
  if (c != 0) return c;
  const uint32_t na = be32(a + kIndexAt + 4);
  const uint32_t nb = be32(b + kIndexAt + 4);
  c = compareUnsigned(na, nb);
  if (c != 0) return c;
  const uint8_t* x = after(after(oa));  // past OldUniq and Pid
  const uint8_t* y = after(after(ob));
  c = compareRuns(&x, &y, na);
  if (c != 0) return c;
  const uint32_t la = be32(a + 1);
  const uint32_t lb = be32(b + 1);
  const int bytes = memcmp(a + 5, b + 5, (la < lb ? la : lb) - 4);
  return bytes != 0 ? (bytes < 0 ? -1 : 1) : compareUnsigned(la, lb);
}

}  // namespace

const uint8_t* skipTerm(const uint8_t* p, const uint8_t* end) {
  if (!has(p, end, 1)) return nullptr;
  switch (p[0]) {
    case tag::kSmallInteger:
      return has(p, end, 2) ? p + 2 : nullptr;
    case tag::kInteger:
      return has(p, end, 5) ? p + 5 : nullptr;
    case tag::kNewFloat:
      return has(p, end, 9) ? p + 9 : nullptr;
    case tag::kFloat:
      return has(p, end, 32) ? p + 32 : nullptr;
    case tag::kSmallBig:
      return has(p, end, 3) && has(p, end, 3 + uint64_t{p[1]}) ? p + 3 + p[1] : nullptr;
    case tag::kLargeBig:
      return has(p, end, 6) && has(p, end, 6 + uint64_t{be32(p + 1)}) ? p + 6 + be32(p + 1)
                                                                       : nullptr;
    case tag::kAtom:
    case tag::kSmallAtom:
    case tag::kAtomUtf8:
    case tag::kSmallAtomUtf8:
      return skipAtom(p, end);
    case tag::kNewPid:
      return skipAtomThen(p + 1, end, 12);
    case tag::kNewPort:
      return skipAtomThen(p + 1, end, 8);
    case tag::kV4Port:
      return skipAtomThen(p + 1, end, 12);
    case tag::kNewerReference:
      if (!has(p, end, 3)) return nullptr;
      return skipAtomThen(p + 3, end, 4 + 4 * uint64_t{be16(p + 1)});
    case tag::kExport: {
      const uint8_t* q = skipAtom(p + 1, end);
      q = q != nullptr ? skipAtom(q, end) : nullptr;
      return q != nullptr ? skipTerm(q, end) : nullptr;
    }
    case tag::kNewFun:
      // Its size counts itself and everything after the tag.
      return has(p, end, 5) && has(p, end, 1 + uint64_t{be32(p + 1)}) ? p + 1 + be32(p + 1)
                                                                       : nullptr;
    case tag::kSmallTuple:
      return has(p, end, 2) ? skipTerms(p + 2, end, p[1]) : nullptr;
    case tag::kLargeTuple:
      return has(p, end, 5) ? skipTerms(p + 5, end, be32(p + 1)) : nullptr;
    case tag::kMap:
      return has(p, end, 5) ? skipTerms(p + 5, end, 2 * uint64_t{be32(p + 1)}) : nullptr;
    case tag::kNil:
      return p + 1;
    case tag::kList:
      return has(p, end, 5) ? skipTerms(p + 5, end, uint64_t{be32(p + 1)} + 1) : nullptr;
    case tag::kString:
      return has(p, end, 3) && has(p, end, 3 + uint64_t{be16(p + 1)}) ? p + 3 + be16(p + 1)
                                                                       : nullptr;
    case tag::kBinary:
      return has(p, end, 5) && has(p, end, 5 + uint64_t{be32(p + 1)}) ? p + 5 + be32(p + 1)
                                                                       : nullptr;
    case tag::kBitBinary:
      return has(p, end, 6) && has(p, end, 6 + uint64_t{be32(p + 1)}) ? p + 6 + be32(p + 1)
                                                                       : nullptr;
    default:
      return nullptr;
  }
}

int compareTerms(const uint8_t* a, const uint8_t* b) {
  const Rank ra = rankOf(a[0]);
  const Rank rb = rankOf(b[0]);
  if (ra != rb) return ra < rb ? -1 : 1;
  switch (ra) {
    case kNumberRank:
      return compareNumbers(a, b);
    case kAtomRank:
      return compareAtoms(a, b);
    case kTupleRank: {
      const uint32_t na = a[0] == tag::kSmallTuple ? a[1] : be32(a + 1);
      const uint32_t nb = b[0] == tag::kSmallTuple ? b[1] : be32(b + 1);
      if (na != nb) return na < nb ? -1 : 1;
      const uint8_t* x = a + (a[0] == tag::kSmallTuple ? 2 : 5);
      const uint8_t* y = b + (b[0] == tag::kSmallTuple ? 2 : 5);
      return compareRuns(&x, &y, na);
    }
    case kMapRank: {
      const uint32_t na = be32(a + 1);
      const uint32_t nb = be32(b + 1);
      if (na != nb) return na < nb ? -1 : 1;
      // The keys first, in the order they are written (sorted), then the
      // values in that order.
      const uint8_t* x = a + 5;
      const uint8_t* y = b + 5;
      for (uint32_t i = 0; i < na; ++i) {
        const int c = compareTerms(x, y);
        if (c != 0) return c;
        x = after(after(x));
        y = after(after(y));
      }
      x = a + 5;
      y = b + 5;
      for (uint32_t i = 0; i < na; ++i) {
        x = after(x);
        y = after(y);
        const int c = compareTerms(x, y);
        if (c != 0) return c;
        x = after(x);
        y = after(y);
      }
      return 0;
    }
    case kNilRank:
      return 0;
    case kListRank:
      return compareLists(a, b);
    case kBitstringRank:
      return compareBitstrings(a, b);
    case kPidRank: {
      // NEW_PID_EXT: Node, ID, Serial, Creation. Erlang orders pids by
      // serial, then id, then node, then creation.
      const uint8_t* fa = after(a + 1);
      const uint8_t* fb = after(b + 1);
      int c = compareUnsigned(be32(fa + 4), be32(fb + 4));
      if (c == 0) c = compareUnsigned(be32(fa), be32(fb));
      if (c == 0) c = compareAtoms(a + 1, b + 1);
      return c != 0 ? c : compareUnsigned(be32(fa + 8), be32(fb + 8));
    }
    case kPortRank: {
      // Node, ID (4 bytes in NEW_PORT_EXT, 8 in V4_PORT_EXT), Creation;
      // ordered by node, then creation, then id.
      int c = compareAtoms(a + 1, b + 1);
      if (c != 0) return c;
      const uint8_t* fa = after(a + 1);
      const uint8_t* fb = after(b + 1);
      const uint32_t ia = a[0] == tag::kNewPort ? 4 : 8;
      const uint32_t ib = b[0] == tag::kNewPort ? 4 : 8;
      c = compareUnsigned(be32(fa + ia), be32(fb + ib));
      if (c != 0) return c;
      uint64_t x = 0;
      uint64_t y = 0;
      for (uint32_t k = 0; k < ia; ++k) x = (x << 8) | fa[k];
      for (uint32_t k = 0; k < ib; ++k) y = (y << 8) | fb[k];
      return compareUnsigned(x, y);
    }
    case kReferenceRank: {
      // Len, Node, Creation, then Len words, the least significant first.
      // Ordered by node, then creation, then the words as one number from
      // the most significant down: a missing word counts as zero, so
      // [1, 0] is below [9] and [9, 0] is the same as [9].
      const uint32_t wa = be16(a + 1);
      const uint32_t wb = be16(b + 1);
      int c = compareAtoms(a + 3, b + 3);
      if (c != 0) return c;
      const uint8_t* fa = after(a + 3);
      const uint8_t* fb = after(b + 3);
      c = compareUnsigned(be32(fa), be32(fb));
      if (c != 0) return c;
      for (uint32_t i = wa > wb ? wa : wb; i-- > 0;) {
        const uint32_t x = i < wa ? be32(fa + 4 + 4 * i) : 0;
        const uint32_t y = i < wb ? be32(fb + 4 + 4 * i) : 0;
        c = compareUnsigned(x, y);
        if (c != 0) return c;
      }
      // Equal terms written with more words: fewer first, for one order.
      return compareUnsigned(wa, wb);
    }
    case kFunRank: {
      // Local funs before export funs; an export fun by module, function
      // and arity.
      if (a[0] != b[0]) return a[0] == tag::kNewFun ? -1 : 1;
      if (a[0] == tag::kExport) {
        const uint8_t* x = a + 1;
        const uint8_t* y = b + 1;
        int c = compareAtoms(x, y);
        if (c != 0) return c;
        x = after(x);
        y = after(y);
        c = compareAtoms(x, y);
        if (c != 0) return c;
        return compareTerms(after(x), after(y));
      }
      return compareLocalFuns(a, b);
    }
    default:
      return 0;
  }
}
