// Encoder: the growing output buffer of one encode call and the writer that
// turns the walk's tape (encode_tape.h) into the bytes of the format.
#pragma once

#include "../napi/allocator.h"
#include "../napi/ctx.h"
#include "encode_tape.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// What the walk (walk.js) is asked to do besides reading the value
// (walk_flag::k... of src/format/protocol.js): write the string keys of
// objects as atoms; close every map with MAP_END, after which the writer
// puts its pairs in the order of their keys.
using WalkFlags = int32_t;

// Erlang's minor_version: 0 writes floats as FLOAT_EXT text, 0 and 1 write
// the atoms that Latin-1 holds as ATOM_EXT, 2 (the default) writes NEW_FLOAT_EXT
// and UTF-8 atoms.
enum class MinorVersion : uint8_t { Zero = 0, One = 1, Two = 2 };

// How an integral number beyond 32 bits is written: as a float (the
// default), or, up to 2^53 - 1 either way, as the integer it is (a small
// big integer), as Erlang holds it (the safeIntegers option).
enum class WideIntegers : uint8_t { AsFloats, AsIntegers };

// A block of the encoder's that the environment keeps between calls (ctx.h,
// EncoderCache): taken from its slot when the encoder is made and, when the
// encoder goes, on every path, given back to it, unless it is larger than
// `limit` or an encode started from a getter kept its own there meanwhile,
// in which case it is released.
class KeptBlock : public Block {
 public:
  KeptBlock(OwnedBlock& slot, size_t limit) : Block(slot.take()), slot_(slot), limit_(limit) {}
  ~KeptBlock() {
    if (length != 0 && length <= limit_ && slot_.empty()) {
      slot_.reset(*this);
    } else {
      systemAllocator.release(*this);
    }
  }
  KeptBlock(const KeptBlock&) = delete;
  KeptBlock& operator=(const KeptBlock&) = delete;
  // Holds `block` in place of the one held, which its user has released or
  // moved into it.
  KeptBlock& operator=(const Block& block) {
    Block::operator=(block);
    return *this;
  }

 private:
  OwnedBlock& slot_;
  const size_t limit_;
};

// A block of one call's scratch memory, released when its owner goes.
class ScratchBlock : public Block {
 public:
  ScratchBlock() = default;
  ~ScratchBlock() { systemAllocator.release(*this); }
  ScratchBlock(const ScratchBlock&) = delete;
  ScratchBlock& operator=(const ScratchBlock&) = delete;
  ScratchBlock& operator=(const Block& block) {
    Block::operator=(block);
    return *this;
  }
};

// The Encoder owns its blocks by their types: the output, the records and
// the segment are the environment's kept ones while it lives, the open
// containers' stack its own.
struct Encoder {
  Ctx& ctx;
  const Allocator& allocator = systemAllocator;
  KeptBlock buffer;  // the storage; its length is the capacity
  uint64_t len = 0;  // bytes written
  // The largest output that can become a Buffer.
  uint64_t maxLength;
  MinorVersion minorVersion = MinorVersion::Two;
  WideIntegers wideIntegers = WideIntegers::AsFloats;
  // Close each map's pairs in the order of their keys (kMapEnd follows them).
  bool sortMaps = false;
  // Keys kept between calls (KEEP, KEPT) are written as binaries, or as
  // atoms under the atomKeys option.
  enum class TextForm : uint8_t { Binary, Atom };
  TextForm keyForm = TextForm::Binary;

  explicit Encoder(Ctx& c);
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  // Makes the first block if none was kept, and writes the version byte.
  ErrorCode start();
  // Writes the tape after the bytes written so far: a whole one, or a
  // piece that more pieces of the same term follow (containers it opens
  // close in them).
  enum class TapeEnd : uint8_t { Complete, Continues };
  ErrorCode write(const Tape& tape, TapeEnd end = TapeEnd::Complete);

 private:
  // Where each recorded key or atom is in the output.
  struct Record {
    uint64_t offset;
    uint32_t length;
  };
  KeptBlock records;
  uint32_t recordCount = 0;
  // The current segment's UTF-16 units, and the next piece's first unit.
  KeptBlock segment;
  const char16_t* pieceUnits = nullptr;
  size_t unitsLeft = 0;
  bool segmentLoaded = false;
  uint32_t segmentIndex = 0;

