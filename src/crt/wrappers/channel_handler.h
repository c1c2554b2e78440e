#pragma once
// The forwarding table through which an object can stand in for a runtime channel handler: each
// entry calls the virtual operation of the same position on the object that the handler record
// carries. Once seated, the runtime's destroy lets go of the object's self-reference.

#include <zyl/io/channel.h>

#include <cstddef>
#include <memory>

#include "crt/wrappers/ref_counted.h"

struct zyl_allocator;

namespace Zyl {
namespace Crt {
namespace Io {

class ChannelHandler : public std::enable_shared_from_this<ChannelHandler>,
                       public RefCounted<ChannelHandler> {
 public:
  virtual ~ChannelHandler() = default;
  ChannelHandler(const ChannelHandler&) = delete;
  ChannelHandler& operator=(const ChannelHandler&) = delete;

  virtual int ProcessReadMessage(zyl_channel_slot* slot, zyl_io_message* message) = 0;
  virtual int ProcessWriteMessage(zyl_channel_slot* slot, zyl_io_message* message) = 0;
  virtual int IncrementReadWindow(zyl_channel_slot* slot, size_t size) = 0;
  virtual void ProcessShutdown(zyl_channel_slot* slot, zyl_channel_direction direction,
                               int errorCode, bool freeScarceResourcesImmediately) = 0;
  virtual size_t InitialWindowSize() = 0;
  virtual size_t MessageOverhead() = 0;
  virtual void ResetStatistics() = 0;
  virtual void GatherStatistics(zyl_array_list* statistics) = 0;

  // The record to hand to the runtime; the object keeps itself alive until the runtime destroys
  // the handler. It must be owned by a shared pointer (std::bad_weak_ptr otherwise).
  zyl_channel_handler* SeatForCInterop();

 protected:
  explicit ChannelHandler(zyl_allocator* allocator);

 private:
  static const zyl_channel_handler_vtable kVtable;
  zyl_channel_handler handler_;
};

}  // namespace Io
}  // namespace Crt
}  // namespace Zyl
