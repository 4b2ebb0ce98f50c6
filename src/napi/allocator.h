// The add-on's one allocator: aligned blocks from the system heap, in-place
// extension where the heap allows it, and release. It holds no state.
#pragma once

#include "result.h"

#include <cstddef>
#include <cstdint>

// A block of heap memory and its length. An empty block owns nothing.
struct Block {
  uint8_t* data = nullptr;
  size_t length = 0;
};

struct Allocator {
  // A block of `length` bytes aligned to `alignment` (a power of two; at
  // least 8 is always used; at most 16 on Windows), or nullptr when the
  // heap refuses.
  void* alloc(size_t length, size_t alignment) const;
  // Never moves the block: succeeds when the block can already hold
  // `newLength` bytes, otherwise fails and leaves the block unchanged.
  bool resize(void* block, size_t oldLength, size_t newLength) const;
  void free(void* block) const;

  // Byte blocks (alignment 1) and blocks for 64-bit words (alignment 8).
  // Zero bytes give an empty block without touching the heap.
  Result<Block> allocBytes(size_t length) const { return allocAligned(length, 1); }
  Result<Block> allocWords(size_t length) const { return allocAligned(length, 8); }
  // A byte block made `length` long, its contents kept up to the shorter
  // length; it may move (the heap can then remap a large block instead of
  // copying it). On failure the block is left as it was.
  Result<Block> reallocBytes(Block block, size_t length) const;
  // Releases a block; an empty block is ignored.
  void release(Block block) const {
    if (block.length != 0) free(block.data);
  }

 private:
  Result<Block> allocAligned(size_t length, size_t alignment) const;
};

extern const Allocator systemAllocator;

// A block of the system allocator that its owner releases: when it goes
// out of scope, or earlier through `reset`. `take` hands the block over,
// leaving the owner empty.
class OwnedBlock {
 public:
  OwnedBlock() = default;
  explicit OwnedBlock(Block block) : block_(block) {}
  ~OwnedBlock() { systemAllocator.release(block_); }
  OwnedBlock(const OwnedBlock&) = delete;
  OwnedBlock& operator=(const OwnedBlock&) = delete;
  OwnedBlock(OwnedBlock&& other) noexcept : block_(other.take()) {}
  OwnedBlock& operator=(OwnedBlock&& other) noexcept {
    if (this != &other) reset(other.take());
    return *this;
  }

  uint8_t* data() const { return block_.data; }
  size_t length() const { return block_.length; }
  bool empty() const { return block_.length == 0; }
  const Block& get() const { return block_; }
  // Releases the block held and holds `block` instead.
  void reset(Block block = Block{}) {
    systemAllocator.release(block_);
    block_ = block;
  }
  Block take() {
    const Block b = block_;
    block_ = Block{};
    return b;
  }

 private:
  Block block_;
};