  // Makes the capacity at least `needed`; the contents are kept. Throws
  // when the output would be larger than the largest Buffer.
  ErrorCode grow(uint64_t needed);
  ErrorCode reserve(uint64_t n) {
    return len + n <= buffer.length ? ErrorCode::Ok : grow(len + n);
  }
  ErrorCode record(uint64_t offset);
  ErrorCode loadSegment(const Tape& tape);
  // A text is written as a binary or as an atom; keys and atoms are
  // recorded, so that a REF can copy their bytes.
  enum class Recorded : uint8_t { No, Yes };
  // The next `units` UTF-16 units of the segment, converted to UTF-8 in
  // the output as a binary or an atom.
  ErrorCode writePiece(const Tape& tape, uint32_t units, TextForm form);
  ErrorCode writeBinary(const uint8_t* bytes, size_t length);
  // Minor versions 0 and 1: an atom whose UTF-8 at `start` (of `length`
  // bytes, after a header of `header` bytes) holds only Latin-1 characters
  // is rewritten in place as ATOM_EXT.
  ErrorCode latin1Atom(uint64_t start);
  ErrorCode writeTextFloat(double d);
  ErrorCode writeConstantAtom(const uint8_t* atom, size_t length);
  // Deterministic output: the open maps and lists, innermost last. A map's
  // pairs are sorted when it closes; a list is written as Erlang writes it
  // (NIL_EXT when empty, STRING_EXT when it holds bytes only).
  enum class Open : uint32_t { Map, List, Fun };
  struct OpenContainer {
    uint64_t start;        // a map's first pair; a list's tag; a fun's size
    uint32_t count;
    uint32_t firstRecord;  // the records made inside it
    Open kind;
  };
  ScratchBlock openBlock;
  uint32_t openCount = 0;
  ErrorCode open(Open kind, uint64_t start, uint32_t count);
  Result<OpenContainer> close(Open kind);
  ErrorCode closeMap();
  ErrorCode closeList();
  void moveRecords(uint32_t first, const uint64_t* oldStart, const uint64_t* newStart,
                   uint32_t count);
  ErrorCode writeSideString(const Tape& tape, uint32_t index, uint32_t units, TextForm form);
  // The header of a text just written after room for it (writer.cc).
  ErrorCode finishText(TextForm form, size_t written);
  ErrorCode writeBigint(napi_value value);
  ErrorCode writeUint8Array(napi_value value, uint32_t seen);
  Result<napi_value> sideValue(const Tape& tape, uint32_t index);

  // Where the writer is in each lane of the tape. Integers past what the
  // walk wrote read as 0 and mark the tape overrun, which fails the call.
  struct TapeReader {
    const Tape& tape;
    uint32_t kindAt = 0;
    uint32_t intAt = 0;
    uint32_t floatAt = 0;
    uint32_t bigAt = 0;
    uint32_t sideAt = 0;
    bool overrun = false;
    int32_t nextInt() {
      if (intAt < tape.intCount) [[likely]] return tape.ints[intAt++];
      overrun = true;
      return 0;
    }
  };
  // A reference's id has at most this many words.
  static constexpr uint32_t kMaxReferenceWords = 5;
  // One function per kind (encode_tape.h); `write` dispatches to them.
  void writeFixed(const uint8_t* bytes, size_t n);
  ErrorCode writeNumbers(TapeReader& r);
  ErrorCode writeOneNumber(double d);
  ErrorCode writeFloatTerm(TapeReader& r);
  ErrorCode writeBig64(TapeReader& r);
  ErrorCode writeText(TapeReader& r, TextForm form, Recorded recorded);
  ErrorCode writeSideText(TapeReader& r, TextForm form, Recorded recorded);
  ErrorCode writeRef(TapeReader& r);
  ErrorCode writeKeep(TapeReader& r);
  ErrorCode writeKept(TapeReader& r);
  ErrorCode writeAtomEntry(TapeReader& r);
  void nextSegment();
  ErrorCode writeListHead(TapeReader& r);
  ErrorCode writeListEnd();
  ErrorCode writeMapHead(TapeReader& r);
  ErrorCode writeImproperEnd();
  ErrorCode writeFunHead(TapeReader& r);
  ErrorCode writeFunEnd();
  ErrorCode writeBitBinary(TapeReader& r);
  void writeTupleHead(TapeReader& r);
  ErrorCode writeBinaryEntry(TapeReader& r);
  ErrorCode writePid(TapeReader& r);
  ErrorCode writePort(TapeReader& r);
  ErrorCode writeReference(TapeReader& r);
  ErrorCode writeExport(TapeReader& r);
};
