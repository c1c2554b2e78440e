/*
 * Bridges the runtime's C channel-handler interface to a C++ object. The constructor stores the
 * object's address in the impl field of its embedded record; each table function reads it back and
 * calls the matching virtual method. Seating takes a self-reference and the table's destroy entry
 * drops it, which ties the object's life to the runtime's use of the record.
 */
#include "crt/wrappers/channel_handler.h"

namespace Zyl {
namespace Crt {
namespace Io {

namespace {

// The cast is valid only because the constructor stores a ChannelHandler pointer; storing a
// derived class's pointer in impl could give a wrong address.
ChannelHandler* ObjectOf(zyl_channel_handler* handler) {
  return static_cast<ChannelHandler*>(handler->impl);
}

int ProcessRead(zyl_channel_handler* handler, zyl_channel_slot* slot, zyl_io_message* message) {
  return ObjectOf(handler)->ProcessReadMessage(slot, message);
}

int ProcessWrite(zyl_channel_handler* handler, zyl_channel_slot* slot, zyl_io_message* message) {
  return ObjectOf(handler)->ProcessWriteMessage(slot, message);
}

int IncrementWindow(zyl_channel_handler* handler, zyl_channel_slot* slot, size_t size) {
  return ObjectOf(handler)->IncrementReadWindow(slot, size);
}

// ProcessShutdown returns nothing, so the runtime is told of success whatever the object does with
// the error code.
int Shutdown(zyl_channel_handler* handler, zyl_channel_slot* slot, zyl_channel_direction direction,
             int error_code, bool free_scarce_resources_immediately) {
  ObjectOf(handler)->ProcessShutdown(slot, direction, error_code,
                                     free_scarce_resources_immediately);
  return 0;
}

size_t WindowSize(zyl_channel_handler* handler) { return ObjectOf(handler)->InitialWindowSize(); }

size_t Overhead(zyl_channel_handler* handler) { return ObjectOf(handler)->MessageOverhead(); }

void ResetStats(zyl_channel_handler* handler) { ObjectOf(handler)->ResetStatistics(); }

void GatherStats(zyl_channel_handler* handler, zyl_array_list* statistics) {
  ObjectOf(handler)->GatherStatistics(statistics);
}

}  // namespace

// Destroy lets go of the self-reference; trigger_read has no counterpart.
const zyl_channel_handler_vtable ChannelHandler::kVtable = {
    ProcessRead,
    ProcessWrite,
    IncrementWindow,
    Shutdown,
    WindowSize,
    Overhead,
    [](zyl_channel_handler* handler) { ObjectOf(handler)->ReleaseRef(); },
    ResetStats,
    GatherStats,
    nullptr,
};

ChannelHandler::ChannelHandler(zyl_allocator* allocator) : handler_{} {
  handler_.vtable = &kVtable;
  handler_.alloc = allocator;
  handler_.impl = this;
}

// The returned record lies inside this object, so it is valid only while the object lives. Each
// call takes the self-reference that one runtime destroy gives back, so hand the record over once
// per call.
zyl_channel_handler* ChannelHandler::SeatForCInterop() {
  AcquireRef();
  return &handler_;
}

}  // namespace Io
}  // namespace Crt
}  // namespace Zyl
