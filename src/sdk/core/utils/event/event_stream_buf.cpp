/*
 * Passes bytes written to a stream on to an event-stream decoder and, once decoding has failed,
 * serves the bytes it kept. Writes gather in block_, and HandOver pumps them when the block is
 * full, on a flush and on destruction; a refused block goes to errorStream_ through
 * KeepPendingBytes. Reading fills the same block_ from errorStream_, so pending writes have to be
 * moved out first. The decoder is held by reference and has to outlive the buffer, whose
 * destructor still uses it.
 */
#include "sdk/core/utils/event/event_stream_buf.h"

#include <cstring>

#include "sdk/core/utils/logging/log_macros.h"

namespace Zyl::Utils::Event {

namespace {
constexpr const char* kEventStreamBufTag = "EventStreamBuf";
}

// A length below 2 would leave no put area at all.
EventStreamBuf::EventStreamBuf(EventStreamDecoder& decoder, size_t bufferLength)
    : block_(bufferLength < 2 ? 2 : bufferLength),
      bufferLength_(bufferLength < 2 ? 2 : bufferLength),
      decoder_(decoder) {
  ResetPutArea();
  // An empty get area makes the first read call underflow.
  setg(BlockStart(), BlockStart(), BlockStart());
}

EventStreamBuf::~EventStreamBuf() {
  if (!decoder_.IsFailed()) HandOver();
}

void EventStreamBuf::KeepPendingBytes() {
  const size_t count = static_cast<size_t>(pptr() - pbase());
  if (count == 0) return;
  // Appending follows a read that may have reached the end of what was kept.
  errorStream_.clear(errorStream_.rdstate() & ~std::ios_base::eofbit);
  errorStream_.write(pbase(), static_cast<std::streamsize>(count));
  if (errorStream_.fail() || errorStream_.bad()) {
    ZYL_LOGSTREAM(Error, kEventStreamBufTag,
                  "Failed to write " << count << " (eof: " << (errorStream_.eof() ? 1 : 0)
                                     << ", bad: " << (errorStream_.bad() ? 1 : 0) << ")");
  }
  ResetPutArea();
}

void EventStreamBuf::HandOver() {
  const size_t count = static_cast<size_t>(pptr() - pbase());
  if (count == 0) return;
  if (!decoder_.IsFailed()) {
    // The result of Pump is not needed, as IsFailed covers both broken framing and a handler that
    // reports failure. On failure the put area is untouched, so the whole block can still be kept.
    decoder_.Pump(block_, count);
    if (!decoder_.IsFailed()) {
      ResetPutArea();
      return;
    }
  }
  // The block the decoder refused, and everything after it, is kept for reading back.
  KeepPendingBytes();
}

EventStreamBuf::int_type EventStreamBuf::overflow(int_type ch) {
  if (pptr() == epptr()) HandOver();
  if (pptr() == epptr()) {
    ZYL_LOGSTREAM(Error, kEventStreamBufTag, "Failed to decode EventStream event on char with int value: " << ch);
    return traits_type::eof();
  }
  // An eof argument asks for room without bringing a character; not_eof then turns it into a value
  // that means success.
  if (!traits_type::eq_int_type(ch, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(ch);
    pbump(1);
  }
  return traits_type::not_eof(ch);
}

// Hands over a partly filled block, so a short event need not wait until the block is full.
int EventStreamBuf::sync() {
  HandOver();
  return 0;
}

EventStreamBuf::int_type EventStreamBuf::underflow() {
  if (!decoder_.IsFailed()) return traits_type::eof();
  // Bytes still in the put area would be overwritten by the read below.
  KeepPendingBytes();
  if (errorStream_.eof() || errorStream_.fail() || errorStream_.bad()) return traits_type::eof();
  errorStream_.flush();
  // A read that comes up short sets eofbit but still counts its bytes: with 300 kept and a length
  // of 1024, 300 are served and the next call reports the end.
  errorStream_.read(BlockStart(), static_cast<std::streamsize>(bufferLength_));
  const std::streamsize count = errorStream_.gcount();
  if (count <= 0) return traits_type::eof();
  setg(BlockStart(), BlockStart(), BlockStart() + count);
  return traits_type::to_int_type(*gptr());
}

EventStreamBuf::pos_type EventStreamBuf::seekoff(off_type offset, std::ios_base::seekdir direction,
                                                 std::ios_base::openmode which) {
  if (direction == std::ios_base::beg) return seekpos(offset, which);
  if (direction == std::ios_base::end) {
    return seekpos(static_cast<off_type>(bufferLength_) - offset - 1, which);
  }
  if (direction == std::ios_base::cur) {
    if (which == std::ios_base::in) return seekpos((gptr() - eback()) + offset, which);
    if (which == std::ios_base::out) return seekpos((pptr() - pbase()) + offset, which);
  }
  return pos_type(off_type(-1));
}

EventStreamBuf::pos_type EventStreamBuf::seekpos(pos_type position, std::ios_base::openmode which) {
  if (position < 0 || static_cast<size_t>(off_type(position)) > bufferLength_) {
    return pos_type(off_type(-1));
  }
  if (which == std::ios_base::in) {
    // Clearing the state allows a second read after the end was reached, and the emptied get area
    // makes that read fetch from the new position.
    errorStream_.clear();
    errorStream_.seekg(position);
    setg(BlockStart(), BlockStart(), BlockStart());
    return errorStream_.tellg();
  }
  if (which == std::ios_base::out) return position;
  return pos_type(off_type(-1));
}

}  // namespace Zyl::Utils::Event
