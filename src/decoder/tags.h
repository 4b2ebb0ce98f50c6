// Tag bytes of the external term format.
#pragma once

#include <cstdint>

namespace tag {
constexpr uint8_t kVersion = 131;
constexpr uint8_t kDistHeader = 68;
constexpr uint8_t kDistFragHeader = 69;
constexpr uint8_t kNewFloat = 70;
constexpr uint8_t kBitBinary = 77;
// Follows the version byte; the size after it counts the uncompressed term without that byte.
constexpr uint8_t kCompressed = 80;
constexpr uint8_t kAtomCacheRef = 82;
constexpr uint8_t kNewPid = 88;
constexpr uint8_t kNewPort = 89;
constexpr uint8_t kNewerReference = 90;
constexpr uint8_t kSmallInteger = 97;
// Signed and big-endian: FF FF FF FF is -1, while kSmallInteger's single byte is unsigned, 0 to
// 255.
constexpr uint8_t kInteger = 98;
constexpr uint8_t kFloat = 99;
constexpr uint8_t kAtom = 100;
constexpr uint8_t kReference = 101;
constexpr uint8_t kPort = 102;
constexpr uint8_t kPid = 103;
constexpr uint8_t kSmallTuple = 104;
constexpr uint8_t kLargeTuple = 105;
constexpr uint8_t kNil = 106;
// A list of byte values with a 16-bit length, so 65,536 elements need kList.
constexpr uint8_t kString = 107;
constexpr uint8_t kList = 108;
constexpr uint8_t kBinary = 109;
// One byte counts the digits here, four in kLargeBig; sign and digits follow alike.
constexpr uint8_t kSmallBig = 110;
constexpr uint8_t kLargeBig = 111;
constexpr uint8_t kNewFun = 112;
constexpr uint8_t kExport = 113;
constexpr uint8_t kNewReference = 114;
constexpr uint8_t kSmallAtom = 115;
constexpr uint8_t kMap = 116;
// Length in two bytes, as for kAtom, but counting UTF-8 bytes, not characters.
constexpr uint8_t kAtomUtf8 = 118;
constexpr uint8_t kSmallAtomUtf8 = 119;
constexpr uint8_t kV4Port = 120;
}  // namespace tag
