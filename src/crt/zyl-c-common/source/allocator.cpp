/*
 * Hands out, grows and releases memory through an allocator's function table, and supplies the
 * default table built on malloc, calloc and free. Callers go through the zyl_mem_ functions, which
 * check the table and the sizes, call the hook, and end the process if the hook returns null.
 * Growing and zeroed allocation fall back to mem_acquire when the table has no hook of their own.
 * A block must go back to the allocator it came from, since nothing in the block records its
 * owner.
 */
#include <zyl/common/allocator.h>
#include <zyl/common/checked_math.h>
#include <zyl/common/error.h>
#include <zyl/common/fatal_assert.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Out of memory is not something callers handle: the text goes to standard error as it is,
// without a line end, and the process ends.
[[noreturn]] void OutOfMemory(const char* text) {
  std::fprintf(stderr, "%s", text);
  std::fflush(stderr);
  std::abort();
}

const char kAcquireOom[] = "Unhandled OOM encountered in zyl_mem_acquire with allocator";

void* DefaultAcquire(zyl_allocator*, size_t size) {
  void* block = std::malloc(size);
  if (block == nullptr) OutOfMemory("malloc failed to allocate memory");
  return block;
}

void DefaultRelease(zyl_allocator*, void* block) { std::free(block); }

// A block is never shrunk; growth moves it.
void* DefaultRealloc(zyl_allocator*, void* block, size_t old_size, size_t new_size) {
  ZYL_FATAL_ASSERT(new_size);
  if (old_size >= new_size) return block;
  void* grown = std::malloc(new_size);
  if (grown == nullptr) OutOfMemory("malloc failed to allocate memory");
  if (block != nullptr) {
    std::memcpy(grown, block, old_size);
    std::free(block);
  }
  return grown;
}

void* DefaultCalloc(zyl_allocator*, size_t count, size_t size) {
  void* block = std::calloc(count, size);
  if (block == nullptr) OutOfMemory("Unhandled OOM encountered in s_non_aligned_calloc");
  return block;
}

zyl_allocator default_allocator = {DefaultAcquire, DefaultRelease, DefaultRealloc, DefaultCalloc,
                                   nullptr};

void AssertAcquirable(const zyl_allocator* allocator) {
  ZYL_FATAL_ASSERT_NOT_NULL(allocator);
  ZYL_FATAL_ASSERT_NOT_NULL(allocator->mem_acquire);
}

// Rounds up to a multiple of 8, so 13 becomes 20 and masking gives 16, while 16 stays 16. The flag
// is only ever set, not cleared, so one flag can gather the result of several calls.
size_t PaddedToEight(size_t size, bool* overflow) {
  size_t padded;
  if (__builtin_add_overflow(size, size_t{7}, &padded)) {
    *overflow = true;
    return 0;
  }
  return padded & ~size_t{7};
}

}  // namespace

extern "C" {

zyl_allocator* zyl_default_allocator(void) { return &default_allocator; }

void* zyl_mem_acquire(zyl_allocator* allocator, size_t size) {
  AssertAcquirable(allocator);
  ZYL_FATAL_ASSERT(size != 0);
  void* block = allocator->mem_acquire(allocator, size);
  if (block == nullptr) OutOfMemory(kAcquireOom);
  return block;
}

void* zyl_mem_calloc(zyl_allocator* allocator, size_t count, size_t size) {
  ZYL_FATAL_ASSERT_NOT_NULL(allocator);
  ZYL_FATAL_ASSERT(allocator->mem_calloc || allocator->mem_acquire);
  ZYL_FATAL_ASSERT(count != 0 && size != 0);
  // The product is checked even when mem_calloc does the work, so a custom hook is not handed a
  // pair that overflows.
  size_t required_bytes = 0;
  if (zyl_mul_size_checked(count, size, &required_bytes) != 0) {
    zyl_fatal_assert("!zyl_mul_size_checked(num, size, &required_bytes)", __FILE__, __LINE__);
  }
  void* block = nullptr;
  if (allocator->mem_calloc != nullptr) {
    block = allocator->mem_calloc(allocator, count, size);
  } else {
    block = allocator->mem_acquire(allocator, required_bytes);
    if (block != nullptr) std::memset(block, 0, required_bytes);
  }
  if (block == nullptr) OutOfMemory(kAcquireOom);
  return block;
}

// Carves one block into several pieces. The arguments after count are pairs of a void** and a
// size_t, and must have exactly those types because va_arg reads them unchecked. Sizes 5 and 16
// are padded to 8 and 16, giving one block of 24 bytes with pieces at offsets 0 and 8. Only the
// returned pointer may be released, and that frees every piece.
void* zyl_mem_acquire_many(zyl_allocator* allocator, size_t count, ...) {
  bool overflow = false;
  size_t total = 0;
  va_list args;
  va_start(args, count);
  for (size_t i = 0; i < count; ++i) {
    (void)va_arg(args, void**);
    const size_t padded = PaddedToEight(va_arg(args, size_t), &overflow);
    if (__builtin_add_overflow(total, padded, &total)) overflow = true;
  }
  va_end(args);
  if (overflow) {
    zyl_raise_error(ZYL_ERROR_OVERFLOW_DETECTED);
    return nullptr;
  }
  // With no pieces, or only empty ones, null comes back without an error being raised, and the
  // callers' pointers stay as they were.
  if (total == 0) return nullptr;

  uint8_t* block = static_cast<uint8_t*>(zyl_mem_acquire(allocator, total));
  size_t offset = 0;
  // The first pass used up the argument list, so it is started again to assign the pieces.
  va_start(args, count);
  for (size_t i = 0; i < count; ++i) {
    void** piece = va_arg(args, void**);
    const size_t padded = PaddedToEight(va_arg(args, size_t), &overflow);
    *piece = block + offset;
    offset += padded;
  }
  va_end(args);
  return block;
}

void zyl_mem_release(zyl_allocator* allocator, void* block) {
  ZYL_FATAL_ASSERT_NOT_NULL(allocator);
  ZYL_FATAL_ASSERT_NOT_NULL(allocator->mem_release);
  if (block != nullptr) allocator->mem_release(allocator, block);
}

int zyl_mem_realloc(zyl_allocator* allocator, void** block, size_t old_size, size_t new_size) {
  ZYL_FATAL_ASSERT_NOT_NULL(allocator);
  ZYL_FATAL_ASSERT(allocator->mem_realloc || allocator->mem_acquire);
  ZYL_FATAL_ASSERT(allocator->mem_release);

  // Size zero means release. It is handled before the hook is called because DefaultRealloc
  // asserts a non-zero size.
  if (new_size == 0) {
    if (*block != nullptr) allocator->mem_release(allocator, *block);
    *block = nullptr;
    return 0;
  }
  if (allocator->mem_realloc != nullptr) {
    void* moved = allocator->mem_realloc(allocator, *block, old_size, new_size);
    if (moved == nullptr) OutOfMemory(kAcquireOom);
    *block = moved;
    return 0;
  }
  if (old_size >= new_size) return 0;

  uint8_t* grown = static_cast<uint8_t*>(allocator->mem_acquire(allocator, new_size));
  if (grown == nullptr) OutOfMemory(kAcquireOom);
  if (*block != nullptr && old_size != 0) std::memcpy(grown, *block, old_size);
  // Only the added part is cleared: growing from 16 to 40 bytes zeroes bytes 16 to 39.
  std::memset(grown + old_size, 0, new_size - old_size);
  zyl_mem_release(allocator, *block);
  *block = grown;
  return 0;
}

}  // extern "C"
