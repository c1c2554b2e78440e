#include "driver/result_set_fetcher/brelk_block_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <utility>

namespace {

// Below this a block is not worth a mapping of its own.
constexpr size_t kSmallestMappedBlock = size_t{1} << 20;

size_t PageSize() {
  static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

size_t RoundUp(size_t size, size_t unit) { return (size + unit - 1) / unit * unit; }

}  // namespace

BrelkBlockBuffer::BrelkBlockBuffer(size_t size) : size_(size) {
  if (size < kSmallestMappedBlock) {
    data_ = new unsigned char[size == 0 ? 1 : size];
    return;
  }
  mapped_ = RoundUp(size, PageSize());
  void* area = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (area == MAP_FAILED) throw std::bad_alloc();
  data_ = static_cast<unsigned char*>(area);
  // Where the host gives large pages to every mapping, the first byte a download writes would
  // make 2 MiB resident and the kernel may compact memory for it while the reader waits. Advice
  // only: a kernel without large pages has nothing to refuse.
  madvise(area, mapped_, MADV_NOHUGEPAGE);
}

void BrelkBlockBuffer::MakeResident(size_t bytes) {
  if (mapped_ == 0) return;
  const size_t end = std::min(RoundUp(bytes, PageSize()), mapped_);
  if (end <= resident_) return;
#ifdef MADV_POPULATE_WRITE
  // Advice: an older kernel leaves the pages to be faulted in as they are written.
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
