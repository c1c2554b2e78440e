#pragma once
// A stream buffer over memory that the caller owns and keeps alive: reads and writes stay inside
// [buffer, buffer + length) and never grow it. Seeking follows the std::streambuf contract.

#include <cstdint>
#include <streambuf>

namespace Zyl::Utils::Stream {

class PreallocatedStreamBuf : public std::streambuf {
 public:
  PreallocatedStreamBuf(unsigned char* buffer, uint64_t lengthToRead);
  PreallocatedStreamBuf(const PreallocatedStreamBuf&) = delete;
  PreallocatedStreamBuf& operator=(const PreallocatedStreamBuf&) = delete;

  unsigned char* GetBuffer() const { return underlyingBuffer_; }

 protected:
  // Positions outside [0, length] fail (-1) and change nothing. A request for both areas moves
  // both; a relative request for both areas fails, as the position is ambiguous.
  pos_type seekoff(off_type off, std::ios_base::seekdir dir,
                   std::ios_base::openmode which = std::ios_base::in | std::ios_base::out) override;
  pos_type seekpos(pos_type pos,
                   std::ios_base::openmode which = std::ios_base::in | std::ios_base::out) override;

 private:
  unsigned char* underlyingBuffer_;
  uint64_t lengthToRead_;
};

}  // namespace Zyl::Utils::Stream
