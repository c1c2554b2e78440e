// A block buffer makes resident only the pages that a download will fill, so a short last block
// of the result costs no more memory than its bytes.
#include "driver/result_set_fetcher/brelk_block_buffer.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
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

// The "VmFlags:" line of the mapping that holds `address`, empty when there is none.
std::string MappingFlags(const void* address) {
  const auto target = reinterpret_cast<uintptr_t>(address);
  std::ifstream maps("/proc/self/smaps");
  bool inside = false;
  for (std::string line; std::getline(maps, line);) {
    uintptr_t start = 0;
    uintptr_t end = 0;
    char dash = 0;
    std::istringstream range(line);
    if (range >> std::hex >> start >> dash >> end && dash == '-' && line.find(':') > line.find(' ')) {
      inside = start <= target && target < end;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      return line + " ";
    }
  }
  return {};
}

// Where the host hands out large pages ("always" gives them to every mapping that does not
// refuse them; a mapping that asks for them gets them under "madvise" too), a block that
// refused none still has only the pages a download fills.
TEST(BrelkBlockBufferTest, LargePagesAreRefusedWhateverTheHostGivesOut) {
  const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  constexpr size_t kBlock = size_t{8} << 20;
  BrelkBlockBuffer block(kBlock);
  ASSERT_TRUE(block);
  EXPECT_NE(MappingFlags(block.Data()).find(" nh "), std::string::npos)
      << "the block's mapping does not refuse large pages: " << MappingFlags(block.Data());

  // A mapping that asks for large pages, as every mapping does under "always".
  void* asking = mmap(nullptr, kBlock, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(asking, MAP_FAILED);
  auto* asked = static_cast<unsigned char*>(asking);
  bool hostGivesLargePages = madvise(asking, kBlock, MADV_HUGEPAGE) == 0;
  for (size_t offset = 0; offset <= 3 * page; offset += page) asked[offset] = 1;
  hostGivesLargePages = hostGivesLargePages && ResidentPages(asked, kBlock) > 4;
  munmap(asking, kBlock);

  block.MakeResident(3 * page + 1);
  const size_t resident = ResidentPages(block.Data(), kBlock);
  if (resident == 0) GTEST_SKIP() << "the kernel makes no pages resident on request";
  EXPECT_EQ(resident, 4u) << (hostGivesLargePages ? "this host hands out large pages"
                                                  : "this host hands out no large pages");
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
