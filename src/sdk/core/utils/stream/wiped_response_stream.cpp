/*
 * Allocates a new read-write string stream of the platform's wiping kind per call, in binary mode,
 * and keeps no pointer to it.
 */
#include "sdk/core/utils/stream/wiped_response_stream.h"

#include "platform/wiped_text.h"
#include "sdk/core/utils/memory/zyl_memory.h"

namespace Zyl::Utils::Stream {

std::iostream* MakeWipedResponseStream() {
  return Zyl::New<quarlo::platform::WipedStringStream>(
      "WipedResponseStreamFactory", std::ios_base::in | std::ios_base::out | std::ios_base::binary);
}

}  // namespace Zyl::Utils::Stream
