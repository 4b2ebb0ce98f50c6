#include "allocator.h"

#include <malloc.h>

#include <cstdlib>

const Allocator systemAllocator{};

void* Allocator::alloc(size_t length, size_t alignment) const {
  void* block = nullptr;
  const size_t align = alignment >= 16 ? alignment : 8;
  if (posix_memalign(&block, align, length) != 0) return nullptr;
  return block;
}

bool Allocator::resize(void* block, size_t oldLength, size_t newLength) const {
  if (newLength <= oldLength) return true;
  return malloc_usable_size(block) >= newLength;
}

void Allocator::free(void* block) const { ::free(block); }

Result<Block> Allocator::allocAligned(size_t length, size_t alignment) const {
  if (length == 0) return Block{};
  void* data = alloc(length, alignment);
  if (data == nullptr) return ErrorCode::OutOfMemory;
  return Block{static_cast<uint8_t*>(data), length};
}

Result<Block> Allocator::reallocBytes(Block block, size_t length) const {
  if (block.length == 0) return allocAligned(length, 1);
  // Byte blocks are aligned to 8, which realloc keeps.
  void* data = ::realloc(block.data, length);
  if (data == nullptr) return ErrorCode::OutOfMemory;
  return Block{static_cast<uint8_t*>(data), length};
}
