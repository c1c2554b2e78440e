/*
 * Checks the allocation functions against a counting allocator, the two built-in allocators and
 * one that fails on purpose. The counting allocator makes hook calls visible, so the tests can
 * tell a reused block from a new one and see that nothing is requested after a refused size.
 * Recoverable refusals return null and set an error, while misuse and exhaustion end the process,
 * which death tests observe from outside.
 */
#include <zyl/common/allocator.h>
#include <zyl/common/error.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Acquire and release over the C heap, with no realloc or calloc hook, counting the calls.
struct CountingAllocator {
  // The last field leads the static hooks back to this object through impl. A copy would still
  // point at the original, so the object has to stay where it was created.
  zyl_allocator record{Acquire, Release, nullptr, nullptr, this};
  std::vector<size_t> acquired;
  int releases = 0;

  static void* Acquire(zyl_allocator* a, size_t size) {
    static_cast<CountingAllocator*>(a->impl)->acquired.push_back(size);
    return std::malloc(size);
  }
  static void Release(zyl_allocator* a, void* block) {
    ++static_cast<CountingAllocator*>(a->impl)->releases;
    std::free(block);
  }
};

TEST(AllocatorTest, AcquireManyPadsEachPieceToEightBytes) {
  CountingAllocator counting;
  void* first = nullptr;
  void* second = nullptr;
  // The sizes are variadic arguments and are not converted, so they must be passed as size_t. 3 is
  // padded to 8 and 9 to 16, which makes one request of 24 bytes with the second piece at offset
  // 8.
  void* block = zyl_mem_acquire_many(&counting.record, 2, &first, size_t{3}, &second, size_t{9});
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(counting.acquired, std::vector<size_t>{24});
  EXPECT_EQ(first, block);
  EXPECT_EQ(static_cast<uint8_t*>(second) - static_cast<uint8_t*>(first), 8);
  // Both pieces live in one block, so a single release of its start frees them together.
  zyl_mem_release(&counting.record, block);
  EXPECT_EQ(counting.releases, 1);

  void* untouched = &counting;
  // A total of zero returns null without calling the hook and leaves the caller's pointer as it
  // was.
  EXPECT_EQ(zyl_mem_acquire_many(&counting.record, 1, &untouched, size_t{0}), nullptr);
  EXPECT_EQ(untouched, &counting);
  EXPECT_EQ(counting.acquired.size(), 1u);

  zyl_reset_error();
  // Rounding SIZE_MAX - 3 up to a multiple of eight already passes the largest size_t.
  EXPECT_EQ(zyl_mem_acquire_many(&counting.record, 2, &first, SIZE_MAX - 3, &second, size_t{8}),
            nullptr);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_OVERFLOW_DETECTED);
}

TEST(AllocatorTest, ReallocWithoutHookGrowsZeroFilledAndNeverShrinks) {
  CountingAllocator counting;
  void* block = zyl_mem_acquire(&counting.record, 10);
  std::memset(block, 0xAB, 10);
  // With no realloc hook, growing means a new block, a copy of the 10 old bytes, zeros for the
  // rest and a release of the old block. That is the one release counted below.
  ASSERT_EQ(zyl_mem_realloc(&counting.record, &block, 10, 20), 0);
  const uint8_t* bytes = static_cast<const uint8_t*>(block);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(bytes[i], 0xAB) << i;
  for (int i = 10; i < 20; ++i) EXPECT_EQ(bytes[i], 0) << i;
  EXPECT_EQ(counting.releases, 1);

  void* before = block;
  ASSERT_EQ(zyl_mem_realloc(&counting.record, &block, 20, 10), 0);
  EXPECT_EQ(block, before);

  // The block kept its 20 bytes when asked to shrink, so 20 is still the old size. A new size of 0
  // releases it and sets the pointer to null.
  ASSERT_EQ(zyl_mem_realloc(&counting.record, &block, 20, 0), 0);
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(counting.releases, 2);
  zyl_mem_release(&counting.record, nullptr);  // no hook call for a null block
  EXPECT_EQ(counting.releases, 2);
}

TEST(AllocatorTest, BuiltInAllocators) {
  zyl_allocator* heap = zyl_default_allocator();
  void* block = zyl_mem_acquire(heap, 20);
  void* same = block;
  ASSERT_EQ(zyl_mem_realloc(heap, &block, 20, 10), 0);
  EXPECT_EQ(block, same);
  zyl_mem_release(heap, block);

  const auto* zeroed = static_cast<const uint8_t*>(zyl_mem_calloc(heap, 4, 8));
  for (int i = 0; i < 32; ++i) EXPECT_EQ(zeroed[i], 0);
  zyl_mem_release(heap, const_cast<uint8_t*>(zeroed));

  zyl_allocator* aligned = zyl_aligned_allocator();
  for (size_t size : {size_t{4096}, size_t{4097}}) {
    void* piece = zyl_mem_acquire(aligned, size);
    // Blocks up to 4096 bytes are aligned to 16 and larger ones to 64, so the two sizes sit on
    // either side of the limit.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(piece) % (size > 4096 ? 64 : 16), 0u) << size;
    zyl_mem_release(aligned, piece);
  }
  // The aligned calloc refuses an overflowing product rather than handing out a short block.
  zyl_reset_error();
  // Calls the hook directly, because zyl_mem_calloc checks the product itself and would end the
  // process first.
  EXPECT_EQ(aligned->mem_calloc(aligned, SIZE_MAX / 2, 4), nullptr);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_OVERFLOW_DETECTED);
  // 2 * 4000 = 8000 bytes is above the 4096 limit, so the zeroed block must be aligned to 64 as
  // well. Index 7999 is its last byte.
  auto* big = static_cast<uint8_t*>(zyl_mem_calloc(aligned, 2, 4000));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(big) % 64, 0u);
  EXPECT_EQ(big[7999], 0);
  zyl_mem_release(aligned, big);
}

void* NullAcquire(zyl_allocator*, size_t) { return nullptr; }
void NoRelease(zyl_allocator*, void*) {}

TEST(AllocatorDeathTest, MisuseAndExhaustionEndTheProcess) {
  // EXPECT_DEATH runs the call in a child process and matches its error output, so the tests after
  // it can go on.
  EXPECT_DEATH(zyl_mem_acquire(zyl_default_allocator(), 0),
               "Fatal error condition occurred in .*allocator\\.cpp:[0-9]+: size != 0\n"
               "Exiting Application");
  EXPECT_DEATH(zyl_mem_acquire(nullptr, 8), "allocator != \\(\\(void \\*\\)0\\)");
  // Stands in for exhausted memory: the acquire hook is present but returns null.
  zyl_allocator failing = {NullAcquire, NoRelease, nullptr, nullptr, nullptr};
  EXPECT_DEATH(zyl_mem_acquire(&failing, 8),
               "^Unhandled OOM encountered in zyl_mem_acquire with allocator$");
  EXPECT_DEATH(zyl_mem_calloc(zyl_default_allocator(), SIZE_MAX / 2, 4),
               "!zyl_mul_size_checked\\(num, size, &required_bytes\\)");
}

}  // namespace
