#pragma once
// The runtime allocates only through an allocator record passed in by the caller. Running out of
// memory is not an error callers handle: the entry points print a fixed text and abort.

#include <stddef.h>

#include <zyl/common/c_linkage.h>

ZYL_EXTERN_C_BEGIN

struct zyl_allocator {
  void* (*mem_acquire)(struct zyl_allocator* allocator, size_t size);  // required
  void (*mem_release)(struct zyl_allocator* allocator, void* block);   // required
  // Optional (null): realloc(block, old size, new size) and zero-filled calloc(count, size).
  void* (*mem_realloc)(struct zyl_allocator* allocator, void* block, size_t old_size,
                       size_t new_size);
  void* (*mem_calloc)(struct zyl_allocator* allocator, size_t count, size_t size);
  void* impl;  // the allocator's own state
};

// Process-wide records that are never freed. The default one is over the C heap; the aligned one
// gives 16-byte alignment up to 4096 bytes and 64-byte alignment above.
struct zyl_allocator* zyl_default_allocator(void);
struct zyl_allocator* zyl_aligned_allocator(void);

// Never returns null; size 0 is a fatal assertion.
void* zyl_mem_acquire(struct zyl_allocator* allocator, size_t size);

// count * size zero-filled bytes; an overflowing product raises ZYL_ERROR_OVERFLOW_DETECTED and
// then fails a fatal assertion.
void* zyl_mem_calloc(struct zyl_allocator* allocator, size_t count, size_t size);

// One block for several pieces: after `count`, pairs of (void** piece, size_t size). Each size is
// padded to a multiple of 8 and the pieces are laid out in argument order. Returns the block
// (equal to the first piece; release it alone), or null without touching the pointers when all
// sizes are 0 (or, raising ZYL_ERROR_OVERFLOW_DETECTED, when the sum overflows).
void* zyl_mem_acquire_many(struct zyl_allocator* allocator, size_t count, ...);

// Null blocks are ignored.
void zyl_mem_release(struct zyl_allocator* allocator, void* block);

// Always 0. New size 0 releases the block and stores null. Without a realloc hook a block is never
// shrunk, and on growth the bytes past the old size are zeroed.
int zyl_mem_realloc(struct zyl_allocator* allocator, void** block, size_t old_size,
                    size_t new_size);

ZYL_EXTERN_C_END
