/*
 * Makes reply-stream factories that hold a share of the current decoder; after a later SetHandler
 * call, a factory made earlier still feeds the old handler.
 */
#include "sdk/core/utils/event/request_event_stream.h"

#include "sdk/core/utils/event/event_stream_buf.h"
#include "sdk/core/utils/memory/zyl_memory.h"

namespace Zyl::Utils::Event {

IOStreamFactory RequestEventStream::MakeResponseStreamFactory() const {
  std::shared_ptr<BoundDecoder> bound = bound_;
  return [bound]() -> std::iostream* {
    bound->decoder.Reset();
    return Zyl::New<EventDecoderStream>("RequestEventStream", bound->decoder, kReplyBufferLength);
  };
}

}  // namespace Zyl::Utils::Event
