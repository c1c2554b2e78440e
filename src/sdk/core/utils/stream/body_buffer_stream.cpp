/*
 * Backs an iostream with one growing std::string. No put area is ever set, so single characters
 * arrive through overflow and blocks through xsputn, and both append at the end. The get area
 * points straight into the string, so a step that may move or lengthen the string must take the
 * read position first and rebuild the pointers after it. Seeking moves only the read side.
 */
#include "sdk/core/utils/stream/body_buffer_stream.h"

#include <utility>

#include "sdk/core/utils/memory/zyl_memory.h"

namespace Zyl::Utils::Stream {

void BodyBufferStreamBuf::Reserve(std::size_t length) {
  if (length <= bytes_.capacity()) return;
  const std::size_t position = ReadPosition();
  bytes_.reserve(length);
  ResetReadArea(position);
}

std::string BodyBufferStreamBuf::TakeBytes() {
  std::string taken = std::move(bytes_);
  bytes_.clear();
  // The get pointers still refer to the old block here; with them null, ReadPosition gives 0 and
  // the buffer can be written anew.
  setg(nullptr, nullptr, nullptr);
  return taken;
}

std::size_t BodyBufferStreamBuf::ReadPosition() const {
  return eback() == nullptr ? 0 : static_cast<std::size_t>(gptr() - eback());
}

void BodyBufferStreamBuf::ResetReadArea(std::size_t readPosition) {
  char* base = bytes_.data();
  setg(base, base + readPosition, base + bytes_.size());
}

BodyBufferStreamBuf::int_type BodyBufferStreamBuf::overflow(int_type c) {
  // An eof argument carries no byte to store, so this reports success and appends nothing.
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char byte = traits_type::to_char_type(c);
  xsputn(&byte, 1);
  return c;
}

std::streamsize BodyBufferStreamBuf::xsputn(const char_type* s, std::streamsize count) {
  if (count <= 0) return 0;
  const std::size_t position = ReadPosition();
  bytes_.append(s, static_cast<std::size_t>(count));
  ResetReadArea(position);
  return count;
}

BodyBufferStreamBuf::int_type BodyBufferStreamBuf::underflow() {
  const std::size_t position = ReadPosition();
  if (position >= bytes_.size()) return traits_type::eof();
  ResetReadArea(position);
  return traits_type::to_int_type(*gptr());
}

BodyBufferStreamBuf::pos_type BodyBufferStreamBuf::seekoff(off_type off, std::ios_base::seekdir dir,
                                                          std::ios_base::openmode which) {
  const pos_type failed(off_type(-1));
  const off_type size = static_cast<off_type>(bytes_.size());
  if ((which & std::ios_base::in) == 0) {
    // Writing always appends: the put position can be asked for, not moved.
    if ((which & std::ios_base::out) == 0) return failed;
    // Both cur and end count from the size: with 10 bytes held, cur + 0 gives 10, while beg + 4
    // fails.
    const off_type target = dir == std::ios_base::beg ? off : size + off;
    return target == size ? pos_type(size) : failed;
  }
  if ((which & std::ios_base::out) != 0) return failed;
  off_type base = 0;
  if (dir == std::ios_base::cur) base = static_cast<off_type>(ReadPosition());
  if (dir == std::ios_base::end) base = size;
  const off_type target = base + off;
  // The size itself is allowed: with 10 bytes held, position 10 succeeds and the next read meets
  // eof until more is written.
  if (target < 0 || target > size) return failed;
  ResetReadArea(static_cast<std::size_t>(target));
  return pos_type(target);
}

BodyBufferStreamBuf::pos_type BodyBufferStreamBuf::seekpos(pos_type pos,
                                                          std::ios_base::openmode which) {
  return seekoff(off_type(pos), std::ios_base::beg, which);
}

std::iostream* MakeBodyBufferStream() {
  return Zyl::New<BodyBufferStream>("BodyBufferStream");
}

std::iostream* MakeBodyBufferStreamReusing(std::string* spare) {
  if (spare == nullptr) return MakeBodyBufferStream();
  return Zyl::New<BodyBufferStream>("BodyBufferStream", std::move(*spare));
}

}  // namespace Zyl::Utils::Stream
