/*
 * Ties a heap-allocated stream to a single holder by storing the holder's address in the stream's
 * own pword slot. RegisterStream sets that link, moves redirect it to the new holder, and
 * ReleaseStream cuts it before deleting. If the stream is destroyed elsewhere, its erase event
 * reaches OnStreamEvent, which follows the link and empties the holder.
 */
#include "sdk/core/utils/stream/response_stream.h"

#include "sdk/core/utils/logging/log_macros.h"
#include "sdk/core/utils/memory/zyl_memory.h"
#include "sdk/core/utils/stream/default_underlying_stream.h"

namespace Zyl::Utils::Stream {
namespace {

// One slot of the streams' extensible storage, taken when the library is loaded.
const int kResponseStreamIndex = std::ios_base::xalloc();

}  // namespace

// A factory that returns null leaves the holder empty.
ResponseStream::ResponseStream(const StreamFactory& factory) : underlyingStream_(factory()) {
  RegisterStream();
}

// A fallback stream stays with other, so references to it remain valid until other is destroyed.
ResponseStream::ResponseStream(ResponseStream&& other) noexcept
    : underlyingStream_(other.underlyingStream_), streamBase_(other.streamBase_) {
  other.underlyingStream_ = nullptr;
  other.streamBase_ = nullptr;
  // The stream keeps its one callback; only the back pointer moves.
  if (underlyingStream_ != nullptr) underlyingStream_->pword(kResponseStreamIndex) = this;
}

ResponseStream& ResponseStream::operator=(ResponseStream&& other) noexcept {
  // Two empty holders also compare equal here and are left as they are.
  if (this == &other || underlyingStream_ == other.underlyingStream_) return *this;
  ReleaseStream();
  underlyingStream_ = other.underlyingStream_;
  streamBase_ = other.streamBase_;
  other.underlyingStream_ = nullptr;
  other.streamBase_ = nullptr;
  if (underlyingStream_ != nullptr) underlyingStream_->pword(kResponseStreamIndex) = this;
  return *this;
}

ResponseStream::~ResponseStream() {
  ReleaseStream();
  Delete(fallbackStream_);
}

std::iostream& ResponseStream::GetUnderlyingStream() const {
  if (underlyingStream_ != nullptr) return *underlyingStream_;
  ZYL_LOG(Fatal, "ResponseStream", "Unexpected nullptr m_underlyingStream");
  if (fallbackStream_ == nullptr) fallbackStream_ = New<DefaultUnderlyingStream>("ResponseStream");
  return *fallbackStream_;
}

void ResponseStream::RegisterStream() {
  if (underlyingStream_ == nullptr) return;
  streamBase_ = underlyingStream_;
  void*& backPointer = underlyingStream_->pword(kResponseStreamIndex);
  // A set back pointer means the callback is already registered; a second registration would run
  // it twice per event.
  if (backPointer == nullptr) {
    underlyingStream_->register_callback(&ResponseStream::OnStreamEvent, kResponseStreamIndex);
  }
  backPointer = this;
}

void ResponseStream::ReleaseStream() {
  if (underlyingStream_ != nullptr) {
    // Cleared first, so the erase event raised by the deletion finds no holder and leaves this
    // object alone.
    underlyingStream_->pword(kResponseStreamIndex) = nullptr;
    Delete(underlyingStream_);
  }
  underlyingStream_ = nullptr;
  streamBase_ = nullptr;
}

void ResponseStream::OnStreamEvent(std::ios_base::event event, std::ios_base& stream, int index) {
  if (event != std::ios_base::erase_event) return;
  auto* holder = static_cast<ResponseStream*>(stream.pword(index));
  // copyfmt copies the back pointer too; only the holder of this very stream lets go of it.
  if (holder != nullptr && holder->streamBase_ == &stream) {
    holder->underlyingStream_ = nullptr;
    holder->streamBase_ = nullptr;
  }
}

}  // namespace Zyl::Utils::Stream
