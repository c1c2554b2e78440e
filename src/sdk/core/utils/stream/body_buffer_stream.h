#pragma once
// A response body held in one contiguous block: written at its end, read from the start, and
// handed on whole without a copy. The block grows geometrically, or is sized once from the
// response's announced length (Reserve), so a body is never stored piecemeal.

#include <cstddef>
#include <iostream>
#include <streambuf>
#include <string>

namespace Zyl::Utils::Stream {

class BodyBufferStreamBuf : public std::streambuf {
 public:
  BodyBufferStreamBuf() = default;
  BodyBufferStreamBuf(const BodyBufferStreamBuf&) = delete;
  BodyBufferStreamBuf& operator=(const BodyBufferStreamBuf&) = delete;

  // Room for `length` bytes in all, so that writing them moves nothing.
  void Reserve(std::size_t length);
  // Everything written so far.
  const std::string& Bytes() const { return bytes_; }
  // The bytes moved out; the buffer is empty afterwards.
  std::string TakeBytes();

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char_type* s, std::streamsize count) override;
  int_type underflow() override;
  // The put position is always the end; only the read position moves (within [0, size]).
  pos_type seekoff(off_type off, std::ios_base::seekdir dir,
                   std::ios_base::openmode which = std::ios_base::in | std::ios_base::out) override;
  pos_type seekpos(pos_type pos,
                   std::ios_base::openmode which = std::ios_base::in | std::ios_base::out) override;

 private:
  // Points the get area at the block again (after it grew) with the read position kept.
  void ResetReadArea(std::size_t readPosition);
  std::size_t ReadPosition() const;

  std::string bytes_;
};

namespace Detail {
// Built before the stream that points at it.
struct BodyBufferHolder {
  BodyBufferStreamBuf buffer;
};
}  // namespace Detail

class BodyBufferStream : private Detail::BodyBufferHolder, public std::iostream {
 public:
  BodyBufferStream() : std::iostream(&buffer) {}
  BodyBufferStreamBuf& Buffer() { return buffer; }
};

// A new BodyBufferStream made with Zyl::New, for a request's response stream factory; the caller
// owns it (Zyl::Delete).
std::iostream* MakeBodyBufferStream();

}  // namespace Zyl::Utils::Stream
