#include "allocator.h"

#include <cstdlib>

// How many bytes a block can really hold, which may be more than it was
// asked for: the system allocators each name it differently.
#if defined(__APPLE__)
#include <malloc/malloc.h>
#define ETF_USABLE_SIZE(block) malloc_size(block)
#elif defined(_WIN32)
#include <malloc.h>
#define ETF_USABLE_SIZE(block) _msize(block)
#else
#include <malloc.h>
#define ETF_USABLE_SIZE(block) malloc_usable_size(block)
#endif

const Allocator systemAllocator{};

void* Allocator::alloc(size_t length, size_t alignment) const {
#ifdef _WIN32
  // Windows has no aligned block that free() releases; its malloc aligns to
  // 16 on 64-bit, which is all the add-on asks for.
  if (alignment > 16) return nullptr;
  return ::malloc(length);
#else
  void* block = nullptr;
  const size_t align = alignment >= 16 ? alignment : 8;
  if (posix_memalign(&block, align, length) != 0) return nullptr;
  return block;
#endif
}

bool Allocator::resize(void* block, size_t oldLength, size_t newLength) const {
  if (newLength <= oldLength) return true;
  return ETF_USABLE_SIZE(block) >= newLength;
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
