#include <zyl/common/allocator.h>
#include <zyl/common/checked_math.h>
#include <zyl/common/error.h>
#include <zyl/common/fatal_assert.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Blocks up to a page get 16-byte alignment, larger ones a cache line.

namespace {

size_t AlignmentFor(size_t size) { return size > 4096 ? 64 : 16; }

void* AlignedAllocate(size_t size) {
  void* block = nullptr;
  if (posix_memalign(&block, AlignmentFor(size), size) != 0) return nullptr;
  return block;
}

void* AlignedAcquire(zyl_allocator*, size_t size) {
  void* mem = AlignedAllocate(size);
  ZYL_FATAL_ASSERT(mem && "_aligned_malloc failed to allocate memory");
  return mem;
}

void AlignedRelease(zyl_allocator*, void* block) { std::free(block); }

// POSIX has no aligned realloc: move into a fresh block of the new size's alignment.
void* AlignedRealloc(zyl_allocator*, void* block, size_t old_size, size_t new_size) {
  ZYL_FATAL_ASSERT(new_size);
  void* moved = AlignedAllocate(new_size);
  if (moved == nullptr) {
    std::fprintf(stderr, "%s", "Unhandled OOM encountered in _aligned_realloc");
    std::fflush(stderr);
    std::abort();
  }
  if (block != nullptr) {
    std::memcpy(moved, block, old_size < new_size ? old_size : new_size);
    std::free(block);
  }
  return moved;
}

// The product is checked, as zyl_mem_calloc checks it: an overflow must not become a short block.
void* AlignedCalloc(zyl_allocator* allocator, size_t count, size_t size) {
  size_t total = 0;
  if (zyl_mul_size_checked(count, size, &total) != 0) return nullptr;
  void* mem = AlignedAcquire(allocator, total);
  std::memset(mem, 0, total);
  return mem;
}

zyl_allocator aligned_allocator = {AlignedAcquire, AlignedRelease, AlignedRealloc, AlignedCalloc,
                                   nullptr};

}  // namespace

extern "C" zyl_allocator* zyl_aligned_allocator(void) { return &aligned_allocator; }
