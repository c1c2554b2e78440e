/*
 * Allocates one new in-memory stream per call and keeps no pointer to it, so the caller must
 * release it.
 */
#include "sdk/core/utils/stream/default_response_stream.h"

#include "sdk/core/utils/memory/zyl_memory.h"
#include "sdk/core/utils/stream/default_underlying_stream.h"

namespace Zyl::Utils::Stream {

std::iostream* MakeDefaultResponseStream() {
  return Zyl::New<DefaultUnderlyingStream>("DefaultResponseStreamFactory");
}

}  // namespace Zyl::Utils::Stream
