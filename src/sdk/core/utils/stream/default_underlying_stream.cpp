/*
 * Pairs a std::iostream with a heap-allocated string buffer that it must free itself, since the
 * base class only stores the pointer.
 */
#include "sdk/core/utils/stream/default_underlying_stream.h"

#include <sstream>

#include "sdk/core/utils/memory/zyl_memory.h"

namespace Zyl::Utils::Stream {

DefaultUnderlyingStream::DefaultUnderlyingStream()
    : std::iostream(
          New<std::stringbuf>("DefaultUnderlyingStream", std::ios_base::in | std::ios_base::out)) {}

DefaultUnderlyingStream::~DefaultUnderlyingStream() {
  // Detached first, so the stream never points at a freed buffer.
  std::streambuf* buffer = rdbuf(nullptr);
  Delete(static_cast<std::stringbuf*>(buffer));
}

}  // namespace Zyl::Utils::Stream
