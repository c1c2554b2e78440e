#pragma once
// Memory for one block of the result object, taken from the kernel in one piece and kept for the
// whole read, its pages made resident in one call before a download writes into them: a block of
// tens of MiB would otherwise be faulted in page by page while the transfer copies into it. The
// mapping refuses large pages, so what is resident is what a download fills, on any host.

#include <cstddef>

class BrelkBlockBuffer {
 public:
  BrelkBlockBuffer() = default;
  // `size` writable bytes; std::bad_alloc when the kernel refuses them.
  explicit BrelkBlockBuffer(size_t size);
  ~BrelkBlockBuffer();
  BrelkBlockBuffer(BrelkBlockBuffer&& other) noexcept;
  BrelkBlockBuffer& operator=(BrelkBlockBuffer&& other) noexcept;
  BrelkBlockBuffer(const BrelkBlockBuffer&) = delete;
  BrelkBlockBuffer& operator=(const BrelkBlockBuffer&) = delete;

  // Makes the first `bytes` resident (only what an earlier call did not); what a block of the
  // object never reaches stays untouched.
  void MakeResident(size_t bytes);

  unsigned char* Data() const { return data_; }
  size_t Size() const { return size_; }
  explicit operator bool() const { return data_ != nullptr; }

 private:
  void Release() noexcept;

  unsigned char* data_ = nullptr;
  size_t size_ = 0;
  size_t mapped_ = 0;
  size_t resident_ = 0;
};
