/*
 * Lays the get and put areas of a std::streambuf over one fixed block. Reads and writes move
 * separate positions within it, and seekoff turns its request into an absolute offset that seekpos
 * checks and applies. Neither underflow nor overflow is overridden, so a stream meets eof at the
 * end of the block.
 */
#include "sdk/core/utils/stream/preallocated_stream_buf.h"

namespace Zyl::Utils::Stream {

PreallocatedStreamBuf::PreallocatedStreamBuf(unsigned char* buffer, uint64_t lengthToRead)
    : underlyingBuffer_(buffer), lengthToRead_(lengthToRead) {
  char* begin = reinterpret_cast<char*>(buffer);
  char* end = begin + lengthToRead;
  setg(begin, begin, end);
  setp(begin, end);
}

PreallocatedStreamBuf::pos_type PreallocatedStreamBuf::seekpos(pos_type pos,
                                                               std::ios_base::openmode which) {
  const off_type offset = pos;
  const bool in = (which & std::ios_base::in) != 0;
  const bool out = (which & std::ios_base::out) != 0;
  if (offset < 0 || static_cast<uint64_t>(offset) > lengthToRead_ || (!in && !out)) {
    return pos_type(off_type(-1));
  }
  char* begin = reinterpret_cast<char*>(underlyingBuffer_);
  char* end = begin + lengthToRead_;
  if (in) setg(begin, begin + offset, end);
  // setp makes the new position the start of the put area, so pbase no longer marks the start of
  // the block; seekoff therefore measures from underlyingBuffer_.
  if (out) setp(begin + offset, end);
  return pos;
}

PreallocatedStreamBuf::pos_type PreallocatedStreamBuf::seekoff(off_type off,
                                                               std::ios_base::seekdir dir,
                                                               std::ios_base::openmode which) {
  const pos_type invalid(off_type(-1));
  const bool in = (which & std::ios_base::in) != 0;
  const bool out = (which & std::ios_base::out) != 0;
  const char* begin = reinterpret_cast<const char*>(underlyingBuffer_);
  off_type base;
  if (dir == std::ios_base::beg) {
    base = 0;
  } else if (dir == std::ios_base::end) {
    base = static_cast<off_type>(lengthToRead_);
  } else if (dir == std::ios_base::cur) {
    if (in && out) return invalid;
    base = in ? gptr() - begin : pptr() - begin;
  } else {
    return invalid;
  }
  off_type target;
  // Checked before seekpos, since a signed overflow would be undefined; a sum that fits but leaves
  // the block is refused there.
  if (__builtin_add_overflow(base, off, &target)) return invalid;
  return seekpos(pos_type(target), which);
}

}  // namespace Zyl::Utils::Stream
