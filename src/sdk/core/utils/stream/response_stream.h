#pragma once
// The owner of an HTTP response body stream. The stream keeps a pointer back to its holder, so a
// stream destroyed by someone else empties the holder instead of being deleted twice.

#include <functional>
#include <iostream>

namespace Zyl::Utils::Stream {

class DefaultUnderlyingStream;

class ResponseStream {
 public:
  // Makes a new stream; streams must be made with Zyl::New, since the holder returns them with
  // Zyl::Delete. An empty factory throws std::bad_function_call.
  using StreamFactory = std::function<std::iostream*()>;

  ResponseStream() = default;
  explicit ResponseStream(const StreamFactory& factory);
  ResponseStream(ResponseStream&& other) noexcept;
  ResponseStream& operator=(ResponseStream&& other) noexcept;
  ResponseStream(const ResponseStream&) = delete;
  ResponseStream& operator=(const ResponseStream&) = delete;
  ~ResponseStream();

  // The owned stream; an empty holder logs and hands out an empty stream of its own instead.
  std::iostream& GetUnderlyingStream() const;

 private:
  void RegisterStream();
  void ReleaseStream();
  static void OnStreamEvent(std::ios_base::event event, std::ios_base& stream, int index);

  std::iostream* underlyingStream_ = nullptr;
  // The same stream as its ios_base, taken while it is whole: during its destruction the stream
  // can no longer be converted.
  std::ios_base* streamBase_ = nullptr;
  // Made on first need by an empty holder and owned by it: no stream is shared between holders.
  mutable DefaultUnderlyingStream* fallbackStream_ = nullptr;
};

}  // namespace Zyl::Utils::Stream
