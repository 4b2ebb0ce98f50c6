// The tag bytes of the external term format, with each tag's layout beside
// it, shared by the decoder and the writer. Every integer of the format is
// big-endian unless said otherwise; `Len` is a length in bytes or elements,
// `Atom` any atom term, `Term` any term.
#pragma once

#include <cstdint>

namespace tag {
// 131 Term | 131 Distribution header: the version byte that starts a term.
constexpr uint8_t kVersion = 131;
// 68 ...: a distribution header (atom cache); never inside a term.
constexpr uint8_t kDistHeader = 68;
// 69 ...: a fragment of a distribution header; never inside a term.
constexpr uint8_t kDistFragHeader = 69;
// 70 IEEE-754 double (8).
constexpr uint8_t kNewFloat = 70;
// 77 Len(4) Bits(1) Data(Len): a bitstring; only Bits bits of its last byte
// count, the most significant ones.
constexpr uint8_t kBitBinary = 77;
// 80 UncompressedSize(4) ZlibStream: the term after the version byte,
// compressed; only right after the version byte.
constexpr uint8_t kCompressed = 80;
// 82 Index(1): an atom of the distribution header's atom cache.
constexpr uint8_t kAtomCacheRef = 82;
// 88 Node(Atom) Id(4) Serial(4) Creation(4): a pid.
constexpr uint8_t kNewPid = 88;
// 89 Node(Atom) Id(4) Creation(4): a port.
constexpr uint8_t kNewPort = 89;
// 90 N(2) Node(Atom) Creation(4) Id(4 * N): a reference, N at most 5.
constexpr uint8_t kNewerReference = 90;
// 97 Int(1): an integer 0..255.
constexpr uint8_t kSmallInteger = 97;
// 98 Int(4): a signed 32-bit integer.
constexpr uint8_t kInteger = 98;
// 99 Text(31): a float as zero-padded decimal text (old).
constexpr uint8_t kFloat = 99;
// 100 Len(2) Latin-1(Len): an atom (deprecated form).
constexpr uint8_t kAtom = 100;
// 101 Node(Atom) Id(4) Creation(1): a reference (old).
constexpr uint8_t kReference = 101;
// 102 Node(Atom) Id(4) Creation(1): a port (old).
constexpr uint8_t kPort = 102;
// 103 Node(Atom) Id(4) Serial(4) Creation(1): a pid (old).
constexpr uint8_t kPid = 103;
// 104 Arity(1) Elements(Arity * Term): a tuple.
constexpr uint8_t kSmallTuple = 104;
// 105 Arity(4) Elements(Arity * Term): a tuple.
constexpr uint8_t kLargeTuple = 105;
// 106: the empty list.
constexpr uint8_t kNil = 106;
// 107 Len(2) Bytes(Len): a list of small integers 0..255.
constexpr uint8_t kString = 107;
// 108 Len(4) Elements(Len * Term) Tail(Term): a list; the tail is NIL for a
// proper list.
constexpr uint8_t kList = 108;
// 109 Len(4) Data(Len): a binary.
constexpr uint8_t kBinary = 109;
// 110 N(1) Sign(1) Digits(N): an integer, digits least significant first.
constexpr uint8_t kSmallBig = 110;
// 111 N(4) Sign(1) Digits(N): the same for more digits.
constexpr uint8_t kLargeBig = 111;
// 112 Size(4) Arity(1) Uniq(16) Index(4) NumFree(4) Module(Atom)
// OldIndex(Term) OldUniq(Term) Pid(Term) Free(NumFree * Term): a local fun.
constexpr uint8_t kNewFun = 112;
// 113 Module(Atom) Function(Atom) Arity(small integer): fun M:F/A.
constexpr uint8_t kExport = 113;
// 114 N(2) Node(Atom) Creation(1) Id(4 * N): a reference (old).
constexpr uint8_t kNewReference = 114;
// 115 Len(1) Latin-1(Len): an atom (deprecated form).
constexpr uint8_t kSmallAtom = 115;
// 116 Arity(4) Pairs(Arity * (Key Value)): a map.
constexpr uint8_t kMap = 116;
// 118 Len(2) UTF-8(Len): an atom of up to 255 characters.
constexpr uint8_t kAtomUtf8 = 118;
// 119 Len(1) UTF-8(Len): an atom of up to 255 bytes.
constexpr uint8_t kSmallAtomUtf8 = 119;
// 120 Node(Atom) Id(8) Creation(4): a port with a 64-bit id.
constexpr uint8_t kV4Port = 120;
}  // namespace tag
