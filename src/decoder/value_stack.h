// A growing array of napi_value handles in blocks from the allocator, with
// room of its own for the first ones: the values a decode call makes along
// the way, handed to the builder at the end.
#pragma once

#include <node_api.h>

#include <cstdint>
#include <cstring>

#include "../napi/allocator.h"

class ValueStack {
 public:
  explicit ValueStack(const Allocator& allocator) : allocator_(allocator) {}
  ~ValueStack() { allocator_.release(heap_); }
  ValueStack(const ValueStack&) = delete;
  ValueStack& operator=(const ValueStack&) = delete;

  uint32_t size() const { return size_; }
  napi_value* at(uint32_t index) { return items_ + index; }
  void truncate(uint32_t size) { size_ = size; }

  [[nodiscard]] ErrorCode push(napi_value value) {
    if (size_ == capacity_) [[unlikely]] TRY(grow());
    items_[size_++] = value;
    return ErrorCode::Ok;
  }

  // Has `check(owner, size)` called each time the stack grows past
  // kCheckFrom values; a failure it gives fails the push.
  using GrowthCheck = ErrorCode (*)(const void* owner, uint32_t size);
  void checkGrowth(GrowthCheck check, const void* owner) {
    check_ = check;
    owner_ = owner;
  }

 private:
  static constexpr uint32_t kInline = 256;

  // From 65,536 values on: few enough that a small heap is not already
  // full when its first check comes, and the checks, one per doubling,
  // stay a handful per call.
  static constexpr uint32_t kCheckFrom = 1u << 16;

  ErrorCode grow() {
    if (check_ != nullptr && capacity_ >= kCheckFrom) TRY(check_(owner_, size_));
    const uint64_t capacity = uint64_t{capacity_} * 2;
    if (capacity > UINT32_MAX) return ErrorCode::OutOfMemory;
    TRY_ASSIGN(const Block larger, allocator_.allocWords(capacity * sizeof(napi_value)));
    memcpy(larger.data, items_, size_ * sizeof(napi_value));
    allocator_.release(heap_);
    heap_ = larger;
    items_ = reinterpret_cast<napi_value*>(larger.data);
    capacity_ = static_cast<uint32_t>(capacity);
    return ErrorCode::Ok;
  }

  const Allocator& allocator_;
  napi_value inline_[kInline];
  napi_value* items_ = inline_;
  uint32_t size_ = 0;
  uint32_t capacity_ = kInline;
  Block heap_;
  GrowthCheck check_ = nullptr;
  const void* owner_ = nullptr;
};
