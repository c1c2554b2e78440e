#pragma once
// The body stream of a response when the request names no other: an in-memory read-write stream.

#include <iostream>

namespace Zyl::Utils::Stream {

class DefaultUnderlyingStream : public std::iostream {
 public:
  DefaultUnderlyingStream();
  ~DefaultUnderlyingStream() override;
  DefaultUnderlyingStream(const DefaultUnderlyingStream&) = delete;
  DefaultUnderlyingStream& operator=(const DefaultUnderlyingStream&) = delete;
};

}  // namespace Zyl::Utils::Stream
