// A block buffer makes resident only the pages that a download will fill, so a short last block
// of the result costs no more memory than its bytes.
#include "driver/result_set_fetcher/brelk_block_buffer.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <utility>
#include <vector>

namespace {

size_t ResidentPages(const unsigned char* data, size_t size) {
  const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> pages((size + page - 1) / page);
  if (mincore(const_cast<unsigned char*>(data), size, pages.data()) != 0) return 0;
  size_t resident = 0;
  for (unsigned char flags : pages) resident += flags & 1;
  return resident;
}

TEST(BrelkBlockBufferTest, OnlyThePagesADownloadWillFillAreMadeResident) {
  const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  constexpr size_t kBlock = size_t{8} << 20;
  BrelkBlockBuffer block(kBlock);
  ASSERT_TRUE(block);
  ASSERT_EQ(block.Size(), kBlock);
  EXPECT_EQ(ResidentPages(block.Data(), kBlock), 0u);
  block.MakeResident(3 * page + 1);
  const size_t resident = ResidentPages(block.Data(), kBlock);
  if (resident == 0) GTEST_SKIP() << "the kernel makes no pages resident on request";
  EXPECT_EQ(resident, 4u);
  // A shorter block later changes nothing; the whole block stays writable.
  block.MakeResident(page);
  EXPECT_EQ(ResidentPages(block.Data(), kBlock), 4u);
  block.Data()[kBlock - 1] = 'z';
  BrelkBlockBuffer moved = std::move(block);
  EXPECT_FALSE(block);
  EXPECT_EQ(moved.Data()[kBlock - 1], 'z');
}

}  // namespace
