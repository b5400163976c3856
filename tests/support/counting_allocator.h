// An allocator that counts what passes through it and hands every request on
// to the engine's own; installed as g_AllocatorModule for its scope. It
// counts new blocks, resized blocks, and the bytes each resize had to keep
// (the block's size before it, for blocks allocated within the scope): what
// growing buffers costs in copies.
#pragma once

#include <algorithm>
#include <cstdint>
#include <unordered_map>

#include "engine/runtime/allocator.h"
#include "engine/runtime/module_table.h"

class AllocationCounter {
 public:
  AllocationCounter() : saved_(g_AllocatorModule) {
    sizes_.clear();
    allocations_ = 0;
    reallocations_ = 0;
    kept_ = 0;
    g_AllocatorModule = &module_;
  }
  ~AllocationCounter() { g_AllocatorModule = saved_; }
  AllocationCounter(const AllocationCounter&) = delete;
  AllocationCounter& operator=(const AllocationCounter&) = delete;
  static std::uint32_t allocations() { return allocations_; }
  static std::uint32_t reallocations() { return reallocations_; }
  static std::uint64_t bytesKept() { return kept_; }

 private:
  static StatusCode Alloc(EngineObject* m, std::uint32_t size, void** out) noexcept {
    ++allocations_;
    const StatusCode s = Mem_Alloc(m, size, out);
    if (s == kOk) sizes_[*out] = size;
    return s;
  }
  static StatusCode Free(EngineObject* m, void* block) noexcept {
    sizes_.erase(block);
    return Mem_Free(m, block);
  }
  static StatusCode Realloc(EngineObject* m, std::uint32_t size, void** block) noexcept {
    ++reallocations_;
    const auto known = sizes_.find(*block);
    const std::uint32_t before = known != sizes_.end() ? known->second : 0;
    const StatusCode s = Mem_Realloc(m, size, block);
    if (s == kOk) {
      kept_ += std::min(before, size);
      if (known != sizes_.end()) sizes_.erase(known);
      sizes_[*block] = size;
    }
    return s;
  }
  static inline std::unordered_map<void*, std::uint32_t> sizes_;
  static inline std::uint32_t allocations_ = 0;
  static inline std::uint32_t reallocations_ = 0;
  static inline std::uint64_t kept_ = 0;
  static constexpr AllocatorOps kOps = {
      Core_NotImplemented, Core_NoOp,          Alloc, Free, Realloc, Mem_Copy, Mem_Fill,
      Mem_Compare,         Core_NotImplemented};
  EngineObject module_{nullptr, &kOps};
  EngineObject* saved_;
};
