#pragma once
// A response body held in one contiguous block: written at its end, read from the start, and
// handed on whole without a copy. The block grows geometrically, or is sized once from the
// response's announced length (Reserve), so a body is never stored piecemeal.

#include <cstddef>
#include <iostream>
#include <streambuf>
#include <string>
#include <utility>

namespace Zyl::Utils::Stream {

class BodyBufferStreamBuf : public std::streambuf {
 public:
  BodyBufferStreamBuf() = default;
  // Writes into the room of a block that is no longer needed (its bytes are dropped): a reader
  // of many bodies of about one size then reuses one allocation instead of faulting in a new one.
  explicit BodyBufferStreamBuf(std::string spare) : bytes_(std::move(spare)) { bytes_.clear(); }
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
  BodyBufferHolder() = default;
  explicit BodyBufferHolder(std::string spare) : buffer(std::move(spare)) {}
  BodyBufferStreamBuf buffer;
};
}  // namespace Detail

class BodyBufferStream : private Detail::BodyBufferHolder, public std::iostream {
 public:
  BodyBufferStream() : std::iostream(&buffer) {}
  explicit BodyBufferStream(std::string spare)
      : Detail::BodyBufferHolder(std::move(spare)), std::iostream(&buffer) {}
  BodyBufferStreamBuf& Buffer() { return buffer; }
};

// A new BodyBufferStream made with Zyl::New, for a request's response stream factory; the caller
// owns it (Zyl::Delete).
std::iostream* MakeBodyBufferStream();
// The same, written into the room of *spare (taken; null or empty: a new block).
std::iostream* MakeBodyBufferStreamReusing(std::string* spare);

}  // namespace Zyl::Utils::Stream
