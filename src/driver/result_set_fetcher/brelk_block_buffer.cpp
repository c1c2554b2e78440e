#include "driver/result_set_fetcher/brelk_block_buffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <new>
#include <utility>

namespace {

// The large-page size of x86-64 and arm64; elsewhere the advice only costs the rounding.
constexpr size_t kLargePage = size_t{2} << 20;
// Below this a block is not worth a mapping of its own.
constexpr size_t kSmallestMappedBlock = size_t{1} << 20;

size_t RoundUp(size_t size, size_t unit) { return (size + unit - 1) / unit * unit; }

}  // namespace

BrelkBlockBuffer::BrelkBlockBuffer(size_t size) : size_(size) {
  if (size < kSmallestMappedBlock) {
    data_ = new unsigned char[size == 0 ? 1 : size];
    return;
  }
  // One large page more than needed, so that the block can start on a large-page boundary.
  mapped_ = RoundUp(size, kLargePage) + kLargePage;
  void* area = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (area == MAP_FAILED) throw std::bad_alloc();
  auto* base = static_cast<unsigned char*>(area);
  auto* aligned = reinterpret_cast<unsigned char*>(
      RoundUp(reinterpret_cast<size_t>(base), kLargePage));
  // The rounding's ends are given back at once, so the block holds no more than its pages.
  const size_t head = static_cast<size_t>(aligned - base);
  const size_t used = RoundUp(size, kLargePage);
  if (head > 0) munmap(base, head);
  if (mapped_ - head - used > 0) munmap(aligned + used, mapped_ - head - used);
  mapped_ = used;
  data_ = aligned;
  // Advice: a kernel without large pages on request keeps small ones.
  madvise(data_, mapped_, MADV_HUGEPAGE);
}

void BrelkBlockBuffer::MakeResident(size_t bytes) {
  if (mapped_ == 0) return;
  const size_t end = std::min(RoundUp(bytes, kLargePage), mapped_);
  if (end <= resident_) return;
#ifdef MADV_POPULATE_WRITE
  // Advice too: an older kernel leaves the pages to be faulted in as they are written.
  madvise(data_ + resident_, end - resident_, MADV_POPULATE_WRITE);
#endif
  resident_ = end;
}

BrelkBlockBuffer::~BrelkBlockBuffer() { Release(); }

BrelkBlockBuffer::BrelkBlockBuffer(BrelkBlockBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)),
      resident_(std::exchange(other.resident_, 0)) {}

BrelkBlockBuffer& BrelkBlockBuffer::operator=(BrelkBlockBuffer&& other) noexcept {
  if (this != &other) {
    Release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapped_ = std::exchange(other.mapped_, 0);
    resident_ = std::exchange(other.resident_, 0);
  }
  return *this;
}

void BrelkBlockBuffer::Release() noexcept {
  if (data_ == nullptr) return;
  if (mapped_ > 0) {
    munmap(data_, mapped_);
  } else {
    delete[] data_;
  }
  data_ = nullptr;
}
