#pragma once
// The stream buffer an event-stream response body is written into: blocks of up to length - 1
// bytes go to the decoder. Once decoding has failed the bytes are kept instead, and reading the
// stream gives them back in order (an error body that is not an event stream stays readable).

#include <sstream>
#include <streambuf>

#include "sdk/core/utils/array.h"
#include "sdk/core/utils/event/event_stream_decoder.h"

namespace Zyl::Utils::Event {

class EventStreamBuf : public std::streambuf {
 public:
  static constexpr size_t kDefaultBufferLength = 1024;

  explicit EventStreamBuf(EventStreamDecoder& decoder, size_t bufferLength = kDefaultBufferLength);
  ~EventStreamBuf() override;

 protected:
  int_type overflow(int_type ch) override;
  int_type underflow() override;
  pos_type seekoff(off_type offset, std::ios_base::seekdir direction,
                   std::ios_base::openmode which) override;
  pos_type seekpos(pos_type position, std::ios_base::openmode which) override;
  int sync() override;

 private:
  char* BlockStart() const { return reinterpret_cast<char*>(block_.GetUnderlyingData()); }
  void ResetPutArea() { setp(BlockStart(), BlockStart() + bufferLength_ - 1); }
  void HandOver();
  void KeepPendingBytes();

  ByteBuffer block_;
  size_t bufferLength_;
  std::stringstream errorStream_;
  EventStreamDecoder& decoder_;
};

class EventDecoderStream : public std::iostream {
 public:
  explicit EventDecoderStream(EventStreamDecoder& decoder,
                              size_t bufferLength = EventStreamBuf::kDefaultBufferLength)
      : std::iostream(nullptr), buffer_(decoder, bufferLength) {
    rdbuf(&buffer_);
  }

 private:
  EventStreamBuf buffer_;
};

}  // namespace Zyl::Utils::Event
